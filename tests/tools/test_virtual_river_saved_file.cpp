// A measurement saved as a Dulo file and opened again: every field back as it was saved, for
// every instrument maker; reprocessing the reopened file gives the discharges of the original;
// a subset of transects saves a consistent quality record and extrapolation fit; a reopened,
// changed and saved-again file stays consistent; damaged files are refused.

#include "WrittenRiver.h"

#include "MatCompare.h"

#include "dulo/io/FileError.h"
#include "dulo/io/Meas2Matlab.h"
#include "dulo/io/MatFile.h"
#include "dulo/measurement/Measurement.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <variant>
#include <string>
#include <vector>

namespace dulo {
namespace {

namespace fs = std::filesystem;
using Written = test::WrittenRiver;
using nlohmann::json;

json scenario(const std::string& format) {
  json s = json::parse(R"({"width_m": 40, "bed": "parabolic", "max_depth_m": 2.5,
    "bank_depth_m": 0.5, "mean_velocity_mps": 0.8, "transects": 3, "boat_speed_mps": 0.5,
    "left_edge_m": 4, "right_edge_m": 3, "gps": true, "loop_test": true, "yaw_deg": 3,
    "system_test": "pass", "compass_error_deg": 0.4, "magnetic_variation_deg": 5})");
  s["format"] = format;
  return s;
}

// TRDI measurements open from the generator's .mmt file and the other makers from their transect
// files. The default processing "Dulo" recomputes everything on load, while the reopening code
// below passes "None" to take a saved file exactly as stored.
Measurement load(const Written& w, const std::string& processing = "Dulo") {
  return w.measurement.format == "TRDI"
             ? Measurement({w.mmt()}, "TRDI", processing)
             : Measurement(w.transect_files(), w.measurement.format, processing);
}

// The saved form of a measurement, to compare two measurements field by field.
MatValue saved_form(const Measurement& m) {
  // Converts the measurement into the dictionary Meas2Matlab builds for writing and wraps it as
  // one record, so mat_difference can walk both measurements field by field.
  return MatValue::record(Meas2Matlab(m).matlab_dict);
}

// Returns the path actually written. Test one shows ".mat" is added to a bare name. `checked`
// lists the zero-based transects to keep, and nullopt keeps them all.
std::string save(const Measurement& m, const fs::path& folder, const std::string& name,
                 const std::optional<std::vector<Index>>& checked = std::nullopt) {
  return Meas2Matlab::save_matlab_file(m, (folder / name).string(), dulo_version_text(), checked);
}

// Settings equal entry by entry (a threshold left unset is NaN on both sides).
::testing::AssertionResult same_settings(const std::optional<Settings>& a,
                                         const std::optional<Settings>& b) {
  // With equal key counts and every key of `a` found in `b`, the two key sets must be equal, so
  // the loop only has to search one way.
  if (a.has_value() != b.has_value() || (a && a->size() != b->size()))
    return ::testing::AssertionFailure() << "different keys";
  if (!a)
    return ::testing::AssertionSuccess();
  for (const auto& [key, value] : *a) {
    const auto it = b->find(key);
    if (it == b->end())
      return ::testing::AssertionFailure() << key << " missing";
    // Doubles are compared by hand so that two unset thresholds, both NaN, count as equal. Any
    // other alternative uses the variant's operator==, which is also false when the two sides hold
    // different types.
    const double* x = std::get_if<double>(&value);
    const double* y = std::get_if<double>(&it->second);
    const bool same = x && y ? (*x == *y || (std::isnan(*x) && std::isnan(*y))) : value == it->second;
    if (!same)
      return ::testing::AssertionFailure() << key << ": " << to_text(value) << " != "
                                           << to_text(it->second);
  }
  return ::testing::AssertionSuccess();
}

// The parameter is the maker name the generator writes files for, and it is also passed to the
// loader.
class SavedFile : public ::testing::TestWithParam<std::string> {};

TEST_P(SavedFile, ReopensAsSavedAndReprocessesToTheSameDischarges) {
  const Written w(scenario(GetParam()), "saved_" + GetParam(), 3);
  Measurement m = load(w);
  // Markup-special characters, quotes and a newline must come back byte for byte after the save.
  m.comments.push_back("a < b & \"c\"\nsecond line");
  m.user_rating = "Good";
  const std::string file = save(m, w.folder, "virtual_Dulo");
  EXPECT_EQ((w.folder / "virtual_Dulo.mat").string(), file);

  // As saved: every field is back, nothing recomputed.
  const Measurement as_saved({file}, "Dulo", "None");
  EXPECT_EQ("Dulo", as_saved.source);
  // An empty text means mat_difference found no differing field.
  EXPECT_EQ("", test::mat_difference(saved_form(m), saved_form(as_saved), "meas_struct"));
  ASSERT_EQ(m.transects.size(), as_saved.transects.size());
  for (std::size_t k = 0; k < m.transects.size(); ++k)
    EXPECT_EQ(m.discharge[k].total, as_saved.discharge[k].total);
  EXPECT_EQ(m.uncertainty->total_95_user, as_saved.uncertainty->total_95_user);
  EXPECT_EQ(m.qa->all_messages(), as_saved.qa->all_messages());
  EXPECT_TRUE(same_settings(m.current_settings(), as_saved.current_settings()));
  EXPECT_TRUE(same_settings(m.initial_settings, as_saved.initial_settings));
  EXPECT_EQ(m.comments, as_saved.comments);
  EXPECT_EQ("Good", as_saved.user_rating);
  ASSERT_EQ(m.mb_tests.size(), as_saved.mb_tests.size());
  ASSERT_FALSE(as_saved.mb_tests.empty());
  EXPECT_EQ(m.mb_tests[0].moving_bed, as_saved.mb_tests[0].moving_bed);
  EXPECT_EQ(m.mb_tests[0].transect.boat_vel.selected,
            as_saved.mb_tests[0].transect.boat_vel.selected);
  EXPECT_FALSE(as_saved.system_tst.empty());

  // Reprocessed with Dulo's processing: the discharges of the original processing.
  const Measurement again({file}, "Dulo", "Dulo");
  for (std::size_t k = 0; k < m.transects.size(); ++k)
    EXPECT_NEAR(m.discharge[k].total, again.discharge[k].total,
                1e-9 * std::abs(m.discharge[k].total))
        << "transect " << k;
  EXPECT_NEAR(m.uncertainty->total_95, again.uncertainty->total_95, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(EveryMaker, SavedFile, ::testing::Values("TRDI", "SonTek", "Nortek"));

// Keeping transects 0 and 2 of three checks that the saved file renumbers per-transect data and
// drops the middle one.
TEST(SavedFileSubset, KeepsTheQualityRecordAndFitOfTheSavedTransectsOnly) {
  const Written w(scenario("TRDI"), "saved_subset", 4);
  const Measurement m = load(w);
  ASSERT_EQ(3u, m.transects.size());
  const std::string file = save(m, w.folder, "subset_Dulo.mat", std::vector<Index>{0, 2});
  const Measurement r({file}, "Dulo", "None");
  ASSERT_EQ(2u, r.transects.size());
  ASSERT_EQ(2u, r.discharge.size());
  // Saved transect 2 becomes position 1 in the reopened file.
  EXPECT_EQ(m.discharge[0].total, r.discharge[0].total);
  EXPECT_EQ(m.discharge[2].total, r.discharge[1].total);
  EXPECT_EQ(m.transects[2].file_name, r.transects[1].file_name);
  // One profile and fit per saved transect, and the measurement's composite last.
  ASSERT_EQ(3u, r.extrap_fit->norm_data.size());
  EXPECT_EQ(m.extrap_fit->norm_data[2].file_name, r.extrap_fit->norm_data[1].file_name);
  EXPECT_EQ(m.extrap_fit->sel_fit.back().exponent, r.extrap_fit->sel_fit.back().exponent);
  // Per-transect quality rows follow the saved list; statuses and messages are the whole
  // measurement's.
  EXPECT_EQ(2, r.qa->w_vel.q_total.rows());
  EXPECT_EQ(2, r.qa->bt_vel.all_invalid.size());
  EXPECT_EQ(m.qa->all_messages(), r.qa->all_messages());
  // Any stored index must now refer to the two saved transects; a value of 2 or more would point
  // past them.
  for (const auto* list : {&r.qa->edges.left_q_idx, &r.qa->edges.right_q_idx,
                           &r.qa->compass.magvar_idx, &r.qa->compass.mag_error_idx})
    for (Index i : *list)
      EXPECT_LT(i, 2);
}

TEST(SavedFileEdit, ReopenedChangedAndSavedAgainStaysConsistent) {
  // A SonTek measurement saved once is reopened, changed, saved again and reopened a second time.
  const Written w(scenario("SonTek"), "saved_edit", 5);
  const Measurement m = load(w);
  const std::string first = save(m, w.folder, "first_Dulo.mat");
  Measurement r({first}, "Dulo", "None");
  Settings s = r.current_settings();
  s["BTdFilter"] = std::string("Manual");
  s["BTdFilterThreshold"] = 0.01;  // a tight error-velocity filter may leave gaps to interpolate
  s["WTExcludedDistance"] = 0.6;   // and the cells near the transducer are left out
  // The new settings take effect here, so `r`'s discharges differ from `m`'s before the second
  // save.
  r.apply_settings(s);
  const std::string second = save(r, w.folder, "second_Dulo.mat");
  const Measurement r2({second}, "Dulo", "None");
  EXPECT_EQ("", test::mat_difference(saved_form(r), saved_form(r2), "meas_struct"));
  EXPECT_EQ("Manual", setting_text(r2.current_settings(), "BTdFilter"));
  EXPECT_EQ(0.6, std::get<double>(r2.current_settings().at("WTExcludedDistance")));
  // One changed transect is enough to show the settings were applied and stored.
  bool changed = false;
  for (std::size_t k = 0; k < m.transects.size(); ++k)
    changed = changed || m.discharge[k].total != r2.discharge[k].total;
  EXPECT_TRUE(changed) << "the new settings should change some discharge";
  // Reprocessing the second file keeps its filter.
  const Measurement again({second}, "Dulo", "Dulo");
  // The reprocessed totals must match `r`, not `m`: the manual filter and the excluded distance
  // were saved and are applied again.
  for (std::size_t k = 0; k < m.transects.size(); ++k)
    EXPECT_NEAR(r.discharge[k].total, again.discharge[k].total, 1e-9 * std::abs(r.discharge[k].total));
}

TEST(SavedFileShapes, OneTransectOneTestOneCommentAndNoTests) {
  // With one transect and one loop test, every list in the file holds a single entry, and the
  // reader must still return one-element lists.
  json sc = scenario("TRDI");
  sc["transects"] = 1;
  const Written w(sc, "saved_single", 6);
  Measurement m = load(w);
  m.comments = {"only comment"};
  const std::string with_test = save(m, w.folder, "one_Dulo.mat");
  const Measurement r({with_test}, "Dulo", "None");
  ASSERT_EQ(1u, r.transects.size());
  ASSERT_EQ(1u, r.mb_tests.size());
  EXPECT_EQ(std::vector<std::string>{"only comment"}, r.comments);
  EXPECT_EQ(m.transects[0].in_transect_idx, r.transects[0].in_transect_idx);
  // Indices counted from 1 and time as MATLAB date numbers in the file.
  const MatFile f = MatFile::read(with_test);
  const MatRecord& t = f.at("meas_struct").as_record().at("transects").as_record();
  // In memory the index counts from 0, in the file from 1, so an index of 0 is stored as 1.
  EXPECT_EQ(static_cast<double>(m.transects[0].in_transect_idx.front() + 1),
            t.at("inTransectIdx").data().front());
  // Seconds are divided by 86400 to give days and then shifted by a fixed day offset. The 1e-9
  // tolerance allows for rounding in that conversion.
  EXPECT_NEAR(m.transects[0].date_time.start_serial_time / 86400.0 + 719529.0000000003,
              t.at("dateTime").as_record().at("startSerialTime").as_scalar(), 1e-9);

  // With no tests, mbTests is written as a NaN scalar, and reopening such a file gives an empty
  // list.
  m.mb_tests.clear();
  const std::string no_test = save(m, w.folder, "none_Dulo.mat");
  const MatFile g = MatFile::read(no_test);
  EXPECT_TRUE(std::isnan(g.at("meas_struct").as_record().at("mbTests").as_scalar()));
  EXPECT_TRUE(Measurement({no_test}, "Dulo", "None").mb_tests.empty());
}

// A record without the named fields.
MatRecord without(const MatRecord& r, std::initializer_list<std::string_view> names) {
  // Copies the remaining fields in their original order, so only the named fields change.
  MatRecord kept;
  for (const auto& [name, value] : r.fields())
    if (std::find(names.begin(), names.end(), name) == names.end())
      kept.append(name, value);
  return kept;
}

// Files of earlier versions lack fields added since, or hold them empty: a test's parsed result,
// the edge ensembles and correction factor of a discharge, the rating, quality lists and runs. They open with those
// taken from what the file holds, the same values a complete file gives.
TEST(SavedFileOlder, FieldsAddedSinceAreRebuiltFromWhatTheFileHolds) {
  const Written w(scenario("TRDI"), "saved_older", 8);
  const Measurement m = load(w);
  const std::string file = save(m, w.folder, "full_Dulo.mat");
  // The complete file is edited in place to resemble an earlier one, then written under another
  // name.
  MatFile f = MatFile::read(file);
  MatRecord& meas = f.vars.find_mutable("meas_struct")->as_record_mutable();
  meas = without(meas, {"userRating"});
  for (const char* list : {"sysTest", "compassCal", "compassEval"}) {
    MatValue* tests = meas.find_mutable(list);
    ASSERT_NE(nullptr, tests) << list;
    // A list with no entries is not a record and has no result to strip.
    if (tests->is_record())
      tests->as_record_mutable() = without(tests->as_record(), {"result"});
  }
  std::vector<MatRecord> discharge;
  for (MatRecord q : meas.at("discharge").as_records()) {
    // An empty MatValue stands for the empty fields that earlier files held.
    for (const char* empty : {"leftidx", "rightidx", "correctionFactor"})
      q.set(empty, MatValue());  // empty in files of earlier versions
    discharge.push_back(std::move(q));
  }
  const std::size_t n = discharge.size();
  // The edited discharges are written back as a 1×n record array, the shape they are read from.
  meas.set("discharge", MatValue::record_array({1, n}, std::move(discharge)));
  // Transects whose boat velocities lack a reference, or hold one without velocities.
  std::vector<MatRecord> transects;
  for (MatRecord t : meas.at("transects").as_records()) {
    MatRecord& boat = t.find_mutable("boatVel")->as_record_mutable();
    MatRecord gga = boat.at("ggaVel").as_record();
    // GGA stays present without its velocities, and VTG is removed entirely. Both cases must load
    // as an absent reference, while bottom track remains (checked below).
    boat.set("ggaVel", MatValue::record(without(gga, {"u_mps"})));
    boat = without(boat, {"vtgVel"});
    transects.push_back(std::move(t));
  }
  const std::size_t nt = transects.size();
  meas.set("transects", MatValue::record_array({1, nt}, std::move(transects)));
  MatRecord& qa = meas.find_mutable("qa")->as_record_mutable();
  MatRecord& compass = qa.find_mutable("compass")->as_record_mutable();
  compass = without(compass, {"magvar", "magvarIdx", "pitchMeanWarningIdx"});
  MatRecord& w_vel = qa.find_mutable("wVel")->as_record_mutable();
  w_vel = without(w_vel, {"qMaxRun", "qTotal", "allInvalid"});
  MatRecord& edges = qa.find_mutable("edges")->as_record_mutable();
  edges = without(edges, {"leftQIdx", "rightZeroIdx"});
  const std::string older = (w.folder / "older_Dulo.mat").string();
  f.write(older);

  // The untouched file is the reference: each rebuilt field must equal what the complete file
  // gives.
  const Measurement full({file}, "Dulo", "None");
  const Measurement r({older}, "Dulo", "None");
  EXPECT_EQ("", r.user_rating);
  for (const TransectData& t : r.transects) {
    EXPECT_TRUE(t.boat_vel.bt_vel.has_value());
    EXPECT_FALSE(t.boat_vel.gga_vel.has_value());
    EXPECT_FALSE(t.boat_vel.vtg_vel.has_value());
  }
  ASSERT_EQ(full.system_tst.size(), r.system_tst.size());
  ASSERT_FALSE(r.system_tst.empty());
  // The test's result is parsed again from the stored test text, so the counts of failed and run
  // tests match the complete file.
  ASSERT_TRUE(r.system_tst[0].result.sysTest.has_value());
  EXPECT_EQ(full.system_tst[0].result.sysTest->n_failed, r.system_tst[0].result.sysTest->n_failed);
  EXPECT_EQ(full.system_tst[0].result.sysTest->n_tests, r.system_tst[0].result.sysTest->n_tests);
  EXPECT_EQ(full.system_tst[0].result.pt3.has_value(), r.system_tst[0].result.pt3.has_value());
  ASSERT_FALSE(r.compass_cal.empty());
  ASSERT_TRUE(r.compass_cal[0].result.compass.has_value());
  EXPECT_EQ(full.compass_cal[0].result.compass->error, r.compass_cal[0].result.compass->error);
  for (std::size_t k = 0; k < full.discharge.size(); ++k) {
    EXPECT_EQ(full.discharge[k].left_idx, r.discharge[k].left_idx) << k;
    EXPECT_EQ(full.discharge[k].right_idx, r.discharge[k].right_idx) << k;
    ASSERT_TRUE(r.discharge[k].correction_factor.has_value());
    EXPECT_NEAR(*full.discharge[k].correction_factor, *r.discharge[k].correction_factor, 1e-12);
  }
  ASSERT_TRUE(full.qa && r.qa);
  EXPECT_EQ(full.qa->compass.magvar, r.qa->compass.magvar);
  EXPECT_EQ(full.qa->compass.magvar_idx, r.qa->compass.magvar_idx);
  EXPECT_EQ(full.qa->compass.pitch_mean_warning_idx, r.qa->compass.pitch_mean_warning_idx);
  EXPECT_EQ(full.qa->edges.left_q_idx, r.qa->edges.left_q_idx);
  EXPECT_EQ(full.qa->edges.right_zero_idx, r.qa->edges.right_zero_idx);
  // all_invalid is an Eigen array; `==` compares element-wise and `.all()` requires every element
  // to match.
  EXPECT_TRUE((full.qa->w_vel.all_invalid == r.qa->w_vel.all_invalid).all());
  // Runs and totals cannot be rebuilt: NaN, shaped as their caution flags.
  EXPECT_EQ(full.qa->w_vel.q_max_run_caution.rows(), r.qa->w_vel.q_max_run.rows());
  EXPECT_EQ(full.qa->w_vel.q_max_run_caution.cols(), r.qa->w_vel.q_max_run.cols());
  EXPECT_TRUE(r.qa->w_vel.q_max_run.isNaN().all());
  EXPECT_EQ(full.qa->w_vel.q_total_caution.cols(), r.qa->w_vel.q_total.cols());
  EXPECT_EQ(full.qa->all_messages(), r.qa->all_messages());
  // Every quality area named in the message order must reach the same status as in the complete
  // file.
  for (const std::string& key : QAData::message_order())
    EXPECT_EQ(full.qa->area(key)->status, r.qa->area(key)->status) << key;
}

TEST(SavedFileDamage, TruncatedOrInconsistentFilesAreRefusedWithTheirName) {
  json sc = scenario("TRDI");
  sc["transects"] = 1;
  sc["loop_test"] = false;
  const Written w(sc, "saved_damage", 7);
  const Measurement m = load(w);
  const std::string file = save(m, w.folder, "good_Dulo.mat");
  // Reads the whole saved file as raw bytes so it can be cut to several lengths.
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  const fs::path cut = w.folder / "cut_Dulo.mat";
  // The cuts are half the file, all but its last byte, and only the first 200 bytes. Each must
  // raise FileError rather than load partly.
  for (std::size_t size : {bytes.size() / 2, bytes.size() - 1, std::size_t{200}}) {
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, size);
    EXPECT_THROW(Measurement({cut.string()}, "Dulo", "None"), FileError) << size;
  }

  // Fields that disagree with the transect: indices past its ensembles, a missing field.
  MatFile f = MatFile::read(file);
  MatRecord& meas = f.vars.find_mutable("meas_struct")->as_record_mutable();
  MatRecord& t = meas.find_mutable("transects")->as_record_mutable();
  // With one transect, "transects" is a single record. Three indices of 1e6 lie far past its
  // ensembles and must be refused with the file and field named.
  t.set("inTransectIdx", MatValue::vector(ArrayXd::Constant(3, 1e6)));
  f.write((w.folder / "bad_Dulo.mat").string());
  try {
    Measurement bad({(w.folder / "bad_Dulo.mat").string()}, "Dulo", "None");
    FAIL() << "indices past the ensembles were taken";
  } catch (const FileError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("bad_Dulo.mat"));
    EXPECT_NE(std::string::npos, std::string(e.what()).find("inTransectIdx"));
  }
  MatFile g = MatFile::read(file);
  MatRecord& gm = g.vars.find_mutable("meas_struct")->as_record_mutable();
  // The copy keeps every field except "processing", so the reader meets a file lacking a required
  // field.
  MatRecord stripped;
  for (const auto& [name, value] : gm.fields())
    if (name != "processing")
      stripped.append(name, value);
  gm = stripped;
  g.write((w.folder / "lacking_Dulo.mat").string());
  try {
    Measurement lacking({(w.folder / "lacking_Dulo.mat").string()}, "Dulo", "None");
    FAIL() << "a file without its processing was read";
  } catch (const FileError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("processing is missing"));
  }
}

