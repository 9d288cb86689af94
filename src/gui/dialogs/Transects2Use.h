#pragma once
// Choosing the transects that count in the measurement. One row per transect, in measurement
// order: a check box with the transect's name, then its start and end time (UTC), start bank,
// duration and discharges in display units, as the main summary lists them. "Check All" and
// "Uncheck All" change the check boxes only; the measurement is left as it is until the caller,
// after OK, applies selected_indices() (Measurement::selected_transects_changed).

#include "ui_Transects2Use.h"

#include "dulo/numeric/arrays.h"
#include "dulo/numeric/common_functions.h"

#include <QDialog>
#include <QFont>

#include <optional>
#include <vector>

namespace dulo {
class Measurement;
}

namespace dulo::gui {

class Transects2Use : public QDialog, public Ui_Transects2Use {
  Q_OBJECT
 public:
  // `table_font` is the font of the window's tables (the header shows it bold); without it the
  // dialog's own font is used. The dialog keeps a reference to `meas` while it lives.
  Transects2Use(const dulo::Measurement& meas, const dulo::Units& units,
                const std::optional<QFont>& table_font = std::nullopt, QWidget* parent = nullptr);

  // Positions of the checked rows (transects), ascending.
  std::vector<dulo::Index> selected_indices() const;

 private:
  void fill_table();
  void set_all(bool checked);
  void row_changed(QTableWidgetItem* item);

  const dulo::Measurement& meas_;
  dulo::Units units_;
  QFont font_;
  std::vector<bool> checked_;  // the choice being made, one flag per transect
};

}  // namespace dulo::gui
