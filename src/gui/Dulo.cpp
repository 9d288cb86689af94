/*
 * Serves as the main window of the measurement viewer. The constructor reads the lasting
 * preferences, connects the tool-bar actions and builds a progress area in the status bar. After a
 * load, config_gui enables the tabs and actions that the checked transects' GPS and heading data
 * support. After that, tab_manager either rebuilds the main tab or shows another one, then
 * recolours every tab title. Quality statuses in meas->qa become tab icons and title colours
 * through set_icon and set_tab_icon, and tabs whose settings are "Custom" take the kCustom colour.
 * Zoom, pan and the data cursor are kept mutually exclusive across every plot, and meas,
 * checked_transects_idx, transect_row, change and current_tab carry state between the methods.
 */
#include "Dulo.h"

#include "GuiText.h"
#include "WaitCursor.h"
#include "MeasurementLoader.h"
#include "Prompts.h"
#include "plots/NavigationController.h"
#include "plots/PlotCanvas.h"
#include "plots/DischargeTS.h"
#include "plots/ExtrapPlot.h"
#include "plots/PlotWidget.h"
#include "plots/Shiptrack.h"
#include "plots/WTContour.h"

#include "dulo/io/Meas2Matlab.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QOperatingSystemVersion>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabBar>

#include <algorithm>
#include <cmath>
#include <set>

// Resources of a static library are registered by hand, from the global namespace.
static void init_dulo_resources() { Q_INIT_RESOURCE(icons); }

