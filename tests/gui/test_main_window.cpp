// The window's flows, headless: every box, chooser and dialog is answered by a scripted
// FakePrompts, and the user's settings live in a temporary folder.
#include "Dulo.h"

#include "FakePrompts.h"
#include "TestData.h"
#include "plots/NavigationController.h"
#include "plots/PlotWidget.h"
#include "tools/WrittenRiver.h"

#include "dulo/io/Meas2Matlab.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolBar>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using dulo::gui::Dulo;
using dulo::gui::testing::ScopedFakePrompts;

// Each test's own settings folder, so that no test reads another's or the user's settings.
class WindowTest : public ::testing::Test {
 protected:
  // Each test gets its own APPDATA. An invalid temporary folder stops the test before any window
  // reads settings.
  void SetUp() override {
    ASSERT_TRUE(settings_dir_.isValid());
    qputenv("APPDATA", settings_dir_.path().toLocal8Bit());
  }
  // TearDown removes APPDATA rather than putting back an earlier value.
  void TearDown() override { qunsetenv("APPDATA"); }

  // Opens through the window's own asynchronous road and waits for it.
  static void open(Dulo& w, const QString& kind, const QStringList& files) {
    // open_measurement only starts the load. wait_for_load blocks until it ends, so the checks
    // that follow see the finished result or the error.
    w.open_measurement(kind, files);
    w.wait_for_load();
  }
  // The bundled example is found through the compile-time DULO_EXAMPLES_DIR.
  static QString example() {
    return QString::fromStdString((fs::path(DULO_EXAMPLES_DIR) / "virtual_river" / "virtual_river.mmt").string());
  }
  // Files named here share the settings folder and are removed with the fixture.
  QString temp(const QString& name) const { return settings_dir_.filePath(name); }

  // Built before SetUp runs and removed when the fixture is destroyed after TearDown.
  QTemporaryDir settings_dir_;
};

// Finds the page by object name, takes its index in the tab widget, and reads that tab's text
// colour from the tab bar.
QColor title_colour(QTabWidget* tabs, const char* page) {
  return tabs->tabBar()->tabTextColor(tabs->indexOf(tabs->findChild<QWidget*>(page)));
}

// A window without a measurement keeps the tabs disabled. Only actions that need no data, such as
// open, help and plot navigation, are enabled.
TEST_F(WindowTest, StartsEmptyWithItsFrame) {
  ScopedFakePrompts prompts;
  Dulo w;
  EXPECT_EQ(QString("Dulo 4.16"), w.windowTitle());
  EXPECT_FALSE(w.tab_all->isEnabled());
  for (QAction* a : {w.actionOpen, w.actionHelp, w.actionHome, w.actionZoom, w.actionPan, w.actionData_Cursor})
    EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
  for (QAction* a : {w.actionSave, w.actionComment, w.actionCheck, w.actionBT, w.actionGGA, w.actionVTG,
                     w.actionON, w.actionOFF, w.actionOptions, w.actionGoogle_Earth})
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();

  // The order matters: later tests reach SysTest at index 1, BT at 5 and GPS at 6.
  const QStringList titles = {"Main", "SysTest", "Compass/P/R", "Temp/Sal", "MovBedTst", "BT",
                              "GPS", "Depth", "WT", "Extrap", "Edges", "EDI"};
  ASSERT_EQ(titles.size(), w.tab_all->count());
  for (int i = 0; i < titles.size(); ++i) EXPECT_EQ(titles[i], w.tab_all->tabText(i));
  EXPECT_EQ(QString("Calibration / Evaluation"), w.tab_compass_2->tabText(1));
  EXPECT_EQ(5, w.tab_summary->count());
  EXPECT_EQ(QString("Premeasurement"), w.tab_summary->tabText(2));

  // Tool bar: actions in order, separators where the layout puts them.
  QStringList order;
  // Separators become "|". Joining with "," and then collapsing ",|," and ",|" leaves "|" between
  // groups and commas inside them. For example, "Open,|,Save" becomes "Open|Save", and a final
  // "Help,|" becomes "Help|".
  for (QAction* a : w.toolBar->actions()) order << (a->isSeparator() ? "|" : a->text());
  EXPECT_EQ(QString("Open|Save|options|Comment|Check/Uncheck|Nav Reference:,BT,GGA,VTG|Comp Tracks:,ON,OFF|"
                    "Home,Zoom,Pan,Data Cursor|Google Earth|Help|"),
            order.join(",").replace(",|,", "|").replace(",|", "|"));
  // The tool bar cannot be hidden from its context menu.
  EXPECT_FALSE(w.toolBar->toggleViewAction()->isEnabled());
  EXPECT_FALSE(w.actionOpen->icon().isNull());

  // First start: the settings file holds the defaults.
  QFile f(temp("Dulo_Settings.json"));
  // Creating the window writes the settings file with its defaults, English units among them.
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray json = f.readAll();
  EXPECT_TRUE(json.contains("\"UnitsID\"") && json.contains("English")) << json.toStdString();
  EXPECT_TRUE(json.contains("\"StyleSheet\""));
  EXPECT_EQ("English", w.units.ID);
}

