#pragma once
// Choosing the file to save the measurement to. Constructing the dialog runs the platform's save
// chooser, starting with a proposed name in the folder files were last opened from; the caller
// reads `full_Name`, empty when the user cancelled. The folder chosen is not stored.

#include <QDateTime>
#include <QString>

#include <optional>
#include <string>

#include "dulo/io/StickySettings.h"

class QWidget;

namespace dulo::gui {

// The program's version as a whole number for file names: the last four characters of the
// version text read as a number, times 100, rounded ("Dulo 4.16" gives 416). A version text
// whose last four characters are not a number ("Dulo 0.1.0") gives its major and minor version
// read the same way (10); nothing when the text holds no version at all.
std::optional<long> save_version_number(const QString& version_text);

// `folder`/YYYYMMDD_HHMMSS_VVV_Dulo.mat for the local time `now` and version number VVV (the
// "_VVV" left out when the version text holds no version).
QString proposed_save_name(const QString& folder, const QDateTime& now, const QString& version_text);

// A chosen name with ".mat" added unless it ends in it (in any case); empty stays empty.
QString with_mat_suffix(const QString& chosen);

class SaveMeasurementDialog {
 public:
  SaveMeasurementDialog(QWidget* parent, dulo::StickySettings& settings,
                        const QString& version_text);
  SaveMeasurementDialog(QWidget* parent, const std::string& settings_name,
                        const QString& version_text);

  QString full_Name;  // the file to save to; empty when cancelled

 private:
  void run(QWidget* parent, dulo::StickySettings& settings, const QString& version_text);
};

}  // namespace dulo::gui
