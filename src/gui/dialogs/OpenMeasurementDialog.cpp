/*
 * Runs the whole open-file flow when constructed. run() asks for the files, records their names
 * and folder, and stores that folder in the settings. classify_selection then decides the
 * measurement type, reading the first file through mat_file_kind unless it is a lone .mmt. A
 * classification error is shown in a message box and leaves `type` empty, which the caller takes
 * as nothing to open. For a TRDI choice the user is also asked whether to load only the checked
 * transects.
 */
#include "dialogs/OpenMeasurementDialog.h"

#include "Prompts.h"
#include "dialogs/SettingsFolder.h"
#include "dulo/io/FileError.h"
#include "dulo/io/MatFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace dulo::gui {

namespace {

bool is_mmt(const QString& file) {
  return file.endsWith(QStringLiteral(".mmt"), Qt::CaseInsensitive);
}

}  // namespace

MatKind mat_file_kind(const QString& file) {
  // The reader has no way to list a file's variables without reading them; the exports are a few
  // megabytes at most, and reading them whole also checks them before the long load begins.
  const std::string name = QFile::encodeName(file).toStdString();
  MatFile mat;
  try {
    mat = MatFile::read(name);
  } catch (const MatError& e) {
    throw FileError(name, e.what());
  }
  if (mat.has("version"))
    return MatKind::Dulo;
  // A System variable that is neither a record nor a record array, or whose first record has no
  // InstrumentModel, falls through to SonTek.
  if (const MatValue* system = mat.vars.find("System");
      system != nullptr &&
      (system->kind() == MatValue::Kind::Record || system->kind() == MatValue::Kind::RecordArray)) {
    const std::vector<MatRecord>& records = system->as_records();
    if (!records.empty() && records.front().has("InstrumentModel"))
      return MatKind::Nortek;
  }
  return MatKind::SonTek;
}

FileSelection classify_selection(const QStringList& files,
                                 const std::function<MatKind(const QString&)>& kind_of) {
  FileSelection result;
  if (files.isEmpty())
    return result;
  // A lone .mmt file is classed without being opened; its contents are read only by the later
  // load.
  if (files.size() == 1 && is_mmt(files.front())) {
    result.type = QStringLiteral("TRDI");
    return result;
  }
  // A WinRiver II file anywhere among several files refuses the whole selection, whatever the
  // order the user picked them in.
  if (files.size() > 1 && std::any_of(files.begin(), files.end(), is_mmt)) {
    result.error = QStringLiteral(
        "Selected files contain an mmt file. An mmt file must be loaded separately");
    return result;
  }
  // Only the first file is read; the other exports are taken to be of the same kind.
  MatKind kind = MatKind::SonTek;
  try {
    kind = kind_of(files.front());
  } catch (const FileError& e) {
    result.error = QString::fromStdString(e.what());
    return result;
  }
  switch (kind) {
    case MatKind::Dulo:
      if (files.size() > 1) {
        result.error = QStringLiteral(
            "Selected files contain a Dulo file. A Dulo file must be opened separately");
        return result;
      }
      result.type = QStringLiteral("Dulo");
      break;
    case MatKind::Nortek:
      result.type = QStringLiteral("Nortek");
      break;
    case MatKind::SonTek:
      result.type = QStringLiteral("SonTek");
      break;
  }
  return result;
}

QString OpenMeasurementDialog::filters() {
  return QStringLiteral(
      "All (*.mat *.mmt *.MAT *.MMT);;SonTek Matlab File (*.mat *.MAT);;"
      "TRDI mmt File (*.mmt *.MMT);;Dulo File (*_Dulo.mat *_Dulo.MAT)");
}

OpenMeasurementDialog::OpenMeasurementDialog(QWidget* parent, dulo::StickySettings& settings) {
  run(parent, settings);
}

OpenMeasurementDialog::OpenMeasurementDialog(QWidget* parent, const std::string& settings_name) {
  dulo::StickySettings settings(settings_name);
  run(parent, settings);
}

std::vector<std::string> OpenMeasurementDialog::files() const {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(fullName.size()));
  for (const QString& f : fullName)
    out.push_back(QFile::encodeName(f).toStdString());
  return out;
}

void OpenMeasurementDialog::run(QWidget* parent, dulo::StickySettings& settings) {
  const QStringList chosen = prompts().open_file_names(
      parent, QStringLiteral("Open File"), settings_folder::start(settings), filters());
  if (chosen.isEmpty())
    return;

  // The names and folder are kept, and the folder stored, before classification, so a refused
  // selection still remembers where the user looked.
  fullName = chosen;
  for (const QString& f : chosen) {
    const QFileInfo info(f);
    fileName.append(info.fileName());
    // This is overwritten on each pass, so the folder of the last file is the one kept.
    pathName = info.absolutePath();
  }
  settings_folder::store(settings, pathName);

  const FileSelection selection = classify_selection(chosen, mat_file_kind);
  if (!selection.error.isEmpty()) {
    popup_message(parent, selection.error);
    return;
  }
  type = selection.type;
  if (type == QLatin1String("TRDI")) {
    checked = prompts().message(parent, QMessageBox::Question, QStringLiteral("Checked Transects?"),
                                QStringLiteral("Do you want to load ONLY checked transects?"),
                                QString(), QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
  }
}

}  // namespace dulo::gui