TEST_F(WindowTest, OpensTheBundledExampleAndFillsTheMainTab) {
  ScopedFakePrompts prompts;
  Dulo w;
  open(w, "TRDI", {example()});
  ASSERT_TRUE(w.meas);
  EXPECT_EQ(QString("Dulo 4.16: ") + example(), w.windowTitle());
  EXPECT_TRUE(w.tab_all->isEnabled());
  // After loading, the Main tab is current and change is false, because the tables were just
  // built.
  EXPECT_EQ(0, w.tab_all->currentIndex());
  EXPECT_FALSE(w.change);
  // The example's four transects are all checked.
  ASSERT_EQ(4u, w.checked_transects_idx.size());

  // Summary: the measurement row, then one row per checked transect, in display units.
  QTableWidget* s = w.main_table_summary;
  // The measurement row plus one row per checked transect: 1 + 4 = 5.
  ASSERT_EQ(5, s->rowCount());
  EXPECT_EQ(QString("Measurement"), s->item(0, 0)->text());
  EXPECT_EQ(QString("virtual_0"), s->item(1, 0)->text());
  EXPECT_EQ(QString("Total Q (ft3/s)"), s->horizontalHeaderItem(5)->text());
  EXPECT_EQ(QString("Duration(sec)"), s->horizontalHeaderItem(4)->text());
  // The measurement row's start is the first transect's start, and its end (column 3) is the last
  // transect's end.
  EXPECT_EQ(s->item(1, 1)->text(), s->item(0, 1)->text());  // start of the first transect
  EXPECT_EQ(s->item(4, 3)->text(), s->item(0, 3)->text());  // end of the last
  // Discharge is kept in SI. units.Q turns it into display units, and 0.006 allows for the table's
  // two-decimal rounding.
  const double q0 = w.meas->discharge[0].total * w.units.Q;
  EXPECT_NEAR(q0, s->item(1, 5)->text().toDouble(), 0.006);
  // Row 1 is bold because transect_row 0 is shown, and summary rows are offset by one.
  EXPECT_TRUE(s->item(1, 0)->font().bold());   // the displayed transect
  EXPECT_FALSE(s->item(2, 0)->font().bold());
  // Only ItemIsEnabled is set, so summary cells can be neither selected nor edited.
  EXPECT_EQ(Qt::ItemIsEnabled, s->item(1, 5)->flags());

  EXPECT_EQ(5, w.main_table_details->rowCount());
  EXPECT_EQ(QString("Average"), w.main_table_details->item(0, 0)->text());
  EXPECT_EQ(QString("ADCP Test: "), w.table_premeas->item(0, 0)->text());
  // Three header rows, then one per transect, so the first transect is on row 3.
  EXPECT_EQ(7, w.table_settings->rowCount());  // three header rows
  EXPECT_EQ(QString("virtual_0"), w.table_settings->item(3, 0)->text());
  EXPECT_EQ(QString("TRDI"), w.table_adcp->item(0, 3)->text());
  EXPECT_EQ(7, w.table_uncertainty->rowCount());
  EXPECT_EQ(QString("Estimated 95%"), w.table_uncertainty->item(6, 0)->text());
  EXPECT_EQ(3, w.table_qa->rowCount());
  // Messages end with one empty row.
  EXPECT_EQ(QString(), w.main_message_table->item(w.main_message_table->rowCount() - 1, 1)->text());
  // The four plots exist and the navigation acts on them.
  EXPECT_EQ(4u, w.canvases.size());
  // One toolbar per canvas; the zoom and pan test relies on these four.
  EXPECT_EQ(4u, w.toolbars.size());
  prompts->expect_all_used();
}

