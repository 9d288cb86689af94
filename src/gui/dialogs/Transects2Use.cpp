/*
 * Shows one table row per transect and keeps the user's choice in checked_, one flag per transect,
 * started from each transect's checked state. fill_table rebuilds the table from checked_ and the
 * measurement, both at construction and after Check All or Uncheck All. row_changed copies single
 * check-box clicks back into checked_. selected_indices reads the check boxes in the table itself.
 */
#include "dialogs/Transects2Use.h"

#include "dialogs/DialogText.h"
#include "dulo/measurement/Measurement.h"

#include <QDateTime>
#include <QHeaderView>
#include <QSignalBlocker>

#include <cmath>

namespace dulo::gui {

namespace {

// hh:mm:ss (UTC) of a time in seconds since 1970; empty when the transect has no time.
QString utc_time(double seconds) {
  // NaN or infinite times show as an empty cell.
  if (!std::isfinite(seconds))
    return {};
  // Fractional seconds are floored, so 3661.7 gives 01:01:01.
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(seconds)), Qt::UTC)
      .toString(QStringLiteral("HH:mm:ss"));
}

// The transect's name: its file name without folder and without the last four characters
// (the extension).
QString transect_name(const std::string& file_name) {
  QString name = QString::fromStdString(file_name);
  // Both kinds of slash are searched, so either path style works; with no slash, -1 + 1 keeps the
  // whole name.
  const int slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
  name = name.mid(slash + 1);
  // "C:\data\T001.mat" gives "T001"; a name shorter than four characters gives an empty string.
  return name.left(std::max(0, name.size() - 4));
}

QTableWidgetItem* fixed_item(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  // These cells lack ItemIsEditable, so they are read-only.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

Transects2Use::Transects2Use(const dulo::Measurement& meas, const dulo::Units& units,
                             const std::optional<QFont>& table_font, QWidget* parent)
    : QDialog(parent), meas_(meas), units_(units) {
  setupUi(this);
  font_ = table_font ? *table_font : tableSelect->font();
  QFont bold = font_;
  bold.setBold(true);
  tableSelect->horizontalHeader()->setFont(bold);
  tableSelect->setFont(font_);

  checked_.reserve(meas_.transects.size());
  for (const auto& t : meas_.transects)
    checked_.push_back(t.checked);

  connect(pb_check_all, &QPushButton::clicked, this, [this] { set_all(true); });
  connect(pb_uncheck_all, &QPushButton::clicked, this, [this] { set_all(false); });
  connect(tableSelect, &QTableWidget::itemChanged, this, &Transects2Use::row_changed);
  fill_table();
}

std::vector<dulo::Index> Transects2Use::selected_indices() const {
  std::vector<dulo::Index> out;
  for (int row = 0; row < tableSelect->rowCount(); ++row) {
    const QTableWidgetItem* item = tableSelect->item(row, 0);
    // A missing item counts as unchecked.
    if (item != nullptr && item->checkState() == Qt::Checked)
      out.push_back(row);
  }
  return out;
}

void Transects2Use::set_all(bool checked) {
  std::fill(checked_.begin(), checked_.end(), checked);
  // Rebuilds the whole table so that every check box matches checked_.
  fill_table();
}

void Transects2Use::row_changed(QTableWidgetItem* item) {
  // Only the first column holds the check box, so only it carries the choice.
  if (item->column() != 0)
    return;
  const auto row = static_cast<std::size_t>(item->row());
  // Rows past the end of checked_ are ignored.
  if (row < checked_.size())
    checked_[row] = item->checkState() == Qt::Checked;
}

void Transects2Use::fill_table() {
  // Blocks itemChanged while items are replaced, so row_changed does not run during the rebuild
  // and checked_ stays the source of the choice.
  const QSignalBlocker block(tableSelect);
  const int rows = static_cast<int>(meas_.transects.size());
  tableSelect->clearContents();
  tableSelect->setRowCount(rows);
  for (int row = 0; row < rows; ++row) {
    const auto n = static_cast<std::size_t>(row);
    const TransectData& t = meas_.transects[n];

    auto* name = new QTableWidgetItem(transect_name(t.file_name));
    name->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    name->setCheckState(checked_[n] ? Qt::Checked : Qt::Unchecked);
    tableSelect->setItem(row, 0, name);

    tableSelect->setItem(row, 1, fixed_item(utc_time(t.date_time.start_serial_time)));
    // Only the first character of start_edge is shown; an empty string gives an empty cell.
    tableSelect->setItem(row, 2, fixed_item(QString::fromStdString(t.start_edge.substr(0, 1))));
    tableSelect->setItem(row, 3, fixed_item(utc_time(t.date_time.end_serial_time)));
    tableSelect->setItem(row, 4, fixed_item(dialog_text::fixed(t.date_time.transect_duration_sec, 5, 1)));

    // A transect without a discharge entry shows "nan" in every discharge column, because q
    // returns NaN.
    const bool has_q = n < meas_.discharge.size();
    const auto q = [&](double QComp::*part) {
      // Each discharge part is picked by a pointer to member and multiplied by units_.Q into
      // display units.
      return has_q ? meas_.discharge[n].*part * units_.Q : std::nan("");
    };
    tableSelect->setItem(row, 5, fixed_item(dialog_text::fixed(q(&QComp::total), 8, 2)));
    tableSelect->setItem(row, 6, fixed_item(dialog_text::fixed(q(&QComp::top), 7, 2)));
    tableSelect->setItem(row, 7, fixed_item(dialog_text::fixed(q(&QComp::middle), 7, 2)));
    tableSelect->setItem(row, 8, fixed_item(dialog_text::fixed(q(&QComp::bottom), 7, 2)));
    tableSelect->setItem(row, 9, fixed_item(dialog_text::fixed(q(&QComp::left), 7, 2)));
    tableSelect->setItem(row, 10, fixed_item(dialog_text::fixed(q(&QComp::right), 7, 2)));
  }
  // Column widths follow the new contents after each rebuild.
  tableSelect->resizeColumnsToContents();
}

}  // namespace dulo::gui
