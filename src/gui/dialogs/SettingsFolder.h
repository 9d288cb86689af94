#pragma once
// The folder the file choosers start in, kept in the user's settings under `Folder`.

#include <QString>

namespace dulo {
class StickySettings;
}

namespace dulo::gui::settings_folder {

// The stored folder; when the key is missing it is created with the current working folder,
// and an empty value gives the current working folder. A settings file that cannot be written
// gives the current working folder as well: the folder is a convenience, never a reason to stop.
QString start(dulo::StickySettings& settings);

// Stores `folder` (creating the key when another instance removed it). A settings file that
// cannot be written keeps its old folder; the files chosen are opened all the same.
void store(dulo::StickySettings& settings, const QString& folder);

}  // namespace dulo::gui::settings_folder