// One window opens three makers in turn, and each open replaces the measurement before it.
TEST_F(WindowTest, OpensRealMeasurementsOfEachMaker) {
  DULO_SHARED_FILE(mmt, "trdi/winriver02/winriver02.mmt");
  DULO_SHARED_FILE(caputh, "sontek/caputh/Abfluss_v.mat");
  ScopedFakePrompts prompts;
  Dulo w;
  open(w, "TRDI", {QString::fromStdString(mmt.string())});
  ASSERT_TRUE(w.meas);
  EXPECT_EQ("TRDI", w.meas->source);
  EXPECT_GT(w.main_table_summary->rowCount(), 1);

  open(w, "SonTek", {QString::fromStdString(caputh.string())});
  ASSERT_TRUE(w.meas);
  EXPECT_EQ("SonTek", w.meas->source);
  EXPECT_EQ(QString("Variable"), w.table_adcp->item(2, 1)->text());
  // Again the measurement row plus one row per checked transect.
  EXPECT_EQ(static_cast<int>(w.checked_transects_idx.size()) + 1, w.main_table_summary->rowCount());

  // A generated Nortek export, through the command line's classification.
  nlohmann::json scenario = {{"format", "Nortek"}, {"transects", 2}, {"width_m", 30}, {"gps", true}};
  // Writes a generated Nortek measurement with GPS. Its transect files are then classified the way
  // the command line does it.
  const dulo::test::WrittenRiver river(scenario, "gui_nortek", 7);
  QStringList files;
  for (const std::string& f : river.transect_files()) files << QString::fromStdString(f);
  QString error;
  // kind_of_files reports a failure through the error pointer, which is printed if the kind is
  // wrong.
  ASSERT_EQ(QString("Nortek"), Dulo::kind_of_files(files, &error)) << error.toStdString();
  open(w, "Nortek", files);
  ASSERT_TRUE(w.meas);
  EXPECT_EQ("Nortek", w.meas->transects[0].adcp.manufacturer);
  // Tab 6 is GPS. It is enabled because the generated data has GGA.
  EXPECT_TRUE(w.tab_all->isTabEnabled(6));  // it has GGA
  prompts->expect_all_used();
}

// The damaged file makes the load fail. The old Measurement object, title, tabs and summary rows
// must all survive untouched.
TEST_F(WindowTest, AFailingOpenKeepsThePreviousMeasurement) {
  ScopedFakePrompts prompts;
  Dulo w;
  open(w, "TRDI", {example()});
  ASSERT_TRUE(w.meas);
  const dulo::Measurement* before = w.meas.get();
  const QString title = w.windowTitle();

  const QString damaged = temp("damaged.mmt");
  {
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the open.
    std::ofstream(damaged.toStdString()) << "<?xml version=\"1.0\"?><WinRiver><Project";
  }
  prompts->answers.push_back(QMessageBox::Ok);
  open(w, "TRDI", {damaged});
  ASSERT_EQ(1u, prompts->shown.size());
  EXPECT_EQ(QString("Error"), prompts->shown[0].title);
  EXPECT_EQ(QMessageBox::Critical, prompts->shown[0].icon);
  EXPECT_TRUE(prompts->shown[0].informative.contains("damaged.mmt")) << prompts->shown[0].informative.toStdString();
  // Comparing pointers proves the same object was kept, not a reloaded copy.
  EXPECT_EQ(before, w.meas.get());
  EXPECT_EQ(title, w.windowTitle());
  EXPECT_TRUE(w.tab_all->isEnabled());
  EXPECT_EQ(5, w.main_table_summary->rowCount());
  prompts->expect_all_used();
}

// The first open is not waited for. While it runs, loading() is true and the tabs are disabled.
// The second open replaces it, and only one measurement of four transects results.
TEST_F(WindowTest, ASecondOpenCallsTheFirstOff) {
  ScopedFakePrompts prompts;
  Dulo w;
  w.open_measurement("TRDI", {example()});
  EXPECT_TRUE(w.loading());
  EXPECT_FALSE(w.tab_all->isEnabled());  // nothing to act on while loading
  open(w, "TRDI", {example()});
  EXPECT_FALSE(w.loading());
  ASSERT_TRUE(w.meas);
  EXPECT_EQ(4u, w.meas->transects.size());
  prompts->expect_all_used();
}

