/*
 * Maps an uncertainty in percent to a suggested rating and checks the matching radio button;
 * show_uncertainty also writes the value, with one decimal, into the label.
 */
#include "dialogs/Rating.h"

#include "dialogs/DialogText.h"

#include <cmath>

namespace dulo::gui {

QString preselect_rating(double uncertainty) {
  if (std::isnan(uncertainty))
    return {};
  if (uncertainty < 3.0)
    return QStringLiteral("Excellent");
  // The limits are exclusive: 5.005 gives Good, 5.01 gives Fair, and 8.01 or more gives Poor.
  if (uncertainty < 5.01)
    return QStringLiteral("Good");
  if (uncertainty < 8.01)
    return QStringLiteral("Fair");
  return QStringLiteral("Poor");
}

Rating::Rating(QWidget* parent) : QDialog(parent) { setupUi(this); }

void Rating::preselect(double uncertainty) {
  const QString rating = preselect_rating(uncertainty);
  // An empty rating matches no branch, so no button changes.
  if (rating == QLatin1String("Excellent"))
    rb_excellent->setChecked(true);
  else if (rating == QLatin1String("Good"))
    rb_good->setChecked(true);
  else if (rating == QLatin1String("Fair"))
    rb_fair->setChecked(true);
  else if (rating == QLatin1String("Poor"))
    rb_poor->setChecked(true);
}

void Rating::show_uncertainty(double uncertainty) {
  uncertainty_value->setText(dialog_text::fixed(uncertainty, 4, 1));
  preselect(uncertainty);
}

}  // namespace dulo::gui
