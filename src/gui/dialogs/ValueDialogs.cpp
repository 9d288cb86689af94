/*
 * Sets up the one-value dialogs. Only Salinity adds input checking: a validator built from
 * pattern(), owned by the edit through parenting.
 */
#include "dialogs/ValueDialogs.h"

#include <QRegularExpressionValidator>

namespace dulo::gui {

MagVar::MagVar(QWidget* parent) : QDialog(parent) { setupUi(this); }

HOffset::HOffset(QWidget* parent) : QDialog(parent) { setupUi(this); }

Draft::Draft(QWidget* parent) : QDialog(parent) { setupUi(this); }

Salinity::Salinity(QWidget* parent) : QDialog(parent) {
  setupUi(this);
  ed_salinity->setValidator(new QRegularExpressionValidator(pattern(), ed_salinity));
}

QRegularExpression Salinity::pattern() {
  // "35.0" and "0.25" match; "70.0" does not, and neither does "35", which has no decimals.
  return QRegularExpression(QStringLiteral("^([0-9]|[1-6][0-9])\\.[0-9]{1,2}$"));
}

EdgeDist::EdgeDist(QWidget* parent) : QDialog(parent) { setupUi(this); }

EdgeEns::EdgeEns(QWidget* parent) : QDialog(parent) { setupUi(this); }

}  // namespace dulo::gui