// The scripted answers are the chooser's file name and then Ok for the success box. Saving adds a
// comment with the time and user from the scripted prompts and the displayed discharge, then
// writes the .mat and the .xml side by side.
TEST_F(WindowTest, SavesWithACommentAndReopensAsSaved) {
  ScopedFakePrompts prompts;
  Dulo w;
  open(w, "TRDI", {example()});
  ASSERT_TRUE(w.meas);
  const QString name = temp("site_Dulo.mat");
  prompts->save_answers.push_back(name);
  prompts->answers.push_back(QMessageBox::Ok);  // "have been saved"
  w.save_measurement();
  ASSERT_EQ(2u, prompts->shown.size());
  EXPECT_EQ(QString("Save File"), prompts->shown[0].title);
  // The proposal ends with the version part of "Dulo 4.16", as proposed_save_name builds it.
  EXPECT_TRUE(prompts->last_save_proposal.endsWith("_416_Dulo.mat")) << prompts->last_save_proposal.toStdString();
  EXPECT_EQ(QString("Save"), prompts->shown[1].title);
  EXPECT_EQ(QString("Files (*_Dulo.mat and *_Dulo.xml) have been saved."), prompts->shown[1].text);
  ASSERT_FALSE(w.meas->comments.empty());
  const std::string comment = w.meas->comments.back();
  EXPECT_EQ(0u, comment.find("[2026-12-17 09:05:07, hydro]: File Saved Q = ")) << comment;
  EXPECT_NE(std::string::npos, comment.find(" ft3/s (Uncertainty: ")) << comment;
  EXPECT_TRUE(w.display_comments->toPlainText().contains("File Saved"));
  EXPECT_TRUE(QFile::exists(name));
  EXPECT_TRUE(QFile::exists(temp("site_Dulo.xml")));

  // Reopened with the same version: shown as saved, no question, the comment is there.
  open(w, "Dulo", {name});
  ASSERT_TRUE(w.meas);
  EXPECT_EQ("Dulo", w.meas->source);
  EXPECT_EQ(comment, w.meas->comments.back());
  prompts->expect_all_used();
}

// Saving into a folder that does not exist shows an error box after the chooser, and no "File
// Saved" comment is added.
TEST_F(WindowTest, AFailedSaveSaysSoAndRecordsNoSave) {
  ScopedFakePrompts prompts;
  Dulo w;
  open(w, "TRDI", {example()});
  ASSERT_TRUE(w.meas);
  const std::size_t comments = w.meas->comments.size();
  prompts->save_answers.push_back(temp("no/such/folder/x_Dulo.mat"));
  prompts->answers.push_back(QMessageBox::Ok);  // the error box, and no success box
  w.save_measurement();
  ASSERT_EQ(2u, prompts->shown.size());
  EXPECT_EQ(QString("Error"), prompts->shown[1].title);
  EXPECT_EQ(comments, w.meas->comments.size());
  prompts->expect_all_used();
}

// The file claims an older version, so each open asks whether to reprocess. No shows the totals as
// saved; Yes recomputes them.
TEST_F(WindowTest, ASavedFileOfAnotherVersionOffersReprocessing) {
  ScopedFakePrompts prompts;
  Dulo w;
  open(w, "TRDI", {example()});
  const QString name = temp("old_Dulo.mat");
  // A total no processing gives: kept when the file is shown as saved, gone when reprocessed.
  const double computed = w.meas->discharge[0].total;
  // The total is changed before saving so that reprocessing shows: it returns to the computed
  // value, while No keeps 12345.
  w.meas->discharge[0].total = 12345.0;
  dulo::Meas2Matlab::save_matlab_file(*w.meas, name.toStdString(), "Dulo 4.10");
  // Both rounds load the same unchanged file, so the answer alone decides the result.
  for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    prompts->answers.push_back(answer);
    open(w, "Dulo", {name});
    ASSERT_FALSE(prompts->shown.empty());
    EXPECT_EQ(QString("Reprocess"), prompts->shown.back().title);
    EXPECT_TRUE(prompts->shown.back().text.startsWith(
        "Dulo has been updated (version Dulo 4.16) since this file was saved (version Dulo 4.10). "));
    ASSERT_TRUE(w.meas);
    if (answer == QMessageBox::Yes)
      EXPECT_NEAR(computed, w.meas->discharge[0].total, 1e-9 * std::abs(computed));
    else
      EXPECT_EQ(12345.0, w.meas->discharge[0].total);
  }
  prompts->expect_all_used();
}

// Up from the first transect wraps to the last, and down from the last wraps to the first. The
// shown transect is bold in the summary at transect_row + 1 and in the settings table at
// transect_row + 3.
TEST_F(WindowTest, ArrowKeysWalkThroughTheTransectsAndWrap) {
  ScopedFakePrompts prompts;
  Dulo w;
  // Without a measurement the keys do nothing.
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(&w, &up);
  // Without a measurement, the key leaves transect_row at 0.
  EXPECT_EQ(0, w.transect_row);

  open(w, "TRDI", {example()});
  QApplication::sendEvent(&w, &up);
  EXPECT_EQ(3, w.transect_row);  // from the first to the last
  EXPECT_TRUE(w.main_table_summary->item(4, 0)->font().bold());
  EXPECT_FALSE(w.main_table_summary->item(1, 0)->font().bold());
  EXPECT_TRUE(w.table_settings->item(6, 0)->font().bold());
  QApplication::sendEvent(&w, &down);
  EXPECT_EQ(0, w.transect_row);  // from the last to the first
  QApplication::sendEvent(&w, &down);
  EXPECT_EQ(1, w.transect_row);
  // A click outside the name column or on a header row selects nothing.
  w.select_transect(3, 2);
  w.settings_table_row_adjust(1, 0);
  EXPECT_EQ(1, w.transect_row);
  w.settings_table_row_adjust(5, 0);
  EXPECT_EQ(2, w.transect_row);
  prompts->expect_all_used();
}

