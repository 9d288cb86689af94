/*
 * Reads and writes the choosers' starting folder, turning each settings FileError into a fallback
 * instead of letting it escape.
 */
#include "dialogs/SettingsFolder.h"

#include "dulo/io/FileError.h"
#include "dulo/io/StickySettings.h"

#include <QDir>

namespace dulo::gui::settings_folder {

QString start(dulo::StickySettings& settings) {
  try {
    return QString::fromStdString(settings.folder());
  } catch (const FileError&) {
    return QDir::currentPath();
  }
}

void store(dulo::StickySettings& settings, const QString& folder) {
  const std::string value = folder.toStdString();
  try {
    // A missing key is created; a FileError from either call is dropped, which keeps the old
    // folder.
    try {
      settings.set("Folder", value);
    } catch (const MissingSettingError&) {
      settings.new_key("Folder", value);
    }
  } catch (const FileError&) {
  }
}

}  // namespace dulo::gui::settings_folder