namespace dulo::gui {

namespace {

// Title colours by status: kNoStatus marks tabs before any quality check, and kInactive is the
// base colour set_tab_icon resets to before applying a status.
const QColor kNoStatus(191, 191, 191);
const QColor kInactive(140, 140, 140);
const QColor kGood(0, 153, 0);
const QColor kCaution(230, 138, 0);
const QColor kWarning(255, 77, 77);
const QColor kCustom(0, 0, 255);


}  // namespace

Dulo::Dulo(QWidget* parent) : QMainWindow(parent) {
  // Resources are registered before anything below refers to the ":/images" paths.
  init_dulo_resources();
  setupUi(this);
  Dulo_version = QString::fromStdString(dulo_version_text());
  setWindowTitle(Dulo_version);
  setWindowIcon(QIcon(QStringLiteral(":/images/Dulo.png")));
  toolBar->toggleViewAction()->setEnabled(false);
  toolBar->setContextMenuPolicy(Qt::PreventContextMenu);

  // The user's lasting preferences. A settings file that cannot be read or written never
  // stops the window: the defaults hold in memory for this run.
  std::string units_id = "English";
  // If the settings file fails to open, this whole block is skipped and units_id stays "English".
  try {
    sticky_settings = std::make_unique<StickySettings>(settingsFile.toStdString());
    try {
      const SettingValue v = sticky_settings->get("UnitsID");
      const auto* text = std::get_if<std::string>(&v);
      // A UnitsID stored with a non-string type reads as empty here, so it is rewritten as
      // "English" just as a blank value would be.
      units_id = text ? *text : std::string();
      if (units_id.empty()) {
        units_id = "English";
        sticky_settings->set("UnitsID", std::string("English"));
      }
    } catch (const MissingSettingError&) {
      // On first use the key does not exist yet, so it is created with the default instead of
      // being read.
      sticky_settings->new_key("UnitsID", std::string("English"));
    }
    try {
      const SettingValue v = sticky_settings->get("StyleSheet");
      const auto* flag = std::get_if<bool>(&v);
      // Only a stored boolean true turns this on; a missing flag or any other stored type reads as
      // false.
      save_stylesheet = flag && *flag;
    } catch (const MissingSettingError&) {
      sticky_settings->new_key("StyleSheet", false);
    }
  } catch (const std::exception&) {
    // keep the defaults
  }
  // Units are derived after the try, so they get a value whether or not the settings file worked.
  units = units_conversion(units_id);
  save_all = true;

  change = false;
  current_tab = 0;
  transect_row = 0;
  // Every settings tab starts as "Default"; set_tab_color later recolours those that the
  // check_*_settings calls mark "Custom".
  for (const char* key : {"tab_bt", "tab_wt", "tab_depth", "tab_extrap", "tab_tempsal", "tab_gps"})
    tab_settings[key] = QStringLiteral("Default");

  // Thin grey header lines on Windows 10, whose own headers are borderless; other systems keep
  // their style.
  if (QOperatingSystemVersion::current().type() == QOperatingSystemVersion::Windows &&
      QOperatingSystemVersion::current().majorVersion() == 10)
    setStyleSheet(QStringLiteral(
        "QHeaderView::section{border-top: 0px solid #D8D8D8;border-left: 0px solid #D8D8D8;"
        "border-right: 1px solid #D8D8D8;border-bottom: 1px solid #D8D8D8;background-color: "
        "white;padding:4px;}QTableCornerButton::section{border-top: 0px solid #D8D8D8;"
        "border-left: 0px solid #D8D8D8;border-right: 1px solid #D8D8D8;border-bottom: 1px solid "
        "#D8D8D8;background-color: white;}"));

  connect(actionOpen, &QAction::triggered, this, &Dulo::select_measurement);
  connect(actionComment, &QAction::triggered, this, &Dulo::add_comment);
  connect(actionCheck, &QAction::triggered, this, &Dulo::select_q_transects);
  connect(actionBT, &QAction::triggered, this, &Dulo::set_ref_bt);
  connect(actionGGA, &QAction::triggered, this, &Dulo::set_ref_gga);
  connect(actionVTG, &QAction::triggered, this, &Dulo::set_ref_vtg);
  connect(actionON, &QAction::triggered, this, &Dulo::comp_tracks_on);
  connect(actionOFF, &QAction::triggered, this, &Dulo::comp_tracks_off);
  connect(actionOptions, &QAction::triggered, this, &Dulo::dulo_options);
  connect(actionHome, &QAction::triggered, this, &Dulo::home);
  connect(actionZoom, &QAction::triggered, this, &Dulo::zoom);
  connect(actionPan, &QAction::triggered, this, &Dulo::pan);
  connect(actionData_Cursor, &QAction::triggered, this, &Dulo::data_cursor);
  connect(actionGoogle_Earth, &QAction::triggered, this, &Dulo::plot_google_earth);
  connect(actionHelp, &QAction::triggered, this, &Dulo::help);
  // The lambda adapts the one-argument currentChanged signal to tab_manager, whose second
  // parameter is not supplied through a member-pointer connection.
  connect(tab_all, &QTabWidget::currentChanged, this, [this](int idx) { tab_manager(idx); });
  connect(actionSave, &QAction::triggered, this, &Dulo::save_measurement);

  // Nothing is usable until a measurement is loaded; config_gui turns these back on.
  tab_all->setEnabled(false);
  for (QAction* a : {actionSave, actionComment, actionCheck, actionBT, actionGGA, actionVTG,
                     actionOFF, actionON, actionOptions, actionGoogle_Earth})
    a->setEnabled(false);

  font_normal = QApplication::font();
  font_bold = font_normal;
  font_bold.setBold(true);
  icon_caution = QIcon(QStringLiteral(":/images/24x24/Warning.png"));
  icon_warning = QIcon(QStringLiteral(":/images/24x24/Alert.png"));
  icon_good = QIcon(QStringLiteral(":/images/24x24/Yes.png"));
  icon_allChecked = QIcon(QStringLiteral(":/images/24x24/check-mark-green.png"));
  icon_unChecked = QIcon(QStringLiteral(":/images/24x24/check-mark-orange.png"));

  // Progress of a load, in the status bar: the window stays usable while files are read.
  status_label_ = new QLabel(this);
  status_progress_ = new QProgressBar(this);
  status_progress_->setMaximumWidth(240);
  status_progress_->setTextVisible(true);
  status_cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  statusBar()->addWidget(status_label_, 1);
  statusBar()->addPermanentWidget(status_progress_);
  statusBar()->addPermanentWidget(status_cancel_);
  status_progress_->hide();
  status_cancel_->hide();
  // Cancel only reaches a loader if one exists; clicking it with no load in progress does nothing.
  connect(status_cancel_, &QPushButton::clicked, this, [this] {
    if (loader_) loader_->cancel();
  });
}

Dulo::~Dulo() {
  loader_.reset();  // calls a running load off and waits for it
  // The plots draw into canvases owned by the layout: let them go before the widgets.
  main_shiptrack_fig.reset();
  main_wt_contour_fig.reset();
  main_extrap_fig.reset();
  main_discharge_fig.reset();
}

// ---------------------------------------------------------------------------------------------
// Configuration after a load or a new choice of transects

void Dulo::config_gui() {
  const QSignalBlocker block(tab_all);
  tab_all->setEnabled(true);
  actionSave->setEnabled(true);
  actionComment->setEnabled(true);
  actionCheck->setEnabled(true);
  actionBT->setEnabled(true);
  actionOptions->setEnabled(true);
  actionGGA->setEnabled(false);
  actionVTG->setEnabled(false);
  actionOFF->setEnabled(false);
  actionON->setEnabled(false);

  // The last tab is skipped, so it keeps its icon and title colour.
  for (int i = 0; i < tab_all->count() - 1; ++i) {
    tab_all->setTabIcon(i, QIcon());
    tab_all->tabBar()->setTabTextColor(i, kNoStatus);
  }

  // Tab 6 (the GPS tab in sub_tabs_of) and the GPS actions stay off unless at least one checked
  // transect holds non-empty GGA data.
  tab_all->setTabEnabled(6, false);
  for (QAction* a : {actionGGA, actionVTG, actionON, actionOFF, actionGoogle_Earth})
    a->setEnabled(false);
  bool has_gga = false;
  if (meas) {
    for (Index i : checked_transects_idx) {
      const TransectData& t = meas->transects[static_cast<std::size_t>(i)];
      // Composite tracks leave an empty GGA record behind: only real GGA data count.
      if (t.boat_vel.gga_vel && !t.boat_vel.gga_vel->empty()) has_gga = true;
    }
  }
  if (has_gga) {
    tab_all->setTabEnabled(6, true);
    for (QAction* a : {actionGGA, actionVTG, actionON, actionOFF, actionGoogle_Earth})
      a->setEnabled(true);
  }

  // The compass tab has something to show only when the heading varies and is not all zero.
  std::set<double> headings;
  // Only the first checked transect's internal heading is sampled, and NaNs are skipped. With no
  // measurement or no checked transects a single 0 goes in, so the tab is disabled. Example:
  // headings 0, 0, 0 give the set {0} with size 1, so disabled; headings 0 and 45 give size 2 with
  // 45 non-zero, so enabled.
  if (meas && !checked_transects_idx.empty()) {
    const TransectData& t = meas->transects[static_cast<std::size_t>(checked_transects_idx[0])];
    if (t.sensors.heading_deg.internal)
      for (double h : t.sensors.heading_deg.internal->data)
        if (!std::isnan(h)) headings.insert(h);
  } else {
    headings.insert(0.0);
  }
  const bool varies = headings.size() > 1 && std::any_of(headings.begin(), headings.end(),
                                                          [](double h) { return h != 0.0; });
  tab_all->setTabEnabled(2, varies);

  // With zero checked transects this disables tab_all again, undoing the enable at the top.
  update_toolbar_trans_select();
  // Signals blocked: the caller brings the main tab up to date once, not twice.
  tab_all->setCurrentIndex(0);
  current_tab = 0;
}

// ---------------------------------------------------------------------------------------------
// Tab manager

void Dulo::tab_manager(int tab_idx, const std::vector<QComp>* old_discharge) {
  // Any tab change first ends zoom, pan and data-cursor modes, so none carries over to the newly
  // shown tab.
  clear_zphd();
  // A negative index redraws the current tab, e.g. tab_manager(-1) re-shows whatever tab is open.
  if (tab_idx < 0)
    tab_idx = current_tab;
  else
    current_tab = tab_idx;
  if (!meas) return;
  (void)old_discharge;  // the tabs that compare discharges take it
  if (tab_idx == 0) {
    // When change is set (as keyPressEvent does), the main tab is rebuilt in full; otherwise the
    // existing main plots are just pointed at again.
    if (change) {
      update_main();
    } else {
      point_at_main_plots();
    }
  } else {
    show_other_tab(tab_idx);
  }
  // Titles are recoloured after every tab shown, because the check_*_settings calls inside
  // set_tab_color may mark a tab "Custom".
  set_tab_color();
}

// Maps a top-level tab index to its nested QTabWidget; an index outside 0 to 10 gives nullptr,
// which callers must test.
QTabWidget* Dulo::sub_tabs_of(int tab_idx) const {
  switch (tab_idx) {
    case 0: return tab_summary;
    case 1: return tab_systest_2;
    case 2: return tab_compass_2;
    case 3: return tab_tempsal_2;
    case 4: return tab_mtb_2;
    case 5: return tab_bt_2;
    case 6: return tab_gps_2;
    case 7: return tab_depth_2;
    case 8: return tab_wt_2;
    case 9: return tab_extrap_2;
    case 10: return tab_edges_2;
    default: return nullptr;
  }
}

// The returned vector is a separate copy, so it keeps its values when meas->discharge is later
// replaced; it is empty with no measurement.
std::vector<QComp> Dulo::discharge_copy() const {
  return meas ? meas->discharge : std::vector<QComp>{};
}

Index Dulo::displayed_transect() const {
  if (checked_transects_idx.empty()) return -1;
  // The row is clamped into range: with 3 checked transects and transect_row 5, row 2 is used and
  // the third checked index returned. With none checked the result is -1.
  const int row = std::clamp(transect_row, 0, static_cast<int>(checked_transects_idx.size()) - 1);
  return checked_transects_idx[static_cast<std::size_t>(row)];
}

// ---------------------------------------------------------------------------------------------
// Quality icons, title colours and settings colours

void Dulo::update_tab_icons() {
  if (!meas || !meas->qa) return;
  // Every area is pushed through set_icon; one absent from qa counts as "inactive", which leaves
  // its tab grey without an icon.
  for (const char* key : {"bt_vel", "compass", "depths", "edges", "extrapolation", "gga_vel",
                          "movingbed", "system_tst", "temperature", "transects", "user",
                          "vtg_vel", "w_vel"}) {
    const QAArea* area = meas->qa->area(key);
    set_icon(key, area ? area->status : std::string("inactive"));
  }
  set_tab_color();
}

void Dulo::set_icon(const std::string& key, const std::string& status) {
  const QAData* qa = meas && meas->qa ? &*meas->qa : nullptr;
  // Reads the status of a companion area for the tabs that combine two areas; with no qa every
  // area reads "inactive". Because it reads qa directly, the order of keys in update_tab_icons
  // does not matter.
  const auto status_of = [qa](const char* k) {
    const QAArea* a = qa ? qa->area(k) : nullptr;
    return a ? a->status : std::string("inactive");
  };
  if (key == "bt_vel") {
    set_tab_icon("tab_bt", status);
  } else if (key == "compass") {
    set_tab_icon("tab_compass", status);
  } else if (key == "depths") {
    set_tab_icon("tab_depth", status);
  } else if (key == "edges") {
    set_tab_icon("tab_edges", status);
  } else if (key == "extrapolation") {
    set_tab_icon("tab_extrap", status);
  } else if (key == "gga_vel" || key == "vtg_vel") {
    // The worse of the two GPS sources: a warning on one is never hidden by a caution on the
    // other; inactive only when both are.
    const std::string gga = key == "gga_vel" ? status : status_of("gga_vel");
    const std::string vtg = key == "vtg_vel" ? status : status_of("vtg_vel");
    std::string s;
    if (gga == "warning" || vtg == "warning")
      s = "warning";
    else if (gga == "caution" || vtg == "caution")
      s = "caution";
    else if (gga == "inactive" && vtg == "inactive")
      s = "inactive";
    else if (gga == "default" || vtg == "default")
      s = "default";
    else
      s = "good";
    set_tab_icon("tab_gps", s);
  } else if (key == "movingbed") {
    set_tab_icon("tab_mbt", status);
  } else if (key == "system_tst") {
    set_tab_icon("tab_systest", status);
  } else if (key == "temperature") {
    set_tab_icon("tab_tempsal", status);
  } else if (key == "transects") {
    // The main tab combines transects with user, and warning outranks caution. Example: transects
    // good with user warning gives warning. Statuses such as "default" or "inactive" fall through
    // to good.
    const std::string user = status_of("user");
    std::string s = "good";
    if (status == "caution" || user == "caution") s = "caution";
    if (status == "warning" || user == "warning") s = "warning";
    set_tab_icon("tab_main", s);
  } else if (key == "w_vel") {
    set_tab_icon("tab_wt", status);
  } else if (key == "user") {
    // The user area's icon goes on a page of tab_summary rather than of tab_all.
    set_tab_icon("tab_summary_premeasurement", status, tab_summary);
  }
}

void Dulo::set_tab_icon(const QString& tab, const std::string& status, QTabWidget* tab_base) {
  QTabWidget* base = tab_base ? tab_base : tab_all;
  // The page is found by object name among the base's descendants; an unknown name returns without
  // change.
  QWidget* page = base->findChild<QWidget*>(tab);
  const int idx = page ? base->indexOf(page) : -1;
  if (idx < 0) return;
  // The reset comes first, so any status other than good, caution or warning (e.g. "default" or
  // "inactive") leaves a grey title with no icon.
  base->tabBar()->setTabTextColor(idx, kInactive);
  base->setTabIcon(idx, QIcon());
  if (status == "good") {
    base->setTabIcon(idx, icon_good);
    base->tabBar()->setTabTextColor(idx, kGood);
  } else if (status == "caution") {
    base->setTabIcon(idx, icon_caution);
    base->tabBar()->setTabTextColor(idx, kCaution);
  } else if (status == "warning") {
    base->setTabIcon(idx, icon_warning);
    base->tabBar()->setTabTextColor(idx, kWarning);
  }
  base->setIconSize(QSize(15, 15));
}

void Dulo::set_tab_color() {
  if (!meas || meas->transects.empty()) return;
  // The checks run first because they update tab_settings; the GPS check runs only when its tab is
  // enabled.
  check_bt_settings();
  check_wt_settings();
  check_depth_settings();
  check_extrap_settings();
  check_tempsal_settings();
  if (tab_all->isTabEnabled(6)) check_gps_settings();
  for (const auto& [name, state] : tab_settings) {
    // "Custom" overrides the title colour set by set_tab_icon but keeps the status icon.
    if (state != QLatin1String("Custom")) continue;
    if (QWidget* page = tab_all->findChild<QWidget*>(name)) {
      const int idx = tab_all->indexOf(page);
      if (idx >= 0) tab_all->tabBar()->setTabTextColor(idx, kCustom);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Tool-bar state

void Dulo::update_toolbar_trans_select() {
  if (!meas) return;
  const std::size_t n = meas->transects.size();
  const std::size_t checked = checked_transects_idx.size();
  // No transects checked gives the warning icon and disables the whole tab area.
  if (checked == 0) {
    actionCheck->setIcon(icon_warning);
    tab_all->setEnabled(false);
  } else if (checked == n) {
    actionCheck->setIcon(icon_allChecked);
  } else {
    actionCheck->setIcon(icon_unChecked);
  }
}

void Dulo::update_toolbar_nav_ref() {
  if (!meas || checked_transects_idx.empty()) return;
  // The first checked transect's selected reference stands for all checked transects in the tool
  // bar.
  const std::string& ref =
      meas->transects[static_cast<std::size_t>(checked_transects_idx[0])].boat_vel.selected;
  // The selected reference's action is bold at 11 points; the other two are the same size but not
  // bold.
  QFont bold = font_normal;
  bold.setPointSize(11);
  bold.setBold(true);
  QFont normal = bold;
  normal.setBold(false);
  actionBT->setFont(ref == "bt_vel" ? bold : normal);
  actionGGA->setFont(ref == "gga_vel" ? bold : normal);
  actionVTG->setFont(ref == "vtg_vel" ? bold : normal);
}

void Dulo::update_toolbar_composite_tracks() {
  if (!meas || checked_transects_idx.empty()) return;
  const TransectData& t = meas->transects[static_cast<std::size_t>(checked_transects_idx[0])];
  QFont bold = font_normal;
  bold.setPointSize(11);
  bold.setBold(true);
  QFont normal = bold;
  normal.setBold(false);
  // Any composite value other than "On" shows OFF in bold.
  const bool on = t.boat_vel.composite == "On";
  actionON->setFont(on ? bold : normal);
  actionOFF->setFont(on ? normal : bold);
}

// ---------------------------------------------------------------------------------------------
// Plot navigation

void Dulo::home() {
  // Entries may be null and are skipped.
  for (NavigationController* t : toolbars)
    if (t) t->home();
}

// Zoom and pan exclude each other and the data cursor: the mode of the action just triggered is
// set on every plot from its checked state, the other modes end.
void Dulo::set_navigation_mode(bool zoom_on, bool pan_on) {
  actionZoom->setChecked(zoom_on);
  actionPan->setChecked(pan_on);
  for (NavigationController* t : toolbars)
    if (t) {
      t->set_zoom(zoom_on);
      t->set_pan(pan_on);
    }
}

void Dulo::zoom() {
  // Turning zoom on forces pan off. The data cursor is then unchecked and data_cursor() runs to
  // drop its hover connections.
  set_navigation_mode(actionZoom->isChecked(), false);
  actionData_Cursor->setChecked(false);
  data_cursor();
}

void Dulo::pan() {
  set_navigation_mode(false, actionPan->isChecked());
  actionData_Cursor->setChecked(false);
  data_cursor();
}

void Dulo::data_cursor() {
  if (actionData_Cursor->isChecked()) {
    // Zoom and pan would take the clicks the read-out needs.
    if (actionPan->isChecked() || actionZoom->isChecked()) set_navigation_mode(false, false);
    // Every plot widget reports the value under the mouse while the cursor mode is checked.
    for (PlotWidget* f : figs)
      if (f) f->set_hover_connection(true);
  } else {
    for (PlotWidget* f : figs)
      if (f) f->set_hover_connection(false);
  }
}

void Dulo::clear_zphd() {
  // Unchecks the cursor and ends all modes regardless of their current state.
  actionData_Cursor->setChecked(false);
  for (PlotWidget* f : figs)
    if (f) f->set_hover_connection(false);
  set_navigation_mode(false, false);
}

// ---------------------------------------------------------------------------------------------
// Keyboard

void Dulo::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Only Up and Down are handled, and only with a loaded measurement and enabled tabs; every other
  // key goes to the base class.
  if ((key != Qt::Key_Up && key != Qt::Key_Down) || !meas || !tab_all->isEnabled()) {
    QMainWindow::keyPressEvent(event);
    return;
  }
  const int tab = tab_all->currentIndex();
  if (tab == 1) return;
  if (tab == 4) {
    const int n = static_cast<int>(meas->mb_tests.size());
    if (n == 0) return;
    // Wraps around: with 3 tests, Up from row 0 gives (0 - 1 + 3) % 3 = 2, and Down from row 2
    // gives 0.
    mb_row = key == Qt::Key_Up ? (mb_row - 1 + n) % n : (mb_row + 1) % n;
    return;  // the moving-bed tab shows the test when it is built
  }
  const int n = static_cast<int>(checked_transects_idx.size());
  if (n == 0) return;
  // The same wrap over the checked transects, e.g. Down from the last of 4 rows returns to row 0.
  transect_row = key == Qt::Key_Up ? (transect_row - 1 + n) % n : (transect_row + 1) % n;
  // Marks the main tab stale, so returning to it rebuilds it through update_main.
  change = true;
  if (tab == 0) {
    // Passed one more than the row, e.g. row 0 gives 1.
    select_transect(transect_row + 1, 0);
  } else if (tab != 3 && tab != 9 && tab != 11) {
    show_other_tab(tab);
  }
}

// ---------------------------------------------------------------------------------------------
// Numeric input

std::optional<double> Dulo::check_numeric_input(QLineEdit* edit) {
  // Blocks the edit's signals, so the clear() below does not run handlers connected to the edit.
  const QSignalBlocker block(edit);
  const QString text = edit->text();
  // Empty text gives nullopt silently; text that parse_finite rejects also gives nullopt, but the
  // edit is cleared and an error shown.
  if (text.isEmpty()) return std::nullopt;
  const std::optional<double> v = parse_finite(text);
  if (!v) {
    edit->clear();
    prompts().message(this, QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("Error"),
                      QStringLiteral("You have entered non-numeric text. Enter a numeric value."),
                      QMessageBox::Ok, QMessageBox::Ok);
  }
  return v;
}

// ---------------------------------------------------------------------------------------------
// Closing

void Dulo::closeEvent(QCloseEvent* event) {
  // Asks every time, whether or not the data were saved; Cancel is the default button.
  const auto answer = prompts().message(
      this, QMessageBox::Warning, QStringLiteral("Close"),
      QStringLiteral("If you haven't saved your data, changes will be lost. \n Are you sure you "
                     "want to Close? "),
      QString(), QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer == QMessageBox::Yes) {
    // A running load is cancelled before the window accepts the close.
    if (loader_) loader_->cancel();
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace dulo::gui