// good is green, caution orange and warning red, each with an icon. inactive and unknown statuses
// are grey with no icon. The Tab index 1 is SysTest.
TEST_F(WindowTest, TabIconsAndTitleColoursFollowTheStatus) {
  ScopedFakePrompts prompts;
  Dulo w;
  open(w, "TRDI", {example()});
  struct Case {
    const char* status;
    QColor colour;
    bool icon;
  };
  for (const Case& c : {Case{"good", QColor(0, 153, 0), true}, Case{"caution", QColor(230, 138, 0), true},
                        Case{"warning", QColor(255, 77, 77), true}, Case{"inactive", QColor(140, 140, 140), false},
                        Case{"default", QColor(140, 140, 140), false}}) {
    w.set_icon("system_tst", c.status);
    EXPECT_EQ(c.colour, title_colour(w.tab_all, "tab_systest")) << c.status;
    EXPECT_EQ(c.icon, !w.tab_all->tabIcon(1).isNull()) << c.status;
  }
  EXPECT_EQ(QSize(15, 15), w.tab_all->iconSize());

  // The GPS tab combines its two sources: a warning on either wins.
  struct Gps {
    const char* gga;
    const char* vtg;
    QColor colour;
  };
  for (const Gps& g : {Gps{"caution", "warning", QColor(255, 77, 77)}, Gps{"warning", "good", QColor(255, 77, 77)},
                       Gps{"caution", "good", QColor(230, 138, 0)}, Gps{"inactive", "inactive", QColor(140, 140, 140)},
                       Gps{"inactive", "good", QColor(0, 153, 0)}}) {
    w.meas->qa->gga_vel.status = g.gga;
    w.meas->qa->vtg_vel.status = g.vtg;
    w.set_icon("gga_vel", g.gga);
    EXPECT_EQ(g.colour, title_colour(w.tab_all, "tab_gps")) << g.gga << "/" << g.vtg;
  }
  // The user check lights the pre-measurement page of the summary tabs.
  w.set_icon("user", "warning");
  EXPECT_EQ(QColor(255, 77, 77), title_colour(w.tab_summary, "tab_summary_premeasurement"));

  // Settings other than the defaults turn the title blue, the icon stays.
  dulo::Settings s = w.meas->current_settings();
  s["BTbeamFilter"] = 4.0;
  w.meas->apply_settings(s);
  w.set_icon("bt_vel", "good");
  w.set_tab_color();
  EXPECT_EQ(QColor(0, 0, 255), title_colour(w.tab_all, "tab_bt"));
  EXPECT_FALSE(w.tab_all->tabIcon(5).isNull());
  s["BTbeamFilter"] = w.meas->dulo_default_settings().at("BTbeamFilter");
  w.meas->apply_settings(s);
  w.update_tab_icons();
  EXPECT_NE(QColor(0, 0, 255), title_colour(w.tab_all, "tab_bt"));
}

