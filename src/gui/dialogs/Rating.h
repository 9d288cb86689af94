#pragma once
// Rating a measurement by its estimated uncertainty: the uncertainty in percent on the left, the
// ratings Excellent, Good, Fair and Poor on the right, the one the uncertainty suggests checked.

#include "ui_Rating.h"

#include <QDialog>
#include <QString>

namespace dulo::gui {

// The rating an uncertainty (percent) suggests: "Excellent" below 3, "Good" below 5.01, "Fair"
// below 8.01, "Poor" above; empty for an unknown (NaN) uncertainty.
QString preselect_rating(double uncertainty);

class Rating : public QDialog, public Ui_Rating {
  Q_OBJECT
 public:
  explicit Rating(QWidget* parent = nullptr);

  // Checks the rating `uncertainty` suggests; an unknown uncertainty leaves the choice as it is.
  void preselect(double uncertainty);
  // Shows `uncertainty` in `uncertainty_value` (one decimal) and checks the rating it suggests.
  void show_uncertainty(double uncertainty);
};

}  // namespace dulo::gui
