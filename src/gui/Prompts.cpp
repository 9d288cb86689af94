/*
 * Implements Prompts with real Qt message boxes and file dialogs, the desktop's URL handler, the
 * system clock and the login name, and keeps the single process-wide Prompts in use. prompts()
 * returns the current instance, which is made as a QtPrompts on the first call; set_prompts swaps
 * another in and hands back the old one so that it can be put back later. popup_message is a fixed
 * error box sent through whichever instance is current.
 */
#include "Prompts.h"

#include "dulo/io/Meas2Matlab.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QPushButton>
#include <QUrl>

namespace dulo::gui {

QMessageBox::StandardButton QtPrompts::message(QWidget* parent, QMessageBox::Icon icon,
                                               const QString& title, const QString& text,
                                               const QString& informative,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton default_button) {
  QMessageBox box(icon, title, text, buttons, parent);
  if (!informative.isEmpty()) box.setInformativeText(informative);
  if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
  // exec returns the pressed standard button as an int, which is cast back to the enum.
  const int r = box.exec();
  return static_cast<QMessageBox::StandardButton>(r);
}

int QtPrompts::choose(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                      const QString& text, const QStringList& buttons) {
  // The buttons are added with ActionRole and kept in order, so the clicked button's position in
  // `buttons` is the result; closing the box matches none of them and gives -1.
  QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
  box.setWindowIcon(QIcon(QStringLiteral(":/images/Dulo.png")));
  std::vector<QAbstractButton*> made;
  for (const QString& b : buttons) made.push_back(box.addButton(b, QMessageBox::ActionRole));
  box.exec();
  for (std::size_t i = 0; i < made.size(); ++i)
    if (box.clickedButton() == made[i]) return static_cast<int>(i);
  return -1;
}

QStringList QtPrompts::open_file_names(QWidget* parent, const QString& caption,
                                       const QString& folder, const QString& filters) {
  return QFileDialog::getOpenFileNames(parent, caption, folder, filters);
}

QString QtPrompts::save_file_name(QWidget* parent, const QString& caption,
                                  const QString& proposed, const QString& filters,
                                  const QString& default_suffix) {
  // Not the static helper: only a dialog object takes a default suffix, which some Linux
  // choosers otherwise leave off.
  QFileDialog dialog(parent, caption);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(filters);
  dialog.setDefaultSuffix(default_suffix);
  dialog.selectFile(proposed);
  // A rejected dialog or an empty selection gives an empty string.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

int QtPrompts::exec(QDialog& dialog) { return dialog.exec(); }

bool QtPrompts::open_url(const QUrl& url) { return QDesktopServices::openUrl(url); }

QDateTime QtPrompts::now() { return QDateTime::currentDateTime(); }

QString QtPrompts::login_name() { return QString::fromStdString(dulo::login_name()); }

namespace {
std::unique_ptr<Prompts>& current() {
  // A function-local static, so the instance exists from the first call whatever the order of
  // static initialisation.
  static std::unique_ptr<Prompts> p = std::make_unique<QtPrompts>();
  return p;
}
}  // namespace

Prompts& prompts() { return *current(); }

std::unique_ptr<Prompts> set_prompts(std::unique_ptr<Prompts> p) {
  std::swap(current(), p);
  return p;
}

void popup_message(QWidget* parent, const QString& text) {
  prompts().message(parent, QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("Error"),
                    text, QMessageBox::Ok, QMessageBox::Ok);
}

}  // namespace dulo::gui
