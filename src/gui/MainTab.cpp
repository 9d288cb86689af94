// The main tab: the measurement's summary page. Discharges of every checked transect and of the
// measurement, properties, pre-measurement checks, settings, instrument, uncertainty with the
// user's overrides, quality figures, messages, comments and four plots.
#include "Dulo.h"

#include "GuiText.h"
#include "WaitCursor.h"
#include "Prompts.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <set>

namespace dulo::gui {

namespace {

// Converts a standard string through QString::fromStdString, which reads its bytes as UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The column count is set before the labels because QTableWidget labels only columns that already
// exist. The header is shown again in case it was hidden.
void bold_header(QTableWidget* table, const QStringList& labels) {
  table->setColumnCount(labels.size());
  table->setHorizontalHeaderLabels(labels);
  QFont f = table->horizontalHeader()->font();
  f.setBold(true);
  table->horizontalHeader()->setFont(f);
  table->horizontalHeader()->setVisible(true);
}

void fit(QTableWidget* table) {
  table->resizeColumnsToContents();
  table->resizeRowsToContents();
}

// Columns as wide as their cells and the longest word of their title, titles wrapped on two
// lines: the discharge columns' titles ("Total Q (ft3/s)") are wider than their numbers.
void fit_wrapped_titles(QTableWidget* table) {
  // Rows are fitted by Qt, but each column's width is measured here instead of calling
  // resizeColumnsToContents, because that would size the column to the unwrapped title.
  table->resizeRowsToContents();
  QHeaderView* header = table->horizontalHeader();
  // Word wrap in the header lets a title break at its spaces, so a column needs only the width of
  // the title's widest word.
  header->setDefaultAlignment(
      Qt::Alignment(static_cast<int>(Qt::AlignCenter) | static_cast<int>(Qt::TextWordWrap)));
  const QFontMetrics fm(header->font());
  for (int c = 0; c < table->columnCount(); ++c) {
    int width = 0;
    for (int r = 0; r < table->rowCount(); ++r)
      if (const QTableWidgetItem* item = table->item(r, c)) {
        // Cells are measured in the table's font with only the cell's boldness copied, so the bold
        // measurement row is measured as wider than the plain rows. Sixteen pixels are added as
        // cell padding.
        QFont font = table->font();
        font.setBold(item->font().bold());
        width = std::max(width, QFontMetrics(font).horizontalAdvance(item->text()) + 16);
      }
    // Each title is split at spaces and its widest word sets the floor. For "Total Q (ft3/s)", the
    // word "(ft3/s)" decides the width instead of the whole title.
    if (const QTableWidgetItem* title = table->horizontalHeaderItem(c))
      for (const QString& word : title->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        width = std::max(width, fm.horizontalAdvance(word) + 14);
    table->setColumnWidth(c, width);
  }
  // Two header text lines plus 10 pixels, so a wrapped title is not cut off.
  header->setMinimumHeight(2 * fm.lineSpacing() + 10);
}

// A narrow table that must show all its columns: at least as wide as they are.
void fit_width(QTableWidget* table) {
  // The minimum width adds the columns' total length, the frame on both sides and the vertical
  // scroll bar's width. The columns then stay fully visible even when the scroll bar appears.
  fit(table);
  table->setMinimumWidth(table->horizontalHeader()->length() + 2 * table->frameWidth() +
                         table->verticalScrollBar()->sizeHint().width());
}

// Callers pass t->item(row, 0) for rows that may have no item, so a null item is ignored.
void set_bold(QTableWidgetItem* item, bool bold) {
  if (!item) return;
  QFont f = item->font();
  f.setBold(bold);
  item->setFont(f);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

const Measurement::Properties& Dulo::properties() {
  // Outside a rebuild the measurement may have changed since: computed afresh.
  if (!properties_ || !rebuilding_main_) properties_ = Measurement::compute_measurement_properties(*meas);
  // The reference points into properties_. A later call outside a rebuild replaces it, and the end
  // of update_main resets it, so callers must not keep it.
  return *properties_;
}

// Rebuilds every table, the messages, the comments and the plots of the main tab. During the
// rebuild, properties() computes once and the details and quality tables share that result.
void Dulo::update_main() {
  const WaitCursor wait;
  properties_.reset();
  rebuilding_main_ = true;
  // However the rebuild ends, no cached properties outlive it.
  const std::unique_ptr<Dulo, void (*)(Dulo*)> end_of_rebuild(this, [](Dulo* d) {
    d->rebuilding_main_ = false;
    d->properties_.reset();
  });
  // Connections are made on the first call only. Qt would otherwise add a duplicate connection on
  // every rebuild, and each click would run its slot once per rebuild.
  if (!main_initialized) {
    connect(main_table_summary, &QTableWidget::cellClicked, this, &Dulo::select_transect);
    connect(main_table_details, &QTableWidget::cellClicked, this, &Dulo::select_transect);
    connect(table_settings, &QTableWidget::cellClicked, this, &Dulo::settings_table_row_adjust);
    connect(table_adcp, &QTableWidget::cellClicked, this, [this] { refocus(); });
    connect(table_premeas, &QTableWidget::cellClicked, this, [this] { refocus(); });
    connect(ed_site_name, &QLineEdit::editingFinished, this, &Dulo::update_site_name);
    connect(ed_site_number, &QLineEdit::editingFinished, this, &Dulo::update_site_number);
    main_initialized = true;
  }
  update_toolbar_trans_select();
  update_toolbar_nav_ref();
  update_toolbar_composite_tracks();

  // The summary, uncertainty and quality tables handle an empty selection themselves. The four
  // tables below read checked transects or the measurement without such a check, so they are
  // rebuilt only when a transect is checked.
  main_summary_table();
  uncertainty_table();
  qa_table();
  if (!checked_transects_idx.empty()) {
    main_details_table();
    main_premeasurement_table();
    main_settings_table();
    main_adcp_table();
  }
  messages_tab();
  comments_tab();

  // Contour and ship track follow the displayed transect. The extrapolation and discharge plots
  // cover the whole measurement.
  if (!checked_transects_idx.empty()) {
    contour_shiptrack(displayed_transect());
    main_extrap_plot();
    discharge_plot();
  } else {
    clear_main_plots();
  }
  // contour_shiptrack refreshed the plot lists before the extrapolation and discharge figures were
  // replaced. The lists are rebuilt here so they point at the new figures.
  point_at_main_plots();
  change = false;
  tab_all->setFocus();
}

// ---------------------------------------------------------------------------------------------
// Summary

void Dulo::main_summary_table() {
  // Row 0 holds the measurement, and rows 1 to n hold the checked transects in the order of
  // checked_transects_idx.
  QTableWidget* t = main_table_summary;
  t->clear();
  const QString lq = qs(units.label_Q);
  bold_header(t, {QStringLiteral("Transect"), QStringLiteral("Start"), QStringLiteral("Bank"),
                  QStringLiteral("End"), QStringLiteral("Duration") + QStringLiteral("(sec)"),
                  QStringLiteral("Total Q ") + lq, QStringLiteral("Top Q ") + lq,
                  QStringLiteral("Meas Q ") + lq, QStringLiteral("Bottom Q ") + lq,
                  QStringLiteral("Left Q ") + lq, QStringLiteral("Right Q ") + lq});
  // Without a measurement or a checked transect, only the header is left.
  if (!meas || checked_transects_idx.empty()) {
    t->setRowCount(0);
    return;
  }
  const int n = static_cast<int>(checked_transects_idx.size());
  t->setRowCount(n + 1);
  const double Q = units.Q;
  for (int r = 0; r < n; ++r) {
    // The same index selects the transect in meas->transects and its discharge in meas->discharge.
    const std::size_t i = static_cast<std::size_t>(checked_transects_idx[static_cast<std::size_t>(r)]);
    const TransectData& tr = meas->transects[i];
    const QComp& q = meas->discharge[i];
    const int row = r + 1;
    t->setItem(row, 0, fixed_item(transect_name(tr.file_name)));
    t->setItem(row, 1, fixed_item(utc_clock(tr.date_time.start_serial_time)));
    // Only the first letter of the start edge is shown.
    t->setItem(row, 2, fixed_item(qs(tr.start_edge).left(1)));
    t->setItem(row, 3, fixed_item(utc_clock(tr.date_time.end_serial_time)));
    t->setItem(row, 4, fixed_item(fmt(tr.date_time.transect_duration_sec, 5, 1)));
    // Discharges are multiplied by units.Q to convert them into the display units named in the
    // column titles.
    t->setItem(row, 5, fixed_item(fmt(q.total * Q, 8, 2)));
    t->setItem(row, 6, fixed_item(fmt(q.top * Q, 7, 2)));
    t->setItem(row, 7, fixed_item(fmt(q.middle * Q, 7, 2)));
    t->setItem(row, 8, fixed_item(fmt(q.bottom * Q, 7, 2)));
    t->setItem(row, 9, fixed_item(fmt(q.left * Q, 7, 2)));
    t->setItem(row, 10, fixed_item(fmt(q.right * Q, 7, 2)));
  }
  // A key missing from the means map gives NaN, so that cell shows a formatted NaN instead of a
  // stale value.
  const auto means = Measurement::mean_discharges(*meas);
  const auto mean = [&means](const char* k) {
    const auto it = means.find(k);
    return it == means.end() ? std::nan("") : it->second;
  };
  t->setItem(0, 0, fixed_item(QStringLiteral("Measurement"), true));
  // The measurement's start is copied from the first transect row and its end from the last row
  // (n), so both follow the listed order of the checked transects.
  t->setItem(0, 1, fixed_item(t->item(1, 1)->text(), true));
  t->setItem(0, 2, fixed_item(QString(), true));
  t->setItem(0, 3, fixed_item(t->item(n, 3)->text(), true));
  t->setItem(0, 4, fixed_item(fmt(Measurement::measurement_duration(*meas), 5, 1), true));
  t->setItem(0, 5, fixed_item(fmt(mean("total_mean") * Q, 8, 2), true));
  t->setItem(0, 6, fixed_item(fmt(mean("top_mean") * Q, 7, 2), true));
  t->setItem(0, 7, fixed_item(fmt(mean("mid_mean") * Q, 7, 2), true));
  t->setItem(0, 8, fixed_item(fmt(mean("bot_mean") * Q, 7, 2), true));
  t->setItem(0, 9, fixed_item(fmt(mean("left_mean") * Q, 7, 2), true));
  t->setItem(0, 10, fixed_item(fmt(mean("right_mean") * Q, 7, 2), true));
  // The guard above makes n at least 1, so the clamp bounds are valid. For example, transect_row 7
  // with 3 checked transects clamps to 2, and the +1 skips the measurement row to give row 3.
  const int shown = std::clamp(transect_row, 0, n - 1) + 1;
  set_bold(t->item(shown, 0), true);
  fit_wrapped_titles(t);
  t->scrollToItem(t->item(shown, 0));
}

// ---------------------------------------------------------------------------------------------
// Details

void Dulo::main_details_table() {
  QTableWidget* t = main_table_details;
  t->clear();
  // The "\n" in the titles breaks them onto two header lines.
  bold_header(t, {QStringLiteral("Transect"), QStringLiteral("Width\n ") + qs(units.label_L),
                  QStringLiteral("Area\n ") + qs(units.label_A),
                  QStringLiteral("Avg Boat \n Speed ") + qs(units.label_V),
                  QStringLiteral("Course Made \n Good (deg)"), QStringLiteral("Q/A ") + qs(units.label_V),
                  QStringLiteral("Avg Water \n Direction (deg)")});
  const int n = static_cast<int>(checked_transects_idx.size());
  t->setRowCount(n + 1);
  // The property vectors are indexed by transect index. The lambda at returns NaN past a vector's
  // end, so a short vector shows NaN instead of reading out of range.
  const Measurement::Properties& p = properties();
  const auto at = [](const std::vector<double>& v, std::size_t i) {
    return i < v.size() ? v[i] : std::nan("");
  };
  for (int r = 0; r < n; ++r) {
    const std::size_t i = static_cast<std::size_t>(checked_transects_idx[static_cast<std::size_t>(r)]);
    const int row = r + 1;
    t->setItem(row, 0, fixed_item(transect_name(meas->transects[i].file_name)));
    t->setItem(row, 1, fixed_item(fmt(at(p.width, i) * units.L, 10, 2)));
    t->setItem(row, 2, fixed_item(fmt(at(p.area, i) * units.A, 10, 2)));
    t->setItem(row, 3, fixed_item(fmt(at(p.avg_boat_speed, i) * units.V, 6, 2)));
    t->setItem(row, 4, fixed_item(fmt(at(p.avg_boat_course, i), 6, 2)));
    t->setItem(row, 5, fixed_item(fmt(at(p.avg_water_speed, i) * units.V, 6, 2)));
    t->setItem(row, 6, fixed_item(fmt(at(p.avg_water_dir, i), 6, 2)));
  }
  // The measurement's entry follows the transects'; the course has none.
  const std::size_t m = meas->transects.size();
  t->setItem(0, 0, fixed_item(QStringLiteral("Average"), true));
  t->setItem(0, 1, fixed_item(fmt(at(p.width, m) * units.L, 10, 2), true));
  t->setItem(0, 2, fixed_item(fmt(at(p.area, m) * units.A, 10, 2), true));
  t->setItem(0, 3, fixed_item(fmt(at(p.avg_boat_speed, m) * units.V, 6, 2), true));
  // The course cell is left blank and not bold.
  t->setItem(0, 4, fixed_item(QString()));
  t->setItem(0, 5, fixed_item(fmt(at(p.avg_water_speed, m) * units.V, 6, 2), true));
  t->setItem(0, 6, fixed_item(fmt(at(p.avg_water_dir, m), 6, 2), true));
  // std::max keeps the clamp valid when n is 0. Row 1 then has no item, and set_bold ignores the
  // null.
  const int shown = std::clamp(transect_row, 0, std::max(0, n - 1)) + 1;
  set_bold(t->item(shown, 0), true);
  fit(t);
  t->scrollToItem(t->item(shown, 0));
}

// ---------------------------------------------------------------------------------------------
// Pre-measurement

void Dulo::main_premeasurement_table() {
  // The two site labels are set to 13 points on every rebuild.
  QFont label_font = label_site_name->font();
  label_font.setPointSize(13);
  label_site_name->setFont(label_font);
  label_site_number->setFont(label_font);
  {
    // Signals of both editors are blocked while the measurement's names are written into them, so
    // filling them in does not run the editing slots.
    const QSignalBlocker b1(ed_site_name);
    const QSignalBlocker b2(ed_site_number);
    ed_site_name->setText(qs(meas->station_name));
    ed_site_number->setText(qs(meas->station_number));
  }
  // A label is painted #ffcc00 while its user QA flag is set, and white otherwise.
  const bool flag_name = meas->qa && meas->qa->user.sta_name;
  const bool flag_number = meas->qa && meas->qa->user.sta_number;
  label_site_name->setStyleSheet(flag_name ? QStringLiteral("background: #ffcc00")
                                           : QStringLiteral("background: white"));
  label_site_number->setStyleSheet(flag_number ? QStringLiteral("background: #ffcc00")
                                               : QStringLiteral("background: white"));

  QTableWidget* t = table_premeas;
  t->clear();
  t->setRowCount(5);
  t->setColumnCount(4);
  t->horizontalHeader()->hide();
  // The table is cleared and sized to 5 x 4 even with nothing checked, so an empty grid is left.
  if (checked_transects_idx.empty()) return;

  const auto yes_no = [](bool b) { return b ? QStringLiteral("Yes") : QStringLiteral("No"); };
  // The count is of tests with at least one failure, not of failures. Two tests with 3 and 0
  // failures give 1.
  int failed = 0;
  for (const PreMeasurement& test : meas->system_tst)
    if (test.result.sysTest && test.result.sysTest->n_failed && *test.result.sysTest->n_failed > 0)
      ++failed;
  QString evaluation = QStringLiteral("No");
  // Only the last compass evaluation counts. Without evaluations the cell shows "No"; when the
  // last one has no error figure, it shows "N/A".
  if (!meas->compass_eval.empty()) {
    const auto& r = meas->compass_eval.back().result.compass;
    evaluation = r && r->error ? fmt(*r->error, 3, 1) : QStringLiteral("N/A");
  }
  // "Unknown" when no moving-bed test exists. "Yes" when any selected test reports a moving bed,
  // otherwise "No".
  QString moving = QStringLiteral("Unknown");
  if (!meas->mb_tests.empty()) {
    moving = QStringLiteral("No");
    for (const MovingBedTests& test : meas->mb_tests)
      if (test.selected && test.moving_bed == "Yes") moving = QStringLiteral("Yes");
  }
  const double user_t = meas->ext_temp_chk.user;
  double adcp_t = meas->ext_temp_chk.adcp;
  // Without an ADCP reading in the temperature check, the transects' average temperature is shown.
  if (std::isnan(adcp_t)) adcp_t = Sensors::avg_temperature(meas->transects);

  // Magnetic variation and heading offset of the internal compass over the checked transects.
  // Distinct values, a missing value (NaN) counting as one value of its own.
  struct Distinct {
    std::set<double> values;
    bool missing = false;
    // A NaN cannot live in a std::set, because every comparison with it is false and breaks the
    // set's ordering. A NaN is therefore recorded only as a flag.
    void add(double v) { std::isnan(v) ? void(missing = true) : void(values.insert(v)); }
  };
  Distinct magvar;
  Distinct offset;
  for (Index i : checked_transects_idx) {
    const auto& h = meas->transects[static_cast<std::size_t>(i)].sensors.heading_deg.internal;
    // A transect without internal compass data adds nothing to either tally.
    if (!h) continue;
    magvar.add(h->mag_var_deg);
    offset.add(h->align_correction_deg);
  }
  const auto common = [](const Distinct& d) {
    // Distinct values and a missing value are counted together. {12.5} plus a missing value makes
    // 2, so "Varies" is shown. A missing value alone formats NaN.
    if (d.values.size() + (d.missing ? 1 : 0) > 1) return QStringLiteral("Varies");
    return fmt(d.values.empty() ? std::nan("") : *d.values.begin(), 4, 1);
  };

  const QString cells[5][4] = {
      {QStringLiteral("ADCP Test: "), yes_no(!meas->system_tst.empty()),
       QStringLiteral("ADCP Test Fails: "), fmt(failed, 2, 0)},
      {QStringLiteral("Compass Calibration: "), yes_no(!meas->compass_cal.empty()),
       QStringLiteral("Compass Evaluation: "), evaluation},
      {QStringLiteral("Moving-Bed Test: "), yes_no(!meas->mb_tests.empty()),
       QStringLiteral("Moving-Bed?: "), moving},
      {QStringLiteral("Independent Temperature (C): "),
       std::isnan(user_t) ? QStringLiteral("N/A") : fmt(user_t, 4, 1),
       QStringLiteral("ADCP Temperature (C): "), fmt(adcp_t, 4, 1)},
      {QStringLiteral("Magnetic Variation: "), common(magvar), QStringLiteral("Heading Offset: "),
       common(offset)},
  };
  // Even columns hold the labels and are bold; odd columns hold the values.
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 4; ++c) t->setItem(r, c, fixed_item(cells[r][c], c % 2 == 0));
  fit(t);
}

// Runs on editingFinished. It stores the name, reruns the user QA so its flag matches the new
// name, and then redraws the messages and the pre-measurement table.
void Dulo::update_site_name() {
  if (!meas) return;
  meas->station_name = ed_site_name->text().toStdString();
  // The label is whitened at once. The table rebuild below then colours it again from the QA flag,
  // so an empty name can stay highlighted.
  if (!ed_site_name->text().isEmpty()) label_site_name->setStyleSheet(QStringLiteral("background: white"));
  if (meas->qa) meas->qa->user_qa(*meas);
  messages_tab();
  main_premeasurement_table();
}

void Dulo::update_site_number() {
  if (!meas) return;
  meas->station_number = ed_site_number->text().toStdString();
  if (!ed_site_number->text().isEmpty())
    label_site_number->setStyleSheet(QStringLiteral("background: white"));
  if (meas->qa) meas->qa->user_qa(*meas);
  messages_tab();
  main_premeasurement_table();
}

// ---------------------------------------------------------------------------------------------
// Settings

void Dulo::custom_header(QTableWidget* table, int row, int column, int row_span, int column_span,
                         const QString& text) {
  // Header cells are ordinary bold items, because this table's horizontal header is hidden.
  QTableWidgetItem* item = fixed_item(text, true);
  table->setItem(row, column, item);
  // A span is set only for cells larger than one row or column.
  if (row_span > 1 || column_span > 1) table->setSpan(row, column, row_span, column_span);
  // Word wrap on the table lets the "\n" titles show on two lines.
  table->setWordWrap(true);
}

// Three item rows act as the header, and transects start at row 3, in checked order.
void Dulo::main_settings_table() {
  QTableWidget* t = table_settings;
  t->clear();
  // clear() removes items but not spans, so the previous build's spans are removed separately.
  t->clearSpans();
  t->horizontalHeader()->hide();
  const int n = static_cast<int>(checked_transects_idx.size());
  t->setColumnCount(14);
  t->setRowCount(n + 3);
  const QString L = qs(units.label_L);
  // Alignment is applied only to an item that already exists, so it must follow the custom_header
  // call that creates it.
  const auto centred = [t](int r, int c) {
    if (QTableWidgetItem* it = t->item(r, c)) it->setTextAlignment(Qt::AlignCenter);
  };
  // "Edge" spans columns 1-4, with "Distance" over 1-2 and "Type" over 3-4 beneath it. "Depth" and
  // "Navigation" each span two rows and two columns, with "Ref" and "Comp" in row 2.
  custom_header(t, 0, 0, 3, 1, QStringLiteral("Transect"));
  custom_header(t, 0, 1, 1, 4, QStringLiteral("Edge"));
  centred(0, 1);
  custom_header(t, 1, 1, 1, 2, QStringLiteral("Distance ") + L);
  centred(1, 1);
  custom_header(t, 2, 1, 1, 1, QStringLiteral("Left"));
  centred(2, 1);
  custom_header(t, 2, 2, 1, 1, QStringLiteral("Right"));
  centred(2, 2);
  custom_header(t, 1, 3, 1, 2, QStringLiteral("Type"));
  centred(1, 3);
  custom_header(t, 2, 3, 1, 1, QStringLiteral("Left"));
  custom_header(t, 2, 4, 1, 1, QStringLiteral("Right"));
  custom_header(t, 0, 5, 3, 1, QStringLiteral("Draft ") + L);
  custom_header(t, 0, 6, 3, 1, QStringLiteral("Excluded \n Distance ") + L);
  custom_header(t, 0, 7, 2, 2, QStringLiteral("Depth"));
  centred(0, 7);
  custom_header(t, 2, 7, 1, 1, QStringLiteral("Ref"));
  custom_header(t, 2, 8, 1, 1, QStringLiteral("Comp"));
  custom_header(t, 0, 9, 2, 2, QStringLiteral("Navigation"));
  centred(0, 9);
  custom_header(t, 2, 9, 1, 1, QStringLiteral("Ref"));
  custom_header(t, 2, 10, 1, 1, QStringLiteral("Comp"));
  custom_header(t, 0, 11, 3, 1, QStringLiteral("Top \n Method"));
  centred(0, 11);
  custom_header(t, 0, 12, 3, 1, QStringLiteral("Bottom \n Method"));
  centred(0, 12);
  custom_header(t, 0, 13, 3, 1, QStringLiteral("Exp"));
  centred(0, 13);

  for (int r = 0; r < n; ++r) {
    const TransectData& tr =
        meas->transects[static_cast<std::size_t>(checked_transects_idx[static_cast<std::size_t>(r)])];
    const int row = r + 3;
    // A missing distance is shown as NaN.
    const auto dist = [this](const std::optional<double>& d) {
      return fmt(d ? *d * units.L : std::nan(""), 5, 1);
    };
    const DepthData* depth = tr.depths.selected_data();
    // "?" is shown when the selected source matches none of the three names.
    QString depth_ref = QStringLiteral("?");
    if (tr.depths.selected == "bt_depths") depth_ref = QStringLiteral("BT");
    if (tr.depths.selected == "ds_depths") depth_ref = QStringLiteral("DS");
    if (tr.depths.selected == "vb_depths") depth_ref = QStringLiteral("VB");
    QString nav_ref = QStringLiteral("?");
    if (tr.boat_vel.selected == "bt_vel") nav_ref = QStringLiteral("BT");
    if (tr.boat_vel.selected == "gga_vel") nav_ref = QStringLiteral("GGA");
    if (tr.boat_vel.selected == "vtg_vel") nav_ref = QStringLiteral("VTG");
    t->setItem(row, 0, fixed_item(transect_name(tr.file_name)));
    t->setItem(row, 1, fixed_item(dist(tr.edges.left.distance_m)));
    t->setItem(row, 2, fixed_item(dist(tr.edges.right.distance_m)));
    // Edge types are cut to their first three letters.
    t->setItem(row, 3, fixed_item(qs(tr.edges.left.type).left(3)));
    t->setItem(row, 4, fixed_item(qs(tr.edges.right.type).left(3)));
    // The instrument's draft (bottom-track depths), whichever depth source is selected.
    const DepthData* adcp_depth = tr.depths.bt_depths ? &*tr.depths.bt_depths : depth;
    // With neither bottom-track nor selected depth data, the draft is NaN.
    t->setItem(row, 5, fixed_item(fmt(adcp_depth ? adcp_depth->draft_use_m * units.L : std::nan(""), 5, 2)));
    t->setItem(row, 6, fixed_item(fmt(tr.w_vel.excluded_dist_m * units.L, 4, 2)));
    t->setItem(row, 7, fixed_item(depth_ref));
    t->setItem(row, 8, fixed_item(qs(tr.depths.composite)));
    t->setItem(row, 9, fixed_item(nav_ref));
    t->setItem(row, 10, fixed_item(qs(tr.boat_vel.composite)));
    t->setItem(row, 11, fixed_item(qs(tr.extrap.top_method)));
    t->setItem(row, 12, fixed_item(qs(tr.extrap.bot_method)));
    t->setItem(row, 13, fixed_item(fmt(tr.extrap.exponent ? *tr.extrap.exponent : std::nan(""), 5, 4)));
  }
  // +3 skips the three header rows.
  const int shown = std::clamp(transect_row, 0, std::max(0, n - 1)) + 3;
  set_bold(t->item(shown, 0), true);
  fit(t);
  t->scrollToItem(t->item(shown, 0));
}

// ---------------------------------------------------------------------------------------------
// ADCP

void Dulo::main_adcp_table() {
  QTableWidget* t = table_adcp;
  t->clear();
  t->setRowCount(4);
  t->setColumnCount(4);
  t->horizontalHeader()->hide();
  if (checked_transects_idx.empty()) return;
  // Every cell describes the instrument of the first checked transect.
  const TransectData& first = meas->transects[static_cast<std::size_t>(checked_transects_idx[0])];
  const InstrumentData& adcp = first.adcp;
  const bool sontek = adcp.manufacturer == "SonTek";
  const bool nortek = adcp.manufacturer == "Nortek";
  // SonTek shows "Variable". Nortek shows the first listed frequency, falling back to the single
  // value when none is listed. Other makers show the single value.
  QString frequency;
  if (sontek)
    frequency = QStringLiteral("Variable");
  else if (nortek)
    frequency = fmt(adcp.frequencies_khz.empty() ? adcp.frequency_khz : adcp.frequencies_khz.front(), 4, 0);
  else
    frequency = fmt(adcp.frequency_khz, 4, 0);

  // Cell sizes over the checked transects, ignoring missing ones; no sort over cells x ensembles.
  double smallest = std::numeric_limits<double>::infinity();
  // Missing bottom-track data are skipped.
  double largest = -std::numeric_limits<double>::infinity();
  for (Index i : checked_transects_idx) {
    const auto& bt = meas->transects[static_cast<std::size_t>(i)].depths.bt_depths;
    if (!bt) continue;
    const ArrayXXd& size = bt->depth_cell_size_m;
    // The flat data buffer is walked in whatever order it is stored, since only the smallest and
    // largest matter.
    for (Index k = 0; k < size.size(); ++k) {
      const double v = size.data()[k];
      if (std::isnan(v)) continue;
      smallest = std::min(smallest, v);
      largest = std::max(largest, v);
    }
  }
  QString cell_size;
  // With no bottom-track data, or all NaN, the smallest stays infinite and the cell stays empty.
  if (std::isfinite(smallest)) {
    const double lo = smallest * 100;
    const double hi = largest * 100;
    // Metres are converted to centimetres. A range under 1 cm shows only the largest value. For
    // example, 0.25 m and 0.30 m give "25 - 30".
    cell_size = hi - lo < 1 ? fmt(hi, 3, 0) : fmt(lo, 3, 0) + QStringLiteral(" - ") + fmt(hi, 3, 0);
  }
  QString water_mode = QStringLiteral("Variable");
  QString bottom_mode = QStringLiteral("Variable");
  // Modes are read only for makers other than SonTek and Nortek. Numeric text is reformatted and
  // other text is shown raw; with no bottom-track velocity, the bottom-mode text is empty.
  if (!sontek && !nortek) {
    bool ok = false;
    const double wm = qs(first.w_vel.water_mode).toDouble(&ok);
    water_mode = ok ? fmt(wm, 2, 0) : qs(first.w_vel.water_mode);
    const std::string bm_text = first.boat_vel.bt_vel ? first.boat_vel.bt_vel->bottom_mode : "";
    const double bm = qs(bm_text).toDouble(&ok);
    bottom_mode = ok ? fmt(bm, 2, 0) : qs(bm_text);
  }
  const QString firmware =
      adcp.firmware_text.empty() ? QString::number(adcp.firmware) : qs(adcp.firmware_text);
  const QString cells[4][4] = {
      {QStringLiteral("Serial Number: "), qs(adcp.serial_num), QStringLiteral("Manufacturer: "),
       qs(adcp.manufacturer)},
      {QStringLiteral("Model: "), qs(adcp.model), QStringLiteral("Firmware: "), firmware},
      {QStringLiteral("Frequency (kHz): "), frequency, QStringLiteral("Depth Cell Size (cm): "), cell_size},
      {QStringLiteral("Water Mode: "), water_mode, QStringLiteral("Bottom Mode: "), bottom_mode},
  };
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t->setItem(r, c, fixed_item(cells[r][c], c % 2 == 0));
  fit(t);
}

// ---------------------------------------------------------------------------------------------
// Uncertainty

void Dulo::uncertainty_table() {
  QTableWidget* t = table_uncertainty;
  // The slot is detached while items are written, so filling the table does not trigger a
  // recompute. It is reattached once at the end, which keeps one connection per rebuild.
  disconnect(t, &QTableWidget::itemChanged, this, &Dulo::recompute_uncertainty);
  t->clear();
  bold_header(t, {QStringLiteral("Uncertainty"), QStringLiteral("Auto"), QStringLiteral("  User  ")});
  t->setRowCount(7);
  // AnyKeyPressed lets typing start an edit without a double click.
  t->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                     QAbstractItemView::AnyKeyPressed);
  static const char* const kLabels[] = {"Random 95%",        "Invalid Data 95%", "Edge Q 95%",
                                        "Extrapolation 95%", "Moving-Bed 95%",   "Systematic 68%",
                                        "Estimated 95%"};
  // Without a measurement or an uncertainty, the auto values are NaN and the user cells are empty.
  const Uncertainty* u = meas && meas->uncertainty ? &*meas->uncertainty : nullptr;
  const double autos[7] = {
      u ? u->cov_95 : std::nan(""),           u ? u->invalid_95 : std::nan(""),
      u ? u->edges_95 : std::nan(""),         u ? u->extrapolation_95 : std::nan(""),
      u ? u->moving_bed_95 : std::nan(""),    u ? u->systematic : std::nan(""),
      u ? u->total_95 : std::nan("")};
  // Six user overrides match rows 0-5. The user total in row 6 is computed, not entered.
  const std::optional<double> users[6] = {
      u ? u->cov_95_user : std::nullopt,           u ? u->invalid_95_user : std::nullopt,
      u ? u->edges_95_user : std::nullopt,         u ? u->extrapolation_95_user : std::nullopt,
      u ? u->moving_bed_95_user : std::nullopt,    u ? u->systematic_user : std::nullopt};
  for (int r = 0; r < 7; ++r) {
    const bool total = r == 6;
    t->setItem(r, 0, fixed_item(QString::fromLatin1(kLabels[r]), total));
    t->setItem(r, 1, fixed_item(fmt(autos[r], 8, 1), total));
    // The total row is read-only and bold. The other rows' user cells are editable.
    if (total) {
      t->setItem(r, 2, fixed_item(u ? fmt(u->total_95_user, 8, 1) : QString(), true));
    } else {
      auto* item = new QTableWidgetItem(users[r] ? fmt(*users[r], 8, 1) : QString());
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
      t->setItem(r, 2, item);
    }
  }
  fit(t);
  connect(t, &QTableWidget::itemChanged, this, &Dulo::recompute_uncertainty);
}

// Only the user column of rows 0-5 takes input. The pointer array follows the row order of
// kLabels.
void Dulo::recompute_uncertainty(QTableWidgetItem* item) {
  if (!item || !meas || !meas->uncertainty) return;
  const int row = item->row();
  if (row < 0 || row > 5 || item->column() != 2) return;
  Uncertainty& u = *meas->uncertainty;
  std::optional<double>* const users[6] = {&u.cov_95_user,           &u.invalid_95_user,
                                            &u.edges_95_user,         &u.extrapolation_95_user,
                                            &u.moving_bed_95_user,    &u.systematic_user};
  const QString text = item->text();
  // Writing the item's text would emit itemChanged again and recurse into this slot, so the
  // table's signals are blocked.
  const QSignalBlocker block(table_uncertainty);
  // A blank cell removes the override for that row.
  if (text.trimmed().isEmpty()) {
    item->setText(QString());
    users[row]->reset();
  } else if (const std::optional<double> v = parse_finite(text)) {
    *users[row] = *v;
    item->setText(fmt(*v, 8, 1));
  } else {
    // Not a number: said so, and the row has no user value any more.
    item->setText(QString());
    users[row]->reset();
    prompts().message(this, QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("Error"),
                      QStringLiteral("You have entered non-numeric text. Enter a numeric value."),
                      QMessageBox::Ok, QMessageBox::Ok);
  }
  // The user total is recomputed from the overrides and written into the total row's user cell.
  u.estimate_total_uncertainty();
  if (QTableWidgetItem* total = table_uncertainty->item(6, 2)) total->setText(fmt(u.total_95_user, 8, 1));
  fit(table_uncertainty);
}

// ---------------------------------------------------------------------------------------------
// Quality figures

void Dulo::qa_table() {
  // Labels are written before the guard, so an empty table is still labelled.
  QTableWidget* t = table_qa;
  t->clear();
  bold_header(t, {QString(), QStringLiteral("COV %"), QString(), QStringLiteral("% Q")});
  t->setRowCount(3);
  t->setItem(0, 0, fixed_item(QStringLiteral("Q:"), true));
  t->setItem(1, 0, fixed_item(QStringLiteral("Width:"), true));
  t->setItem(2, 0, fixed_item(QStringLiteral("Area:"), true));
  t->setItem(0, 2, fixed_item(QStringLiteral("L/R Edge:"), true));
  t->setItem(1, 2, fixed_item(QStringLiteral("Invalid Cells:"), true));
  t->setItem(2, 2, fixed_item(QStringLiteral("Invalid Ens:"), true));
  if (!meas || checked_transects_idx.empty()) {
    fit(t);
    return;
  }
  const auto means = Measurement::mean_discharges(*meas);
  const auto mean = [&means](const char* k) {
    const auto it = means.find(k);
    return it == means.end() ? std::nan("") : it->second;
  };
  const Measurement::Properties& p = properties();
  const std::size_t m = meas->transects.size();
  const auto at = [](const std::vector<double>& v, std::size_t i) {
    return i < v.size() ? v[i] : std::nan("");
  };
  // The discharge COV comes from the uncertainty, while width and area COV come from the
  // measurement's entry at index m.
  t->setItem(0, 1, fixed_item(fmt(meas->uncertainty ? meas->uncertainty->cov : std::nan(""), 5, 2)));
  t->setItem(1, 1, fixed_item(fmt(at(p.width_cov, m), 5, 2)));
  t->setItem(2, 1, fixed_item(fmt(at(p.area_cov, m), 5, 2)));
  const double total = mean("total_mean");
  // Percentages of nothing mean nothing: a zero or unknown mean leaves the cells empty.
  if (total != 0 && !std::isnan(total)) {
    // Each mean is expressed as a percentage of the total mean. For example, left_mean 3 with
    // total 150 gives 2.00.
    const auto pct = [total](double v) { return 100.0 * v / total; };
    t->setItem(0, 3, fixed_item(fmt(pct(mean("left_mean")), 5, 2) + QStringLiteral(" / ") +
                                fmt(pct(mean("right_mean")), 5, 2)));
    t->setItem(1, 3, fixed_item(fmt(pct(mean("int_cells_mean")), 5, 2)));
    t->setItem(2, 3, fixed_item(fmt(pct(mean("int_ensembles_mean")), 5, 2)));
  }
  // This narrow table is widened to show all four columns.
  fit_width(t);
}

// ---------------------------------------------------------------------------------------------
// Messages and comments

void Dulo::messages_tab() {
  // With no measurement or no QA, the table has no rows.
  QTableWidget* t = main_message_table;
  t->clear();
  bold_header(t, {QStringLiteral("Status"), QStringLiteral("Message")});
  if (!meas || !meas->qa) {
    t->setRowCount(0);
    return;
  }
  std::vector<QAMessage> all;
  // Messages are gathered area by area in message_order. Each area's icon is set, and a missing
  // area is shown as "inactive".
  for (const std::string& key : QAData::message_order()) {
    const QAArea* area = meas->qa->area(key);
    if (area) all.insert(all.end(), area->messages.begin(), area->messages.end());
    set_icon(key, area ? area->status : std::string("inactive"));
  }
  // The stable sort puts lower priority numbers first and keeps the area order among equal
  // priorities.
  std::stable_sort(all.begin(), all.end(),
                   [](const QAMessage& a, const QAMessage& b) { return a.priority < b.priority; });
  t->setRowCount(static_cast<int>(all.size()) + 1);
  for (std::size_t r = 0; r < all.size(); ++r) {
    // Priority 1 messages get the warning icon and bold text; all others get the caution icon.
    const bool warning = all[r].priority == 1;
    auto* status = fixed_item(QString());
    status->setIcon(warning ? icon_warning : icon_caution);
    t->setItem(static_cast<int>(r), 0, status);
    t->setItem(static_cast<int>(r), 1, fixed_item(qs(all[r].text), warning));
  }
  // A blank row follows the last message.
  t->setItem(static_cast<int>(all.size()), 0, fixed_item(QString()));
  t->setItem(static_cast<int>(all.size()), 1, fixed_item(QString()));
  fit(t);
  t->horizontalHeader()->setStretchLastSection(true);
  set_tab_color();
}

// One line of text is appended per stored comment.
void Dulo::comments_tab() {
  display_comments->clear();
  if (!meas) return;
  for (const std::string& c : meas->comments) display_comments->appendPlainText(qs(c));
}

void Dulo::refocus() { tab_all->setFocus(); }

// ---------------------------------------------------------------------------------------------
// Selecting the displayed transect

void Dulo::select_transect(int row, int column) {
  if (column == 0 && row > 0 && row <= static_cast<int>(checked_transects_idx.size())) {
    const WaitCursor wait;
    for (QTableWidget* t : {main_table_summary, main_table_details, table_settings}) {
      // The settings table's transect rows sit two below the others, since its header takes three
      // rows.
      const int offset = t == table_settings ? 2 : 0;
      for (int r = 1; r <= static_cast<int>(checked_transects_idx.size()); ++r)
        set_bold(t->item(r + offset, 0), r == row);
    }
    // transect_row is zero-based, while table rows count from 1.
    transect_row = row - 1;
    clear_zphd();
    // Only the contour and ship track are redrawn, since the other two plots do not depend on the
    // displayed transect.
    contour_shiptrack(displayed_transect());
  }
  tab_all->setFocus();
}

// Rows 0-2 are header rows. Row 3 maps to row 1, the first transect.
void Dulo::settings_table_row_adjust(int row, int column) {
  if (row > 2)
    select_transect(row - 2, column);
  else
    tab_all->setFocus();
}

}  // namespace dulo::gui