// A generated TRDI measurement without GPS disables the GPS tab and every GPS-related action, and
// makes BT the bold reference. The example, which has GPS, re-enables them with composite tracks
// OFF.
TEST_F(WindowTest, ConfigurationFollowsTheData) {
  ScopedFakePrompts prompts;
  Dulo w;
  nlohmann::json scenario = {{"format", "TRDI"}, {"transects", 2}, {"width_m", 30}, {"gps", false}};
  const dulo::test::WrittenRiver river(scenario, "gui_nogps", 3);
  open(w, "TRDI", {QString::fromStdString(river.mmt())});
  ASSERT_TRUE(w.meas);
  EXPECT_FALSE(w.tab_all->isTabEnabled(6));
  for (QAction* a : {w.actionGGA, w.actionVTG, w.actionON, w.actionOFF, w.actionGoogle_Earth})
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
  EXPECT_TRUE(w.actionBT->font().bold());

  open(w, "TRDI", {example()});  // with GPS
  EXPECT_TRUE(w.tab_all->isTabEnabled(6));
  EXPECT_TRUE(w.actionGoogle_Earth->isEnabled());
  EXPECT_TRUE(w.actionOFF->font().bold());

  // Navigation reference: the chosen one is bold and the discharge follows it.
  w.set_ref_gga();
  EXPECT_EQ("gga_vel", w.meas->transects[0].boat_vel.selected);
  EXPECT_TRUE(w.actionGGA->font().bold());
  EXPECT_FALSE(w.actionBT->font().bold());
  // The main tab was current: rebuilt at once with the new discharges.
  EXPECT_FALSE(w.change);
  EXPECT_NEAR(w.meas->discharge[0].total * w.units.Q, w.main_table_summary->item(1, 5)->text().toDouble(), 0.006);
  // From another tab the main tab is rebuilt when it is entered again.
  w.tab_all->setCurrentIndex(5);
  w.set_ref_bt();
  EXPECT_TRUE(w.change);
  w.tab_all->setCurrentIndex(0);
  EXPECT_FALSE(w.change);
  EXPECT_TRUE(w.actionBT->font().bold());
  const QString bt = w.display_bt_overview->toPlainText();
  EXPECT_TRUE(bt.contains("BTbeamFilter = ")) << bt.toStdString();
  // Automatic thresholds have no default value to differ from; numbers are shown for people.
  EXPECT_FALSE(bt.contains("[nan]")) << bt.toStdString();
  EXPECT_FALSE(bt.contains("00000000")) << bt.toStdString();
  prompts->expect_all_used();
}

// Each dialogs entry runs in place of exec: it gets the dialog, clicks the named button, and
// returns the result. Unchecking everything empties the summary and disables the tabs, but
// actionCheck stays enabled so transects can be checked again.
TEST_F(WindowTest, UncheckingEveryTransectDisablesTheTabs) {
  ScopedFakePrompts prompts;
  Dulo w;
  open(w, "TRDI", {example()});
  prompts->dialogs.push_back([](QDialog& d) {
    for (QPushButton* b : d.findChildren<QPushButton*>())
      if (b->text() == "Uncheck All") b->click();
    return QDialog::Accepted;
  });
  w.select_q_transects();
  EXPECT_TRUE(w.checked_transects_idx.empty());
  EXPECT_FALSE(w.tab_all->isEnabled());
  EXPECT_TRUE(w.actionCheck->isEnabled());
  EXPECT_EQ(0, w.main_table_summary->rowCount());

  // Check All, then Cancel: nothing changes.
  prompts->dialogs.push_back([](QDialog& d) {
    for (QPushButton* b : d.findChildren<QPushButton*>())
      if (b->text() == "Check All") b->click();
    return QDialog::Rejected;
  });
  w.select_q_transects();
  EXPECT_TRUE(w.checked_transects_idx.empty());
  prompts->expect_all_used();
}

// Editing the cell runs the table's change handler during setText. The cell is reformatted to
// "%8.1f", the edge uncertainty override is stored, and the user total in row 6 is recomputed.
TEST_F(WindowTest, UserUncertaintyOverridesTheAutomaticValue) {
  ScopedFakePrompts prompts;
  Dulo w;
  open(w, "TRDI", {example()});
  QTableWidget* t = w.table_uncertainty;
  t->item(2, 2)->setText("5");
  EXPECT_EQ(QString("     5.0"), t->item(2, 2)->text());
  ASSERT_TRUE(w.meas->uncertainty->edges_95_user);
  EXPECT_EQ(5.0, *w.meas->uncertainty->edges_95_user);
  EXPECT_EQ(QString::asprintf("%8.1f", w.meas->uncertainty->total_95_user), t->item(6, 2)->text());
  EXPECT_EQ(QString(), t->item(0, 2)->text());

  // Text that is no number: said so, the cell and the override cleared.
  prompts->answers.push_back(QMessageBox::Ok);
  t->item(2, 2)->setText("five");
  EXPECT_EQ(QString(), t->item(2, 2)->text());
  EXPECT_FALSE(w.meas->uncertainty->edges_95_user);
  ASSERT_EQ(1u, prompts->shown.size());
  EXPECT_EQ(QString("You have entered non-numeric text. Enter a numeric value."), prompts->shown[0].informative);
  prompts->expect_all_used();
}

