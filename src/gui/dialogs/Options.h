#pragma once
// The program's options: display units, which transects a save writes, and whether the XML
// style sheet is copied beside saved files. The caller presets the choices from its state, runs
// the dialog and, after OK, applies `rb_english`/`rb_si`, `rb_All`/`rb_checked` and
// `cb_stylesheet`.

#include "ui_Options.h"

#include <QDialog>

namespace dulo::gui {

class Options : public QDialog, public Ui_Options {
  Q_OBJECT
 public:
  explicit Options(QWidget* parent = nullptr);
};

}  // namespace dulo::gui
