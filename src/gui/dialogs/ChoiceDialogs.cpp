/*
 * Constructs the small choice dialogs for sources and edges from their generated forms. Only the
 * speed-of-sound dialog has logic of its own: it presets its radio buttons and its edit from the
 * current setting.
 */
#include "dialogs/ChoiceDialogs.h"

#include "dialogs/DialogText.h"
#include "dulo/numeric/common_functions.h"

#include <cmath>

namespace dulo::gui {

HSource::HSource(QWidget* parent) : QDialog(parent) { setupUi(this); }

TempSource::TempSource(QWidget* parent) : QDialog(parent) { setupUi(this); }

SOSSource::SOSSource(const dulo::Units& units, std::string_view setting, double sos_mps,
                     QWidget* parent)
    : QDialog(parent) {
  setupUi(this);
  rb_user->setText(QStringLiteral("User ") + QString::fromStdString(units.label_V));
  // Keeps the edit enabled exactly while the user button is checked, also when the user switches
  // buttons later.
  connect(rb_user, &QRadioButton::toggled, ed_sos_user, &QLineEdit::setEnabled);
  // Any setting other than "internal" selects the user button; the speed is shown in display units
  // through units.V.
  if (setting == "internal") {
    rb_internal->setChecked(true);
    ed_sos_user->setEnabled(false);
  } else {
    rb_user->setChecked(true);
    ed_sos_user->setEnabled(true);
    // A user setting without a usable speed leaves the edit for the user to fill.
    if (std::isfinite(sos_mps))
      ed_sos_user->setText(dialog_text::fixed(sos_mps * units.V, 6, 1));
  }
}

StartEdge::StartEdge(QWidget* parent) : QDialog(parent) { setupUi(this); }

EdgeType::EdgeType(QWidget* parent) : QDialog(parent) { setupUi(this); }

}  // namespace dulo::gui
