// The window's dialogs: which files the open dialog accepts and what it makes of them, the save
// name it proposes, the comment prefix, the transect chooser, the rating it suggests, the
// salinity edit's validator and the speed-of-sound presets. Every prompt is scripted through
// FakePrompts, and the user's settings file is kept in a temporary folder.

#include "FakePrompts.h"
#include "TestData.h"

#include "dialogs/ChoiceDialogs.h"
#include "dialogs/Comment.h"
#include "dialogs/OpenMeasurementDialog.h"
#include "dialogs/Options.h"
#include "dialogs/Rating.h"
#include "dialogs/SaveMeasurementDialog.h"
#include "dialogs/Transects2Use.h"
#include "dialogs/ValueDialogs.h"

#include "dulo/io/Meas2Matlab.h"
#include "dulo/io/StickySettings.h"
#include "dulo/measurement/Measurement.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Texts in failure messages as text rather than bytes (internal to this file).
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace dulo::gui {
namespace {

using testing::ScopedFakePrompts;

// Turns a path into a QString through path::string(). The file names below are built this way, so
// the open dialog and classify_selection see the same text that QFile::exists checked.
QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Points the user's settings folder (APPDATA) at a temporary folder for the test's lifetime.
class SettingsSandbox {
 public:
  // dir_ is declared before had_ and old_, so it is built first and its folder exists before the
  // body points APPDATA at it. The old value is read before it is overwritten.
  SettingsSandbox() : had_(qEnvironmentVariableIsSet("APPDATA")), old_(qgetenv("APPDATA")) {
    qputenv("APPDATA", QFile::encodeName(dir_.path()));
  }
  // Puts back exactly what was there before. A variable that was set, even to an empty value, gets
  // its old value back, and one that was unset is removed again. dir_ is destroyed after this body
  // runs, so APPDATA never points at a folder that is already gone.
  ~SettingsSandbox() {
    if (had_)
      qputenv("APPDATA", old_);
    else
      qunsetenv("APPDATA");
  }
  // Lets tests check that files such as Dulo_Settings.json end up inside the sandbox.
  QString path() const { return dir_.path(); }
  // Makes a new StickySettings on every call. The value returned is therefore whatever another
  // instance has kept in the sandboxed settings, not something cached by this helper.
  QString settings_value(const std::string& key) const {
    dulo::StickySettings s;
    return QString::fromStdString(dulo::to_text(s.get(key)));
  }

 private:
  QTemporaryDir dir_;
  // Tells an unset APPDATA apart from one set to an empty value, which qgetenv alone cannot do.
  bool had_;
  // The earlier APPDATA value. It is read back only when had_ is true.
  QByteArray old_;
};

// The measurement files the open dialog is tried with: WinRiver II's and RiverSurveyor Live's
// real files, a small Nortek export, a measurement saved by Dulo under a name that does not say
// so, damaged files, and copies with upper-case extensions.
class MeasurementFiles {
 public:
  // Built once, on first use, and then shared by every test in the process; C++11 makes this first
  // construction thread-safe. The saved Dulo file and the upper-case copies are written only once,
  // and tmp_ keeps them until the program exits.
  static const MeasurementFiles& get() {
    static const MeasurementFiles files;
    return files;
  }
  // True only when all three shared instrument files exist. REQUIRE_MEASUREMENT_FILES skips a test
  // when it is false.
  bool real_files_present = false;
  // mmt_upper and sontek_upper stay empty when real_files_present is false.
  QString mmt, mmt_upper, sontek, sontek2, sontek_upper, nortek, dulo, truncated, not_mat;

 private:
  MeasurementFiles() {
    const auto shared = test::shared_data_dir();
    mmt = q(shared / "trdi/winriver02/winriver02.mmt");
    sontek = q(shared / "sontek/caputh/short.mat");
    sontek2 = q(shared / "sontek/caputh/20250117164416.mat");
    // Only the three shared files are checked here. The fixture files are used without any
    // existence check.
    real_files_present = QFile::exists(mmt) && QFile::exists(sontek) && QFile::exists(sontek2);
    nortek = q(test::fixture("mat/nortek_feet.mat"));
    truncated = q(test::fixture("mat/truncated.mat"));
    not_mat = q(test::fixture("mat/not_a_mat.mat"));

    // tmp_ is a member, so it is already built when the constructor body runs.
    const QDir dir(tmp_.path());
    // The name kept.mat lacks the _Dulo suffix, so the "saved measurement of any name" case can
    // only be recognised from the file's contents.
    dulo = dir.filePath("kept.mat");
    // Loads the small SonTek fixture and writes it back out with Meas2Matlab, which gives a
    // Dulo-saved file to classify.
    const dulo::Measurement saved({test::fixture("mat/sontek_small.mat").string()}, "SonTek",
                                  "Dulo");
    dulo::Meas2Matlab::save_matlab_file(saved, dulo.toStdString());
    // The upper-case copies are made only from files that exist. The folder is new and empty, so
    // QFile::copy never meets an existing target.
    if (real_files_present) {
      mmt_upper = dir.filePath("WINRIVER02.MMT");
      sontek_upper = dir.filePath("SHORT.MAT");
      QFile::copy(mmt, mmt_upper);
      QFile::copy(sontek, sontek_upper);
    }
  }
  QTemporaryDir tmp_;
};

// Binds var to the shared file set and skips the test when the real files are absent. GTEST_SKIP
// returns from the test body, so the macro must be a statement in the body itself. It is the
// unbraced body of the if, and the trailing << appends the shared folder to the skip message.
#define REQUIRE_MEASUREMENT_FILES(var)                           \
  const MeasurementFiles& var = MeasurementFiles::get();         \
  if (!var.real_files_present)                                   \
  GTEST_SKIP() << "shared instrument files absent: " << test::shared_data_dir().string()

// These are the exact refusal texts. Tests match them with contains, so text around them in a
// longer message is allowed.
const QString kMmtError =
    "Selected files contain an mmt file. An mmt file must be loaded separately";
const QString kDuloError =
    "Selected files contain a Dulo file. A Dulo file must be opened separately";

// The cases show the rules. An empty selection gives no type and no error. When several exports
// are chosen, the first decides the type (Nortek before SonTek gives "Nortek"). An mmt anywhere
// among several files, upper-case or not, is refused. A Dulo file with any other file is refused.
// An unreadable file is named in the error even when a readable file follows it.
TEST(OpenMeasurementDialog, ClassifiesTheChosenFiles) {
  REQUIRE_MEASUREMENT_FILES(f);
  struct Case {
    const char* what;
    QStringList files;
    QString type;
    QString error;  // the error text, or a file name the error must name
  };
  const std::vector<Case> cases = {
      {"nothing chosen", {}, "", ""},
      {"WinRiver II file", {f.mmt}, "TRDI", ""},
      {"WinRiver II file, capitals", {f.mmt_upper}, "TRDI", ""},
      {"SonTek export", {f.sontek}, "SonTek", ""},
      {"SonTek export, capitals", {f.sontek_upper}, "SonTek", ""},
      {"Nortek export", {f.nortek}, "Nortek", ""},
      {"saved measurement of any name", {f.dulo}, "Dulo", ""},
      {"two SonTek exports", {f.sontek, f.sontek2}, "SonTek", ""},
      {"Nortek export first", {f.nortek, f.sontek}, "Nortek", ""},
      {"mmt after a mat", {f.sontek, f.mmt}, "", kMmtError},
      {"mmt before mats", {f.mmt, f.sontek, f.sontek2}, "", kMmtError},
      {"mmt in capitals among mats", {f.sontek, f.sontek2, f.mmt_upper}, "", kMmtError},
      {"two mmt files", {f.mmt, f.mmt_upper}, "", kMmtError},
      {"saved measurement with an export", {f.dulo, f.sontek}, "", kDuloError},
      {"truncated file", {f.truncated}, "", f.truncated},
      {"not a MATLAB file", {f.not_mat}, "", f.not_mat},
      {"unreadable first of several", {f.truncated, f.sontek}, "", f.truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // mat_file_kind is handed in as the way one .mat file's kind is found. With it, the
    // classification here runs on the real files.
    const FileSelection s = classify_selection(c.files, mat_file_kind);
    EXPECT_EQ(c.type, s.type);
    // An empty expected error means there must be no error at all. Otherwise a substring match
    // lets the message name the file inside longer text.
    if (c.error.isEmpty())
      EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    else
      EXPECT_TRUE(s.error.contains(c.error)) << s.error.toStdString();
  }
}

// The open flow: the chooser, the question for a WinRiver II file, the error boxes, and the
// folder kept in the user's settings.
class OpenFlow : public ::testing::Test {
 protected:
  // Declared before prompts, so prompts is destroyed first and APPDATA is restored last.
  SettingsSandbox sandbox;
  ScopedFakePrompts prompts;
};

// Each answer gets a new dialog. shown is cleared every round, so indices 0 and 1 always mean this
// round's chooser and question.
TEST_F(OpenFlow, WinRiverFileAsksWhetherToLoadOnlyCheckedTransects) {
  REQUIRE_MEASUREMENT_FILES(f);
  for (const auto answer : {QMessageBox::Yes, QMessageBox::No}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
    prompts->shown.clear();
    // Scripted in order: the chooser returns this list, then the question box returns this button.
    prompts->open_answers.push_back({f.mmt});
    prompts->answers.push_back(answer);
    // The dialog does all its work in the constructor. The chooser and the question are shown
    // there, and the results are left in public fields.
    const OpenMeasurementDialog dialog(nullptr);
    EXPECT_EQ("TRDI", dialog.type);
    EXPECT_EQ(answer == QMessageBox::Yes, dialog.checked);
    EXPECT_EQ(QStringList{f.mmt}, dialog.fullName);
    // fileName holds bare file names. pathName holds the folder, and fullName holds the paths
    // exactly as chosen.
    EXPECT_EQ(QStringList{"winriver02.mmt"}, dialog.fileName);
    EXPECT_EQ(QFileInfo(f.mmt).absolutePath(), dialog.pathName);
    EXPECT_EQ(std::vector<std::string>{f.mmt.toStdString()}, dialog.files());

    // Exactly two prompts appear: the file chooser and the question that a single mmt file
    // triggers.
    ASSERT_EQ(2u, prompts->shown.size());
    EXPECT_EQ("Open File", prompts->shown[0].title);
    // The chooser's text is its filter list. Each filter names both the lower- and upper-case
    // extension.
    EXPECT_EQ("All (*.mat *.mmt *.MAT *.MMT);;SonTek Matlab File (*.mat *.MAT);;"
              "TRDI mmt File (*.mmt *.MMT);;Dulo File (*_Dulo.mat *_Dulo.MAT)",
              prompts->shown[0].text);
    EXPECT_EQ("Checked Transects?", prompts->shown[1].title);
    EXPECT_EQ("Do you want to load ONLY checked transects?", prompts->shown[1].text);
    EXPECT_EQ(QMessageBox::Question, prompts->shown[1].icon);
  }
  // After both rounds, the kept Folder is the folder of the chosen mmt file.
  EXPECT_EQ(QFileInfo(f.mmt).absolutePath(), sandbox.settings_value("Folder"));
  prompts->expect_all_used();
}

// Each refused selection shows the chooser and then one Critical box, which the queued Ok closes.
TEST_F(OpenFlow, RefusedSelectionsShowTheErrorAndOpenNothing) {
  REQUIRE_MEASUREMENT_FILES(f);
  struct Case {
    const char* what;
    QStringList files;
    QString informative;  // the message, or a file name it must name
  };
  const std::vector<Case> cases = {
      {"a mat then an mmt", {f.sontek, f.mmt}, kMmtError},
      {"a saved measurement among exports", {f.dulo, f.sontek2}, kDuloError},
      {"a damaged file", {f.truncated}, f.truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompts->shown.clear();
    prompts->open_answers.push_back(c.files);
    prompts->answers.push_back(QMessageBox::Ok);
    const OpenMeasurementDialog dialog(nullptr);
    // A refusal leaves type empty and checked false, and no checked-transects question is asked
    // even when an mmt is among the files.
    EXPECT_TRUE(dialog.type.isEmpty());
    EXPECT_FALSE(dialog.checked);
    ASSERT_EQ(2u, prompts->shown.size());
    const auto& box = prompts->shown[1];
    EXPECT_EQ(QMessageBox::Critical, box.icon);
    EXPECT_EQ("Error", box.title);
    EXPECT_EQ("Error", box.text);
    EXPECT_TRUE(box.informative.contains(c.informative)) << box.informative.toStdString();
    // The folder is kept even when the files cannot be opened together.
    EXPECT_EQ(QFileInfo(c.files.back()).absolutePath(), sandbox.settings_value("Folder"));
  }
  prompts->expect_all_used();
}

// An empty list from the chooser stands for Cancel.
TEST_F(OpenFlow, CancelOpensNothingAndStartsTheFolderSetting) {
  prompts->open_answers.push_back({});
  const OpenMeasurementDialog dialog(nullptr);
  EXPECT_TRUE(dialog.type.isEmpty());
  EXPECT_TRUE(dialog.fullName.isEmpty());
  EXPECT_TRUE(dialog.pathName.isEmpty());
  // Only the chooser was shown; a cancel brings no question and no error.
  ASSERT_EQ(1u, prompts->shown.size());
  // The settings live in the sandbox, and a first start remembers the working folder.
  EXPECT_TRUE(QFile::exists(QDir(sandbox.path()).filePath("Dulo_Settings.json")));
  EXPECT_EQ(QDir::currentPath(), sandbox.settings_value("Folder"));
  prompts->expect_all_used();
}

// The dialog gets the window's own StickySettings. Folder becomes visible through that instance,
// and UnitsID, set earlier through it, survives the dialog's write.
TEST_F(OpenFlow, SharesTheFolderWithOtherInstancesOfTheSettings) {
  REQUIRE_MEASUREMENT_FILES(f);
  dulo::StickySettings window;  // the main window's instance on the same file
  window.new_key("UnitsID", std::string("SI"));
  prompts->open_answers.push_back({f.nortek, f.sontek});
  const OpenMeasurementDialog dialog(nullptr, window);
  EXPECT_EQ("Nortek", dialog.type);
  // Base names keep the order of the selection.
  EXPECT_EQ((QStringList{"nortek_feet.mat", "short.mat"}), dialog.fileName);
  // The two files sit in different folders, and pathName is the folder of the last one, the SonTek
  // file. The refused-selection test checks Folder against files.back() for the same reason.
  EXPECT_EQ(QFileInfo(f.sontek).absolutePath(), dialog.pathName);
  EXPECT_EQ(dialog.pathName, QString::fromStdString(dulo::to_text(window.get("Folder"))));
  EXPECT_EQ("SI", dulo::to_text(window.get("UnitsID")));
  prompts->expect_all_used();
}

TEST(SaveMeasurementDialog, ProposesDateTimeAndVersionName) {
  // A fixed moment makes the timestamp part predictable: date digits, an underscore, then the time
  // as HHmmss, so 17:08:09 becomes 170809.
  const QDateTime at(QDate(2026, 3, 4), QTime(17, 8, 9));
  struct Case {
    QString version;
    QString name;
  };
  const std::vector<Case> cases = {
      {"Dulo 4.16", "20260304_170809_416_Dulo.mat"},
      {"Dulo 1.13", "20260304_170809_113_Dulo.mat"},  // 1.13 x 100 is 112.99999999999999
      {"Dulo 0.29", "20260304_170809_29_Dulo.mat"},   // and 0.29 x 100 28.999999999999996
      {"Dulo 4.1", "20260304_170809_410_Dulo.mat"},
      {"Dulo 0.1.0", "20260304_170809_10_Dulo.mat"},
      {"Dulo", "20260304_170809_Dulo.mat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version.toStdString());
    EXPECT_EQ("/data/river/" + c.name, proposed_save_name("/data/river", at, c.version));
  }

  // with_mat_suffix adds ".mat" unless the name already ends in .mat, in any case. Only the last
  // extension counts, so "a.mat.bak" still gains ".mat". An empty name stays empty, so a cancelled
  // chooser stays recognisable.
  const std::vector<std::pair<QString, QString>> suffixes = {
      {"/d/a_Dulo", "/d/a_Dulo.mat"},
      {"/d/a_Dulo.mat", "/d/a_Dulo.mat"},
      {"/d/A_DULO.MAT", "/d/A_DULO.MAT"},
      {"/d/a.mat.bak", "/d/a.mat.bak.mat"},
      {"", ""},
  };
  for (const auto& [chosen, saved] : suffixes)
    EXPECT_EQ(saved, with_mat_suffix(chosen)) << chosen.toStdString();
}

// Folder is stored before the dialog runs. The proposal is built in that folder, while the name
// the chooser returns only gains the .mat suffix.
TEST(SaveMeasurementDialog, RunsTheChooserInTheFolderLastOpened) {
  SettingsSandbox sandbox;
  ScopedFakePrompts prompts;
  dulo::StickySettings settings;
  settings.new_key("Folder", std::string("/data/river"));
  // The first answer serves the first dialog. The empty second answer makes the second dialog
  // behave as cancelled.
  prompts->save_answers.push_back("/elsewhere/mine_Dulo");
  prompts->save_answers.push_back("");

  const SaveMeasurementDialog saved(nullptr, "Dulo_Settings", "Dulo 4.16");
  EXPECT_EQ("/elsewhere/mine_Dulo.mat", saved.full_Name);
  ASSERT_EQ(1u, prompts->shown.size());
  EXPECT_EQ("Save File", prompts->shown[0].title);
  EXPECT_EQ("Dulo File (*_Dulo.mat)", prompts->shown[0].text);
  // The timestamp here is the time supplied by the scripted prompts, not the real clock, so the
  // proposal is exact.
  EXPECT_EQ("/data/river/20261217_090507_416_Dulo.mat", prompts->last_save_proposal);
  // The folder saved to is not remembered.
  EXPECT_EQ("/data/river", sandbox.settings_value("Folder"));

  // An empty chooser answer leaves full_Name empty, since with_mat_suffix keeps "" as it is.
  const SaveMeasurementDialog cancelled(nullptr, settings, "Dulo 4.16");
  EXPECT_TRUE(cancelled.full_Name.isEmpty());
  prompts->expect_all_used();
}

// The prefix is "[tab, time, user]:" followed by two spaces. Without a tab name, both the name and
// its comma go. The cursor sits after the prefix and the edit has focus, so typing continues after
// the prefix. Time and user come from the scripted prompts.
TEST(Comment, StartsWithWhereWhenAndWho) {
  ScopedFakePrompts prompts;
  const std::vector<std::pair<QString, QString>> cases = {
      {"BT", "[BT, 2026-12-17 09:05:07, hydro]:  "},
      {"", "[2026-12-17 09:05:07, hydro]:  "},
  };
  for (const auto& [tab, prefix] : cases) {
    SCOPED_TRACE(tab.toStdString());
    Comment dialog(tab);
    EXPECT_EQ(prefix, dialog.text);
    EXPECT_EQ(prefix, dialog.text_edit_comment->toPlainText());
    EXPECT_EQ(prefix.size(), dialog.text_edit_comment->textCursor().position());
    EXPECT_EQ(dialog.text_edit_comment, dialog.focusWidget());
    EXPECT_EQ("Enter Comment", dialog.windowTitle());
    EXPECT_EQ(Qt::ApplicationModal, dialog.windowModality());
    EXPECT_EQ(12, dialog.text_edit_comment->font().pointSize());
  }
}

// Three transects (the second unchecked) with known times and discharges.
dulo::Measurement three_transects() {
  dulo::Measurement m;
  const double start = 1780324215.9;  // 2026-06-01 14:30:15.9 UTC
  for (int k = 0; k < 3; ++k) {
    dulo::TransectData t;
    t.file_name = "RIVER_00" + std::to_string(k) + "_r.PD0";
    // Only the middle transect is unchecked, so the dialog starts with indices {0, 2}.
    t.checked = k != 1;
    // Start edges alternate, so row 1 shows "R".
    t.start_edge = k % 2 == 0 ? "Left" : "Right";
    t.date_time.start_serial_time = start + 600.0 * k;
    t.date_time.end_serial_time = start + 600.0 * k + 245.0;
    t.date_time.transect_duration_sec = 245.0;
    m.transects.push_back(t);
    dulo::QComp qc;
    // Totals are 12.345, 13.345 and 14.345. The parts are the same for every transect.
    qc.total = 12.345 + k;
    qc.top = 1.0;
    qc.middle = 9.5;
    qc.bottom = 1.5;
    qc.left = 0.2;
    qc.right = -0.1;
    m.discharge.push_back(qc);
  }
  return m;
}

TEST(Transects2Use, ListsTheTransectsAndChecksAllWithoutTouchingTheMeasurement) {
  const dulo::Measurement meas = three_transects();
  // English units multiply discharges by about 35.3147 ft³ per m³. For example, 13.345 becomes
  // 471.27 and 9.5 becomes 335.49.
  Transects2Use dialog(meas, dulo::units_conversion("English"));
  EXPECT_EQ("Transects to Use", dialog.windowTitle());
  const QTableWidget& t = *dialog.tableSelect;
  ASSERT_EQ(3, t.rowCount());
  // The 11 columns are: check with name, start, edge, end, duration, then total, top, middle,
  // bottom, left and right discharge.
  ASSERT_EQ(11, t.columnCount());
  EXPECT_TRUE(t.horizontalHeader()->font().bold());
  EXPECT_EQ("Select Transect", t.horizontalHeaderItem(0)->text());
  EXPECT_EQ("Right Q", t.horizontalHeaderItem(10)->text());

  // The name drops its extension. The start is the first start plus 600 s, and the seconds are cut
  // rather than rounded, so .9 s is dropped. The end is start plus 245 s. The total is padded to 8
  // characters and the parts to 7, so -0.1 × 35.3147 shows as "  -3.53".
  const QStringList row1 = {"RIVER_001_r", "14:40:15", "R", "14:44:20", "245.0", "  471.27",
                            "  35.31", " 335.49", "  52.97", "   7.06", "  -3.53"};
  for (int c = 0; c < 11; ++c) {
    EXPECT_EQ(row1[c], t.item(1, c)->text()) << "column " << c;
    // No cell can be edited; only the first column carries a user check box.
    EXPECT_FALSE(t.item(1, c)->flags() & Qt::ItemIsEditable) << "column " << c;
  }
  EXPECT_TRUE(t.item(1, 0)->flags() & Qt::ItemIsUserCheckable);
  // The initial checks copy each transect's checked flag.
  EXPECT_EQ((std::vector<dulo::Index>{0, 2}), dialog.selected_indices());

  dialog.pb_check_all->click();
  EXPECT_EQ((std::vector<dulo::Index>{0, 1, 2}), dialog.selected_indices());
  dialog.pb_uncheck_all->click();
  EXPECT_TRUE(dialog.selected_indices().empty());
  // Checking a single cell by hand is counted as well as the buttons.
  dialog.tableSelect->item(2, 0)->setCheckState(Qt::Checked);
  EXPECT_EQ((std::vector<dulo::Index>{2}), dialog.selected_indices());

  // The measurement changes only when the caller applies the choice.
  EXPECT_TRUE(meas.transects[0].checked);
  EXPECT_FALSE(meas.transects[1].checked);
  EXPECT_TRUE(meas.transects[2].checked);
}

// Cases fix the band edges. Values up to 2.999 are Excellent and 3.0 is already Good. 5.005 is
// still Good while 5.01 is Fair, and 8.005 is still Fair while 8.01 is Poor. NaN gives no
// suggestion.
TEST(Rating, SuggestsTheRatingOfTheUncertainty) {
  struct Case {
    double uncertainty;
    QString rating;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {0.0, "Excellent"}, {2.999, "Excellent"}, {3.0, "Good"},  {5.005, "Good"},
      {5.01, "Fair"},     {8.005, "Fair"},      {8.01, "Poor"}, {42.0, "Poor"},
      {nan, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uncertainty);
    EXPECT_EQ(c.rating, preselect_rating(c.uncertainty));
    Rating dialog;
    dialog.rb_poor->setChecked(std::isnan(c.uncertainty));  // an unknown value changes nothing
    dialog.show_uncertainty(c.uncertainty);
    const QString checked = dialog.rb_excellent->isChecked() ? "Excellent"
                            : dialog.rb_good->isChecked()    ? "Good"
                            : dialog.rb_fair->isChecked()    ? "Fair"
                            : dialog.rb_poor->isChecked()    ? "Poor"
                                                             : "";
    EXPECT_EQ(c.rating.isEmpty() ? QString("Poor") : c.rating, checked);
  }
  // A new dialog starts on Excellent. The value is shown with one decimal in four characters, so
  // 5.06 becomes " 5.1".
  Rating dialog;
  EXPECT_TRUE(dialog.rb_excellent->isChecked());
  EXPECT_EQ("%", dialog.label_percent->text());
  dialog.show_uncertainty(5.06);
  EXPECT_EQ(" 5.1", dialog.uncertainty_value->text());
}

// Acceptable means one or two digits with no leading zero, below 70, and a point with one or two
// decimals. "35" and "35." are only Intermediate, since a decimal is still missing. Signs, commas,
// letters, a third decimal and 70 or more are rejected outright.
TEST(Salinity, AcceptsSalinitiesAndTheirBeginnings) {
  Salinity dialog;
  const QValidator* v = dialog.ed_salinity->validator();
  ASSERT_NE(nullptr, v);
  const std::vector<std::pair<QString, QValidator::State>> cases = {
      {"35.0", QValidator::Acceptable},  {"0.25", QValidator::Acceptable},
      {"69.99", QValidator::Acceptable}, {"9.5", QValidator::Acceptable},
      {"", QValidator::Intermediate},    {"3", QValidator::Intermediate},
      {"35", QValidator::Intermediate},  {"35.", QValidator::Intermediate},
      {"70", QValidator::Invalid},       {"70.0", QValidator::Invalid},
      {"35.123", QValidator::Invalid},   {"05.0", QValidator::Invalid},
      {"-1.0", QValidator::Invalid},     {"3,5", QValidator::Invalid},
      {"abc", QValidator::Invalid},
  };
  for (const auto& [text, state] : cases) {
    // validate takes the text and position by non-const reference, because it may change them. So
    // a copy is passed, with the cursor at the end as if just typed.
    QString t = text;
    int pos = t.size();
    EXPECT_EQ(state, v->validate(t, pos)) << text.toStdString();
  }
}

// The user button's label follows the units. The edit shows the stored speed in display units with
// one decimal, padded to six characters: 1500 m/s × 3.28084 gives "4921.3", and 343 gives "
// 343.0". With the internal setting the edit stays empty and disabled. rb_all is the default
// either way.
TEST(SOSSource, PresetsFromTheTransectSetting) {
  struct Case {
    const char* units;
    const char* setting;
    double sos_mps;
    bool user;
    QString label;
    QString edit;
  };
  const std::vector<Case> cases = {
      {"SI", "internal", 1500.0, false, "User (m/s)", ""},
      {"SI", "user", 1487.3, true, "User (m/s)", "1487.3"},
      {"SI", "user", 343.0, true, "User (m/s)", " 343.0"},
      {"English", "user", 1500.0, true, "User (ft/s)", "4921.3"},
      {"English", "internal", 1500.0, false, "User (ft/s)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.units) + " " + c.setting);
    SOSSource dialog(dulo::units_conversion(c.units), c.setting, c.sos_mps);
    EXPECT_EQ(" Internal (ADCP)", dialog.rb_internal->text());
    EXPECT_EQ(c.label, dialog.rb_user->text());
    EXPECT_EQ(!c.user, dialog.rb_internal->isChecked());
    EXPECT_EQ(c.user, dialog.rb_user->isChecked());
    EXPECT_EQ(c.user, dialog.ed_sos_user->isEnabled());
    EXPECT_EQ(c.edit, dialog.ed_sos_user->text());
    EXPECT_TRUE(dialog.rb_all->isChecked());
    // Choosing the other source switches the edit with it.
    (c.user ? dialog.rb_internal : dialog.rb_user)->setChecked(true);
    // Switching the radio buttons enables or disables the edit at once, without OK.
    EXPECT_EQ(!c.user, dialog.ed_sos_user->isEnabled());
  }
}

// Every dialog's title, size and OK button, and the "Apply To:" default where it has one.
TEST(Dialogs, LayoutsAndButtons) {
  // Each case holds a factory, so every dialog is built inside the loop, after ScopedFakePrompts
  // exists, which Comment needs.
  struct Case {
    std::function<std::unique_ptr<QDialog>()> make;
    QString title;
    QSize size;
  };
  const std::vector<Case> cases = {
      {[] { return std::make_unique<MagVar>(); }, "Magnetic Variation", {342, 155}},
      {[] { return std::make_unique<HOffset>(); }, "Heading Offset", {342, 155}},
      {[] { return std::make_unique<Draft>(); }, "Draft", {342, 155}},
      {[] { return std::make_unique<Salinity>(); }, "Salinity", {342, 155}},
      {[] { return std::make_unique<EdgeDist>(); }, "Edge Distance", {236, 120}},
      {[] { return std::make_unique<EdgeEns>(); }, "Edge Ensembles", {277, 120}},
      {[] { return std::make_unique<HSource>(); }, "Heading Source", {342, 155}},
      {[] { return std::make_unique<TempSource>(); }, "Temperature Source", {355, 162}},
      {[] { return std::make_unique<SOSSource>(dulo::units_conversion("SI"), "internal", 1500.0); },
       "Speed of Sound Source", {360, 158}},
      {[] { return std::make_unique<StartEdge>(); }, "Start Edge", {146, 120}},
      {[] { return std::make_unique<EdgeType>(); }, "Edge Type", {298, 193}},
      {[] { return std::make_unique<Options>(); }, "Dialog", {742, 167}},
      {[] { return std::make_unique<Rating>(); }, "Rating", {420, 235}},
      {[] { return std::make_unique<Comment>(); }, "Enter Comment", {643, 172}},
  };
  ScopedFakePrompts prompts;  // the comment asks for the time and the user
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    std::unique_ptr<QDialog> d = c.make();
    EXPECT_EQ(c.title, d->windowTitle());
    EXPECT_EQ(c.size, d->size());
    // Where a dialog has rb_all, it must also have rb_transect, since that child is dereferenced
    // unchecked.
    if (auto* all = d->findChild<QRadioButton*>("rb_all")) {
      EXPECT_TRUE(all->isChecked());
      EXPECT_FALSE(d->findChild<QRadioButton*>("rb_transect")->isChecked());
    }
    auto* box = d->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(nullptr, box);
    // A click on OK sets the result to Accepted even though the dialog was never exec'd or shown.
    box->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(QDialog::Accepted, d->result());
  }

  // Default choices are fixed here. HSource starts with neither heading source checked, StartEdge
  // with Left, Draft in feet, and Options with English units and all transects.
  HSource heading;
  EXPECT_FALSE(heading.rb_internal->isChecked() || heading.rb_external->isChecked());
  StartEdge start;
  EXPECT_TRUE(start.rb_left->isChecked());
  Draft draft;
  EXPECT_EQ("ft", draft.draft_units->text());
  Options options;
  EXPECT_TRUE(options.rb_english->isChecked() && options.rb_All->isChecked());
  EXPECT_FALSE(options.cb_stylesheet->isChecked());
  // Qt passes a bold group box font to its children. rb_si staying regular at 12 points shows that
  // the radio's own font is set.
  EXPECT_TRUE(options.gb_units->font().bold());
  EXPECT_FALSE(options.rb_si->font().bold());
  EXPECT_EQ(12, options.rb_si->font().pointSize());
}

}  // namespace
}  // namespace dulo::gui
