#pragma once
// The dialogs that ask for a choice among a few radio buttons, some with an edit for a user's
// value, and (except the start edge) the "Apply To:" group. The caller presets the choice and
// reads the buttons and edits after OK.

#include "ui_EdgeType.h"
#include "ui_HSource.h"
#include "ui_SOSSource.h"
#include "ui_StartEdge.h"
#include "ui_TempSource.h"

#include <QDialog>

#include <string_view>

namespace dulo {
struct Units;
}

namespace dulo::gui {

// Internal or external heading (compass tab); nothing is preselected.
class HSource : public QDialog, public Ui_HSource {
  Q_OBJECT
 public:
  explicit HSource(QWidget* parent = nullptr);
};

// Internal temperature sensor or a temperature the user gives (temperature tab). The caller
// labels `rb_user` with its temperature units ("User (C)" or "User (F)").
class TempSource : public QDialog, public Ui_TempSource {
  Q_OBJECT
 public:
  explicit TempSource(QWidget* parent = nullptr);
};

// The instrument's speed of sound or one the user gives (temperature tab). `setting` is the
// transect's speed-of-sound source: "internal" checks Internal and disables the edit; anything
// else checks User and shows `sos_mps` (metres per second) in the display units. The user
// choice is labelled "User " and the display units of velocity; checking User enables the edit,
// checking Internal disables it.
class SOSSource : public QDialog, public Ui_SOSSource {
  Q_OBJECT
 public:
  SOSSource(const dulo::Units& units, std::string_view setting, double sos_mps,
            QWidget* parent = nullptr);
};

// The bank a transect starts at (edges tab); Left is checked until the caller says otherwise.
class StartEdge : public QDialog, public Ui_StartEdge {
  Q_OBJECT
 public:
  explicit StartEdge(QWidget* parent = nullptr);
};

// Shape of an edge: triangular, rectangular, a custom coefficient, or a discharge the user
// gives (edges tab).
class EdgeType : public QDialog, public Ui_EdgeType {
  Q_OBJECT
 public:
  explicit EdgeType(QWidget* parent = nullptr);
};

}  // namespace dulo::gui
