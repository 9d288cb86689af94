#pragma once
// Everything the window asks of the user or of the desktop goes through one Prompts object:
// message boxes, the file choosers, running a dialog modally, opening a file with the desktop's
// default application, the clock and the login name. The window and its dialogs never call
// QMessageBox, QFileDialog, QDialog::exec or QDesktopServices themselves, so that tests can put
// a scripted Prompts in place and run every flow headless.

#include <QDateTime>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <memory>

class QDialog;
class QUrl;
class QWidget;

namespace dulo::gui {

class Prompts {
 public:
  virtual ~Prompts() = default;

  // A modal message box; returns the button pressed (`default_button` when the box is closed).
  virtual QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                              const QString& title, const QString& text,
                                              const QString& informative,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton default_button) = 0;
  // A modal box with buttons of its own texts; returns the index of the button pressed, -1 when
  // the box was closed without one.
  virtual int choose(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                     const QString& text, const QStringList& buttons) = 0;
  // The platform's file choosers. Empty list / text when cancelled.
  virtual QStringList open_file_names(QWidget* parent, const QString& caption,
                                      const QString& folder, const QString& filters) = 0;
  virtual QString save_file_name(QWidget* parent, const QString& caption,
                                 const QString& proposed, const QString& filters,
                                 const QString& default_suffix) = 0;
  // Runs a dialog modally; QDialog::Accepted or QDialog::Rejected.
  virtual int exec(QDialog& dialog) = 0;
  // Opens a file or address with the desktop's default application; false when that failed.
  virtual bool open_url(const QUrl& url) = 0;
  // Local date and time, and the operating-system login name of the user.
  virtual QDateTime now() = 0;
  virtual QString login_name() = 0;
};

// The real prompts: Qt's boxes and dialogs, the system clock and the user's login name.
class QtPrompts : public Prompts {
 public:
  QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                      const QString& title, const QString& text,
                                      const QString& informative,
                                      QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton default_button) override;
  int choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             const QStringList& buttons) override;
  QStringList open_file_names(QWidget* parent, const QString& caption, const QString& folder,
                              const QString& filters) override;
  QString save_file_name(QWidget* parent, const QString& caption, const QString& proposed,
                         const QString& filters, const QString& default_suffix) override;
  int exec(QDialog& dialog) override;
  bool open_url(const QUrl& url) override;
  QDateTime now() override;
  QString login_name() override;
};

// The prompts in use (QtPrompts until replaced).
Prompts& prompts();
// Puts `p` in place and returns the previous prompts (tests restore them when done).
std::unique_ptr<Prompts> set_prompts(std::unique_ptr<Prompts> p);

// The window's error box: critical icon, title "Error", main text "Error", `text` below it.
void popup_message(QWidget* parent, const QString& text);

}  // namespace dulo::gui
