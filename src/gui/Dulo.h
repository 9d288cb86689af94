#pragma once
// Dulo's window: a tool bar over twelve tabs that show one measurement. The window owns the
// measurement, the choice of transects that count, the display units and the user's lasting
// preferences; every number it shows comes from the measurement, which it changes only through
// the measurement's own operations.

#include "ui_MainWindow.h"

#include "dulo/io/StickySettings.h"
#include "dulo/measurement/Measurement.h"
#include "dulo/numeric/common_functions.h"

#include <QFont>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace dulo::gui {

class PlotCanvas;
class PlotWidget;
class NavigationController;
class Shiptrack;
class WTContour;
class ExtrapPlot;
class DischargeTS;
class MeasurementLoader;

class Dulo : public QMainWindow, public Ui_MainWindow {
  Q_OBJECT

 public:
  explicit Dulo(QWidget* parent = nullptr);
  ~Dulo() override;

  // --- The window's state, shared with the tabs ---
  QString Dulo_version;
  QString settingsFile = QStringLiteral("Dulo_Settings");
  std::unique_ptr<StickySettings> sticky_settings;
  Units units;
  bool save_all = true;
  bool save_stylesheet = false;
  std::unique_ptr<Measurement> meas;
  std::vector<Index> checked_transects_idx;
  bool h_external_valid = false;
  int transect_row = 0;
  int current_tab = 0;
  bool change = false;
  std::map<QString, QString> tab_settings;
  std::vector<PlotWidget*> figs;
  std::vector<PlotCanvas*> canvases;
  std::vector<NavigationController*> toolbars;
  QFont font_bold;
  QFont font_normal;
  QIcon icon_caution, icon_warning, icon_good, icon_allChecked, icon_unChecked;
  int mb_row = 0;
  int mb_row_selected = 0;
  bool main_initialized = false;

  // The main tab's plot slots: canvas and navigation made once, the plot anew on every draw.
  PlotCanvas* main_shiptrack_canvas = nullptr;
  NavigationController* main_shiptrack_toolbar = nullptr;
  std::unique_ptr<Shiptrack> main_shiptrack_fig;
  PlotCanvas* main_wt_contour_canvas = nullptr;
  NavigationController* main_wt_contour_toolbar = nullptr;
  std::unique_ptr<WTContour> main_wt_contour_fig;
  PlotCanvas* main_extrap_canvas = nullptr;
  NavigationController* main_extrap_toolbar = nullptr;
  std::unique_ptr<ExtrapPlot> main_extrap_fig;
  PlotCanvas* main_discharge_canvas = nullptr;
  NavigationController* main_discharge_toolbar = nullptr;
  std::unique_ptr<DischargeTS> main_discharge_fig;

  // --- Opening ---
  // Loads a measurement off the window's thread: `kind` "TRDI" (the MMT file), "SonTek",
  // "Nortek" (the exports) or "Dulo" (a saved file, whose version is compared first).
  // A load still running is called off and waited for first. On success the new measurement
  // replaces the old one; on failure the error box names the problem and the old one stays.
  void open_measurement(const QString& kind, const QStringList& files, bool checked = false);
  // The kind of measurement that files given on the command line make, "" with an error text.
  static QString kind_of_files(const QStringList& files, QString* error);
  bool loading() const;
  // Waits, handling events, until the running load has finished and been taken in.
  void wait_for_load();

  // --- Services to the tabs ---
  void tab_manager(int tab_idx = -1, const std::vector<QComp>* old_discharge = nullptr);
  void update_comments(int tab_idx = -1);
  void update_tab_icons();
  void set_icon(const std::string& key, const std::string& status);
  void set_tab_icon(const QString& tab, const std::string& status, QTabWidget* tab_base = nullptr);
  void set_tab_color();
  void clear_zphd();
  std::optional<double> check_numeric_input(QLineEdit* edit);
  void config_gui();
  void update_toolbar_trans_select();
  void update_toolbar_nav_ref();
  void update_toolbar_composite_tracks();

  // --- Main tab ---
  void update_main();
  void select_transect(int row, int column);
  void settings_table_row_adjust(int row, int column);
  void update_site_name();
  void update_site_number();
  void recompute_uncertainty(QTableWidgetItem* item);
  void messages_tab();
  void comments_tab();
  void refocus();
  void main_summary_table();
  void main_details_table();
  void main_premeasurement_table();
  void main_settings_table();
  void main_adcp_table();
  void uncertainty_table();
  void qa_table();
  void contour_shiptrack(Index transect_idx);
  void main_shiptrack(Index transect_idx);
  void main_wt_contour(Index transect_idx);
  void main_extrap_plot();
  void discharge_plot();
  void clear_main_plots();

  // The settings checks behind the blue "Custom" titles.
  void check_bt_settings();
  void check_gps_settings();
  void check_wt_settings();
  void check_depth_settings();
  void check_extrap_settings();
  void check_tempsal_settings();

 public slots:
  void select_measurement();
  void save_measurement();
  void add_comment();
  void select_q_transects();
  void set_ref_bt();
  void set_ref_gga();
  void set_ref_vtg();
  void comp_tracks_on();
  void comp_tracks_off();
  void dulo_options();
  void home();
  void zoom();
  void pan();
  void data_cursor();
  void plot_google_earth();
  void help();

 signals:
  // A load was taken in (true) or failed or was called off (false).
  void load_finished(bool ok);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void load_done();
  void set_nav_ref(const char* reference);
  void set_navigation_mode(bool zoom_on, bool pan_on);
  void set_comp_tracks(const char* setting);
  void show_other_tab(int tab_idx);
  void other_tab_comments_messages(int tab_idx);
  QTabWidget* sub_tabs_of(int tab_idx) const;
  std::vector<QComp> discharge_copy() const;
  Index displayed_transect() const;
  void custom_header(QTableWidget* table, int row, int column, int row_span, int column_span,
                     const QString& text);
  void make_slot(QWidget* placeholder, double width, double height, PlotCanvas*& canvas,
                 NavigationController*& toolbar);
  void point_at_main_plots();

  // The measurement's properties, computed once per rebuild of the main tab.
  const Measurement::Properties& properties();
  std::optional<Measurement::Properties> properties_;
  bool rebuilding_main_ = false;

  std::unique_ptr<MeasurementLoader> loader_;
  QLabel* status_label_ = nullptr;
  QProgressBar* status_progress_ = nullptr;
  QPushButton* status_cancel_ = nullptr;
  QString title_before_load_;
};

}  // namespace dulo::gui