// Another MATLAB-file reader sees the structure and the discharges (Debian's SciPy; the test is
// skipped without it).
TEST(SavedFileElsewhere, SciPyReadsTheStructureAndTheDischarges) {
  // The system interpreter path is fixed. The test is skipped when it is absent or cannot import
  // scipy.io.
  const char* python = "/usr/bin/python3";
  if (!fs::exists(python) ||
      std::system((std::string(python) + " -c 'import scipy.io' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "Python's SciPy is not installed";
  const Written w(scenario("TRDI"), "saved_scipy", 8);
  const Measurement m = load(w);
  const std::string file = save(m, w.folder, "scipy_Dulo.mat");
  const fs::path script = w.folder / "read.py";
  // The script prints, one per line: the version, the meas_struct field names, each discharge
  // total as repr, the selected boat and depth references, and the first in-transect index.
  std::ofstream(script) << R"(import sys, scipy.io
d = scipy.io.loadmat(sys.argv[1], squeeze_me=True, struct_as_record=False)
print(d['version'])
s = d['meas_struct']
print(' '.join(s._fieldnames))
for q in s.discharge:
    print(repr(float(q.total)))
print(s.transects[0].boatVel.selected, s.transects[0].depths.selected)
print(int(s.transects[0].inTransectIdx[0]))
)";
  const fs::path out = w.folder / "read.txt";
  // Output goes to a text file, and a non-zero exit status from Python fails the test here.
  ASSERT_EQ(0, std::system((std::string(python) + " " + script.string() + " " + file + " > " +
                            out.string())
                               .c_str()));
  std::ifstream in(out);
  std::string version, fields;
  std::getline(in, version);
  std::getline(in, fields);
  EXPECT_EQ(dulo_version_text(), version);
  // The names must appear in the order the fields were written.
  EXPECT_EQ("stationName stationNumber processing extTempChk initialSettings comments compassCal "
            "compassEval sysTest discharge transects extrapFit mbTests uncertainty qa userRating",
            fields);
  for (const QComp& q : m.discharge) {
    double total = 0;
    in >> total;
    // Python's repr of a float round-trips exactly, so each total can be compared with double
    // precision.
    EXPECT_DOUBLE_EQ(q.total, total);
  }
  std::string boat, depth;
  Index first = 0;
  in >> boat >> depth >> first;
  EXPECT_EQ("btVel", boat);
  EXPECT_EQ("btDepths", depth);
  // SciPy sees the stored value, which counts from 1, so it is the in-memory index plus one.
  EXPECT_EQ(m.transects[0].in_transect_idx.front() + 1, first);
}

}  // namespace
}  // namespace dulo