// Empty text gives no value and no message, but blank spaces count as an error. Surrounding
// spaces, signs and exponents are accepted. A comma, letters, nan, inf, an overflowing 1e999 and
// trailing units are refused with a message and the edit is cleared. An Ok is queued only for
// cases that expect a message.
TEST_F(WindowTest, NumericInputAcceptsOnlyFiniteNumbers) {
  ScopedFakePrompts prompts;
  Dulo w;
  struct Case {
    const char* text;
    std::optional<double> value;
    bool error;
  };
  for (const Case& c : {Case{"", std::nullopt, false}, Case{"   ", std::nullopt, true}, Case{"  1.25 ", 1.25, false}, Case{"-3e-2", -0.03, false},
                        Case{"+7", 7.0, false}, Case{"1,5", std::nullopt, true}, Case{"abc", std::nullopt, true},
                        Case{"nan", std::nullopt, true}, Case{"inf", std::nullopt, true},
                        Case{"1e999", std::nullopt, true}, Case{"2.5m", std::nullopt, true}}) {
    QLineEdit edit;
    edit.setText(c.text);
    int finished = 0;
    QObject::connect(&edit, &QLineEdit::editingFinished, [&finished] { ++finished; });
    if (c.error) prompts->answers.push_back(QMessageBox::Ok);
    const std::size_t shown = prompts->shown.size();
    EXPECT_EQ(c.value, w.check_numeric_input(&edit)) << c.text;
    EXPECT_EQ(c.error, prompts->shown.size() == shown + 1) << c.text;
    if (c.error) {
      EXPECT_EQ(QString(), edit.text()) << c.text;
    }
    // The check never emits editingFinished, so it cannot set off the edit's own handlers again.
    EXPECT_EQ(0, finished);
  }
  prompts->expect_all_used();
}

// The scripted comment dialog adds text after the prefix, which carries the current tab's name,
// Main.
TEST_F(WindowTest, CommentsOptionsAndClosing) {
  ScopedFakePrompts prompts;
  Dulo w;
  open(w, "TRDI", {example()});
  prompts->dialogs.push_back([](QDialog& d) {
    auto* edit = d.findChild<QPlainTextEdit*>("text_edit_comment");
    edit->setPlainText(edit->toPlainText() + "Gauge read 1.23 m");
    return QDialog::Accepted;
  });
  w.add_comment();
  EXPECT_EQ("[Main, 2026-12-17 09:05:07, hydro]:  Gauge read 1.23 m", w.meas->comments.back());
  EXPECT_TRUE(w.display_comments->toPlainText().contains("Gauge read"));

  // Options: SI units, stored for the next start; only the checked transects saved.
  prompts->dialogs.push_back([](QDialog& d) {
    d.findChild<QRadioButton*>("rb_si")->setChecked(true);
    d.findChild<QRadioButton*>("rb_checked")->setChecked(true);
    return QDialog::Accepted;
  });
  w.dulo_options();
  EXPECT_EQ("SI", w.units.ID);
  EXPECT_FALSE(w.save_all);
  EXPECT_EQ(QString("Total Q (m3/s)"), w.main_table_summary->horizontalHeaderItem(5)->text());
  {
    // A second window reads the stored units as SI but starts with save_all true, so only the
    // units are kept. The block destroys it before the close checks.
    Dulo again;
    EXPECT_EQ("SI", again.units.ID);
    EXPECT_TRUE(again.save_all);
  }

  // Closing asks; Cancel keeps the window.
  prompts->answers.push_back(QMessageBox::Cancel);
  QCloseEvent cancel;
  QApplication::sendEvent(&w, &cancel);
  EXPECT_FALSE(cancel.isAccepted());
  prompts->answers.push_back(QMessageBox::Yes);
  QCloseEvent yes;
  QApplication::sendEvent(&w, &yes);
  EXPECT_TRUE(yes.isAccepted());
  EXPECT_EQ(QString("Close"), prompts->shown.back().title);
  prompts->expect_all_used();
}

// Emptying the station name and rerunning user_qa raises the sta_name flag, and the label turns
// yellow. setText does not emit editingFinished, so it is emitted here to store the name, clear
// the flag and turn the label white.
TEST_F(WindowTest, SiteNameEditClearsItsFlagAndReassesses) {
  ScopedFakePrompts prompts;
  Dulo w;
  open(w, "TRDI", {example()});
  w.meas->station_name.clear();
  w.meas->qa->user_qa(*w.meas);
  w.main_premeasurement_table();
  ASSERT_TRUE(w.meas->qa->user.sta_name);
  EXPECT_TRUE(w.label_site_name->styleSheet().contains("#ffcc00"));
  w.ed_site_name->setText("Havel at Caputh");
  emit w.ed_site_name->editingFinished();
  EXPECT_EQ("Havel at Caputh", w.meas->station_name);
  EXPECT_FALSE(w.meas->qa->user.sta_name);
  EXPECT_TRUE(w.label_site_name->styleSheet().contains("white"));
}

}  // namespace

