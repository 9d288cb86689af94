#pragma once
// The dialogs that ask for one value: a label, one line edit and, for most, whether the value
// applies to all checked transects or only to the transect of the clicked row ("Apply To:",
// `rb_all` checked by default, `rb_transect`). The edit starts empty; the caller may fill it
// before running the dialog and reads it after OK.

#include "ui_Draft.h"
#include "ui_EdgeDist.h"
#include "ui_EdgeEns.h"
#include "ui_HOffset.h"
#include "ui_MagVar.h"
#include "ui_Salinity.h"

#include <QDialog>
#include <QRegularExpression>

namespace dulo::gui {

// Magnetic variation (compass tab).
class MagVar : public QDialog, public Ui_MagVar {
  Q_OBJECT
 public:
  explicit MagVar(QWidget* parent = nullptr);
};

// Heading offset of an external heading source (compass tab).
class HOffset : public QDialog, public Ui_HOffset {
  Q_OBJECT
 public:
  explicit HOffset(QWidget* parent = nullptr);
};

// Transducer draft (depth tab); the caller writes its length units into `draft_units`.
class Draft : public QDialog, public Ui_Draft {
  Q_OBJECT
 public:
  explicit Draft(QWidget* parent = nullptr);
};

// Salinity in parts per thousand (temperature and salinity tab). The edit accepts a whole number
// from 0 to 69 with one or two decimals (35.0, 0.25); while typing, text that can still become
// such a value is allowed.
class Salinity : public QDialog, public Ui_Salinity {
  Q_OBJECT
 public:
  explicit Salinity(QWidget* parent = nullptr);

  // The pattern of a finished salinity.
  static QRegularExpression pattern();
};

// Distance from the first or last ensemble to the bank (edges tab).
class EdgeDist : public QDialog, public Ui_EdgeDist {
  Q_OBJECT
 public:
  explicit EdgeDist(QWidget* parent = nullptr);
};

// Number of ensembles that measure the edge velocity (edges tab).
class EdgeEns : public QDialog, public Ui_EdgeEns {
  Q_OBJECT
 public:
  explicit EdgeEns(QWidget* parent = nullptr);
};

}  // namespace dulo::gui
