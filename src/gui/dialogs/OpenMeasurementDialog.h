#pragma once
// Choosing the measurement files to open. Constructing the dialog runs the whole selection: the
// file chooser (starting in the folder last used), the kind of measurement the files hold and,
// for a WinRiver II measurement file, whether to load only its checked transects. It shows no
// window of its own; the caller reads the outcome from the fields. An empty `type` means there
// is nothing to open (the user cancelled or the selection was refused with an error box).

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

#include "dulo/io/StickySettings.h"

class QWidget;

namespace dulo::gui {

// What a MATLAB file holds: a measurement saved by Dulo, or a RiverSurveyor Live export of a
// Nortek or a SonTek instrument.
enum class MatKind { Dulo, Nortek, SonTek };

// Reads `file` as a MATLAB file and tells what it holds: a top-level `version` variable marks a
// saved Dulo measurement, a `System` record naming an `InstrumentModel` a Nortek export, any
// other MATLAB file a SonTek export. Throws dulo::FileError when the file cannot be read as one.
MatKind mat_file_kind(const QString& file);

struct FileSelection {
  QString type;   // "TRDI", "SonTek", "Nortek", "Dulo", or empty
  QString error;  // why the selection cannot be opened (empty when it can)
};

// The kind of measurement the chosen files make up. One file: a WinRiver II measurement file
// (".mmt", in any case) is "TRDI"; any other file is read as a MATLAB file. Several files: none
// may be a WinRiver II file, and the first is read: a saved Dulo measurement is refused (it must
// be opened alone), else the exports are Nortek's or SonTek's. A dulo::FileError thrown by
// `kind_of` becomes the error. No files: empty type and no error.
FileSelection classify_selection(const QStringList& files,
                                 const std::function<MatKind(const QString&)>& kind_of);

class OpenMeasurementDialog {
 public:
  // The file types the chooser offers (the extensions in both cases, as acquisition programs on
  // some systems write them in capitals).
  static QString filters();

  // Runs the selection with the user's settings `settings` (the starting folder is read from and
  // the chosen folder stored in its `Folder` key).
  OpenMeasurementDialog(QWidget* parent, dulo::StickySettings& settings);
  // The same with the settings of that name in the user's settings folder.
  explicit OpenMeasurementDialog(QWidget* parent = nullptr,
                                 const std::string& settings_name = dulo::StickySettings::kDefaultName);

  QString type;          // "TRDI", "SonTek", "Nortek", "Dulo", or empty: nothing to open
  QStringList fullName;  // the chosen files, full names
  QStringList fileName;  // the chosen files, names without folder
  QString pathName;      // the folder of the last chosen file
  bool checked = false;  // TRDI: load only the transects checked in the measurement file

  // The chosen files as the system's file functions take them, for loading.
  std::vector<std::string> files() const;

 private:
  void run(QWidget* parent, dulo::StickySettings& settings);
};

}  // namespace dulo::gui