namespace {

// Through the chooser, a single mmt brings the checked-transects question, answered No, so all
// four transects load.
TEST_F(WindowTest, OpenThroughTheChooserAskingAndRefusing) {
  ScopedFakePrompts prompts;
  Dulo w;
  // One MMT file: the question about checked transects, answered No (all transects).
  prompts->open_answers.push_back({example()});
  prompts->answers.push_back(QMessageBox::No);
  w.select_measurement();
  w.wait_for_load();
  ASSERT_TRUE(w.meas);
  EXPECT_EQ(QString("Checked Transects?"), prompts->shown[1].title);
  EXPECT_EQ(4u, w.meas->transects.size());
  const dulo::Measurement* before = w.meas.get();

  // A mixed choice is refused before anything loads, whatever the order of the names.
  prompts->open_answers.push_back({temp("a.mat"), example()});
  prompts->answers.push_back(QMessageBox::Ok);
  w.select_measurement();
  EXPECT_FALSE(w.loading());
  EXPECT_EQ(QString("Selected files contain an mmt file. An mmt file must be loaded separately"),
            prompts->shown.back().informative);
  EXPECT_EQ(before, w.meas.get());

  // Cancelled chooser: nothing happens.
  prompts->open_answers.push_back({});
  w.select_measurement();
  EXPECT_EQ(before, w.meas.get());
  prompts->expect_all_used();
}

// choices picks an entry from the help list. Entry 0 opens the manual as a local file through the
// desktop, and entry 3 opens nothing.
TEST_F(WindowTest, HelpAndGoogleEarthOpenWithTheDesktop) {
  ScopedFakePrompts prompts;
  Dulo w;
  prompts->choices.push_back(0);  // "Users Manual"
  w.help();
  ASSERT_EQ(1u, prompts->opened.size());
  EXPECT_TRUE(prompts->opened[0].isLocalFile());
  EXPECT_TRUE(prompts->opened[0].toLocalFile().contains("/Help/Dulo_Users.")) << prompts->opened[0].toString().toStdString();
  prompts->choices.push_back(3);  // "Cancel"
  w.help();
  EXPECT_EQ(1u, prompts->opened.size());

  open(w, "TRDI", {example()});
  // Folder is set to the test folder, so the KML lands there, named from the scripted time. The
  // file holds four placemarks.
  w.sticky_settings->new_key("Folder", settings_dir_.path().toStdString());
  w.plot_google_earth();
  ASSERT_EQ(2u, prompts->opened.size());
  const QString kml = prompts->opened[1].toLocalFile();
  EXPECT_EQ(settings_dir_.filePath("20261217_090507_Dulo.kml"), kml);
  QFile f(kml);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(4, QString::fromUtf8(f.readAll()).count("<Placemark"));
  prompts->expect_all_used();
}

}  // namespace

namespace {

// With nothing drawn, the tool actions only change their own state. After the open, each mode
// turns off the one before it on all four plots.
TEST_F(WindowTest, ZoomPanAndDataCursorExcludeEachOther) {
  ScopedFakePrompts prompts;
  Dulo w;
  // With nothing drawn yet the actions do no harm.
  w.actionZoom->trigger();
  w.actionHome->trigger();
  w.actionZoom->trigger();
  open(w, "TRDI", {example()});
  ASSERT_EQ(4u, w.toolbars.size());
  // Returns true only if the test holds for every toolbar index; with no toolbars it returns true.
  const auto all = [&w](auto on) {
    for (std::size_t k = 0; k < w.toolbars.size(); ++k)
      if (!on(k)) return false;
    return true;
  };
  w.actionZoom->trigger();
  EXPECT_TRUE(all([&](std::size_t k) { return w.toolbars[k]->zoom_on() && !w.toolbars[k]->pan_on(); }));
  w.actionPan->trigger();
  EXPECT_FALSE(w.actionZoom->isChecked());
  EXPECT_TRUE(all([&](std::size_t k) { return w.toolbars[k]->pan_on() && !w.toolbars[k]->zoom_on(); }));
  w.actionData_Cursor->trigger();
  EXPECT_FALSE(w.actionPan->isChecked());
  EXPECT_TRUE(all([&](std::size_t k) { return !w.toolbars[k]->pan_on() && w.figs[k]->hover_connected(); }));
  // Another transect ends every mode.
  w.select_transect(2, 0);
  EXPECT_FALSE(w.actionData_Cursor->isChecked());
  EXPECT_TRUE(all([&](std::size_t k) { return !w.figs[k]->hover_connected(); }));
}

}  // namespace
