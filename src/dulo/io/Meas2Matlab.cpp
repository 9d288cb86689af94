/*
 * Turns a Measurement into the record tree saved as `meas_struct` and writes it, with `version`,
 * to a MATLAB file; small helpers give the save comment and the login name, and tell whether a
 * MATLAB file is such a file. The constructor first settles which transects are saved, then writes
 * the top-level fields in a fixed order through one MatWriter. When only some transects are saved,
 * the quality and extrapolation records are narrowed by helpers that map each measurement position
 * to its position in the saved list. save_matlab_file builds that record, turns any MatError into
 * a FileError naming the file, and writes it. Empty top-level lists are written as a NaN scalar.
 */
#include "dulo/io/Meas2Matlab.h"

#include "dulo/Version.h"
#include "dulo/io/DuloMatFields.h"
#include "dulo/io/DuloMatQuality.h"
#include "dulo/io/FileError.h"
#include "dulo/measurement/Measurement.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>
#include <variant>

namespace dulo {

// The text is "Dulo " followed by kVersion; save_matlab_file uses it as its default `version`
// value.
std::string dulo_version_text() { return std::string("Dulo ") + kVersion; }

std::string file_saved_comment(const Measurement& meas, const std::tm& local_time,
                               const std::string& user, double q_factor, std::string_view q_units) {
  char stamp[32];
  // The format yields 19 characters, well inside the 32-byte buffer; local_time is printed as
  // given, with no time-zone conversion.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local_time);
  // A discharge map without "total_mean" reports NaN, which the loop below prints as " nan".
  const std::map<std::string, double> q = Measurement::mean_discharges(meas);
  const auto total = q.find("total_mean");
  const double uncertainty = meas.uncertainty ? meas.uncertainty->total_95_user : kNaN;
  char text[160];
  // The units are printed with an explicit length because a string_view need not end in a null
  // character; snprintf cuts the text at 159 characters rather than overrun the buffer. Example: a
  // total of 12.346 with q_factor 1 prints "   12.35".
  std::snprintf(text, sizeof text, "]: File Saved Q = %8.2f %.*s (Uncertainty: %4.1f%%)",
                (total == q.end() ? kNaN : total->second) * q_factor,
                static_cast<int>(q_units.size()), q_units.data(), uncertainty);
  // No "-nan" in a comment a user reads.
  std::string out = std::string("[") + stamp + ", " + user + text;
  // Each pass replaces the first "-nan" left with " nan" of the same length, so the search starts
  // again from the front and ends once none remain.
  for (std::size_t at = out.find("-nan"); at != std::string::npos; at = out.find("-nan"))
    out.replace(at, 4, " nan");
  return out;
}

std::string login_name() {
  // The password entry of the effective user is tried first, then the USER environment variable;
  // when both fail the result is empty.
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr)
    return pw->pw_name;
  if (const char* user = std::getenv("USER"); user != nullptr)
    return user;
  return {};
}

bool is_dulo_mat(const MatFile& file) {
  // Only the presence of both variables and the type of `version` are tested; `meas_struct` may be
  // of any type.
  return file.has("meas_struct") && file.has("version") && file.at("version").is_text();
}

namespace {

// Position in the saved list of each measurement position (-1 when not saved).
std::vector<Index> saved_positions(const std::vector<Index>& saved, std::size_t n) {
  // Example: saved {1, 3} with n 4 gives {-1, 0, -1, 1}. Every saved index must lie in [0, n),
  // which the constructor ensures before any call.
  std::vector<Index> pos(n, -1);
  for (std::size_t k = 0; k < saved.size(); ++k)
    pos[static_cast<std::size_t>(saved[k])] = static_cast<Index>(k);
  return pos;
}

// Transect indices of a quality list, kept for saved transects and renumbered.
std::vector<Index> renumber(const std::vector<Index>& idx, const std::vector<Index>& pos) {
  std::vector<Index> out;
  // Indices outside pos or of unsaved transects are dropped and the rest keep their order: with
  // pos {-1, 0, -1, 1}, the list {0, 3, 5} becomes {1}.
  for (Index i : idx)
    if (i >= 0 && static_cast<std::size_t>(i) < pos.size() && pos[static_cast<std::size_t>(i)] >= 0)
      out.push_back(pos[static_cast<std::size_t>(i)]);
  return out;
}

template <typename A>
A rows_of(const A& a, const std::vector<Index>& saved) {
  // An array with no rows holds no per-transect data and is returned unchanged; otherwise row k of
  // the result is row saved[k], and a saved index past the last row leaves its row uncopied.
  if (a.rows() == 0)
    return a;
  A out(static_cast<Index>(saved.size()), a.cols());
  for (std::size_t k = 0; k < saved.size(); ++k)
    if (saved[k] < a.rows())
      out.row(static_cast<Index>(k)) = a.row(saved[k]);
  return out;
}

// Every per-transect array of one quality group shrinks to the saved rows, in saved order.
void keep_rows(InvalidDataQA& q, const std::vector<Index>& saved) {
  q.q_total = rows_of(q.q_total, saved);
  q.q_max_run = rows_of(q.q_max_run, saved);
  q.q_total_caution = rows_of(q.q_total_caution, saved);
  q.q_total_warning = rows_of(q.q_total_warning, saved);
  q.q_max_run_caution = rows_of(q.q_max_run_caution, saved);
  q.q_max_run_warning = rows_of(q.q_max_run_warning, saved);
  q.all_invalid = rows_of(q.all_invalid, saved);
}

// The quality record of the saved transects: per-transect rows and transect lists follow the
// saved list; statuses and messages are those of the whole measurement.
QAData subset_qa(const QAData& qa, const std::vector<Index>& saved, std::size_t n) {
  // The copy keeps every status and message; only the arrays and index lists below are narrowed.
  QAData out = qa;
  const std::vector<Index> pos = saved_positions(saved, n);
  // The cast fixes the element type of the braced list, so each of the five group pointers
  // converts to InvalidDataQA*.
  for (InvalidDataQA* q : {static_cast<InvalidDataQA*>(&out.depths), &out.bt_vel, &out.gga_vel,
                           &out.vtg_vel, &out.w_vel})
    keep_rows(*q, saved);
  // Compass and edge lists hold transect indices rather than rows, so they are renumbered, not
  // cut.
  CompassQA& c = out.compass;
  for (std::vector<Index>* l :
       {&c.magvar_idx, &c.mag_error_idx, &c.pitch_mean_warning_idx, &c.pitch_mean_caution_idx,
        &c.pitch_std_caution_idx, &c.roll_mean_warning_idx, &c.roll_mean_caution_idx,
        &c.roll_std_caution_idx})
    *l = renumber(*l, pos);
  EdgesQA& e = out.edges;
  for (std::vector<Index>* l :
       {&e.left_q_idx, &e.right_q_idx, &e.left_dist_moved_idx, &e.right_dist_moved_idx,
        &e.invalid_transect_left_idx, &e.invalid_transect_right_idx, &e.left_zero_idx,
        &e.right_zero_idx})
    *l = renumber(*l, pos);
  return out;
}

// The extrapolation fit of the saved transects: their profiles and fits, then the composite.
ComputeExtrap subset_extrap(const ComputeExtrap& fit, const std::vector<Index>& saved,
                            std::size_t n) {
  // Only the fields copied below carry over; everything else in the result keeps its default
  // value.
  ComputeExtrap out;
  out.threshold = fit.threshold;
  out.subsection = fit.subsection;
  out.fit_method = fit.fit_method;
  out.messages = fit.messages;
  out.q_sensitivity = fit.q_sensitivity;
  const auto pick = [&](const auto& list, auto& into) {
    // A per-transect list holds n+1 entries, the last being the composite. Example: n 3, saved {0,
    // 2} and entries e0..e3 give {e0, e2, e3}.
    if (list.size() != n + 1) {  // not one entry per transect: keep as it is
      into = list;
      return;
    }
    for (Index k : saved)
      into.push_back(list[static_cast<std::size_t>(k)]);
    into.push_back(list.back());
  };
  pick(fit.norm_data, out.norm_data);
  pick(fit.sel_fit, out.sel_fit);
  return out;
}

MatValue setting_value(const SettingValue& v) {
  // An unset setting becomes an empty value, a bool a 1x1 logical, a double a scalar, and any
  // other alternative text.
  return std::visit(
      [](const auto& x) -> MatValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return MatValue();
        else if constexpr (std::is_same_v<T, bool>)
          return MatValue::logical({1, 1}, {x ? 1.0 : 0.0});
        else if constexpr (std::is_same_v<T, double>)
          return MatValue::scalar(x);
        else
          return MatValue::text(x);
      },
      v);
}

// A missing temperature goes out as an empty text.
MatValue temperature(double t) { return std::isnan(t) ? MatValue::text("") : MatValue::scalar(t); }

}  // namespace

Meas2Matlab::Meas2Matlab(const Measurement& meas, const std::optional<std::vector<Index>>& checked) {
  const std::size_t n = meas.transects.size();
  std::vector<Index> saved;
  // Requested indices outside [0, n) and repeats are dropped, and sorting restores measurement
  // order: checked {2, 0, 2, 7} with three transects saves {0, 2}.
  if (checked) {
    for (Index k : *checked)
      if (k >= 0 && static_cast<std::size_t>(k) < n &&
          std::find(saved.begin(), saved.end(), k) == saved.end())
        saved.push_back(k);
    std::sort(saved.begin(), saved.end());
  } else {
    for (std::size_t k = 0; k < n; ++k)
      saved.push_back(static_cast<Index>(k));
  }
  // A checked list naming every transect also counts as all, so the full records are written
  // without narrowing.
  const bool all = saved.size() == n;

  MatWriter io;
  io("station_name", meas.station_name);
  io("station_number", meas.station_number);
  io("processing", meas.processing);
  {
    // Each missing temperature of the check is written as an empty text; the units are written as
    // given.
    MatRecord t;
    t.append("user", temperature(meas.ext_temp_chk.user));
    t.append("units", MatValue::text(meas.ext_temp_chk.units));
    t.append("adcp", temperature(meas.ext_temp_chk.adcp));
    io.value("ext_temp_chk", MatValue::record(std::move(t)));
  }
  {
    MatRecord s;
    // Without initial settings the field is an empty record, not an absent one.
    if (meas.initial_settings)
      for (const auto& [key, value] : *meas.initial_settings)
        s.append(key, setting_value(value));
    io.value("initial_settings", MatValue::record(std::move(s)));
  }
  if (meas.comments.empty()) {
    io.value("comments", MatValue::scalar(kNaN));  // an empty list at the top level
  } else {
    std::vector<MatValue> cells;
    for (const std::string& c : meas.comments)
      cells.push_back(MatValue::cell({1, 1}, {MatValue::text(c)}));
    const std::size_t count = cells.size();  // before the move: arguments are evaluated in any order
    io.value("comments", MatValue::cell({1, count}, std::move(cells)));
  }
  // Lists of tests: an empty list is one blank test.
  pre_measurements(io, "compass_cal", meas.compass_cal, PreMeasurementKind::Compass);
  pre_measurements(io, "compass_eval", meas.compass_eval, PreMeasurementKind::Compass);
  pre_measurements(io, "system_test", meas.system_tst, PreMeasurementKind::SystemTest);

  std::vector<QComp> no_discharge;
  // Indices past the end of a list are skipped, so a discharge list shorter than the transects
  // yields fewer records; the elements are referenced, not copied.
  const auto pick = [&](const auto& list) {
    std::vector<std::reference_wrapper<const std::decay_t<decltype(list[0])>>> out;
    for (Index k : saved)
      if (static_cast<std::size_t>(k) < list.size())
        out.push_back(std::cref(list[static_cast<std::size_t>(k)]));
    return out;
  };
  // Records of the saved transects and their discharges, without copying them.
  const auto records = [&](std::string_view attr, const auto& refs) {
    if (refs.empty()) {
      io.value(attr, MatValue::scalar(kNaN));  // an empty list at the top level
      return;
    }
    std::vector<MatRecord> recs;
    recs.reserve(refs.size());
    for (const auto& r : refs) {
      // Each element is written by write_fields into its own MatWriter, and that writer's record
      // is moved into the array.
      MatWriter sub;
      write_fields(sub, r.get());
      recs.push_back(std::move(sub.record));
    }
    const std::size_t count = recs.size();
    io.value(attr, MatValue::record_array({1, count}, std::move(recs)));
  };
  records("discharge", pick(meas.discharge));
  records("transects", pick(meas.transects));

  // Without an extrapolation fit the field is still written, as an empty value; qa below is
  // treated the same way.
  if (meas.extrap_fit) {
    if (all)
      io.object("extrap_fit", *meas.extrap_fit);
    else
      io.object("extrap_fit", subset_extrap(*meas.extrap_fit, saved, n));
  } else {
    io.value("extrap_fit", MatValue());
  }
  // An empty list of moving-bed tests is written as a NaN scalar, like the other empty top-level
  // lists.
  if (meas.mb_tests.empty())
    io.value("mb_tests", MatValue::scalar(kNaN));
  else
    io.objects("mb_tests", meas.mb_tests);
  io.object("uncertainty", meas.uncertainty);
  if (meas.qa) {
    if (all)
      io.object("qa", *meas.qa);
    else
      io.object("qa", subset_qa(*meas.qa, saved, n));
  } else {
    io.value("qa", MatValue());
  }
  io("user_rating", meas.user_rating);
  // The finished record is moved out, so io holds nothing afterwards.
  matlab_dict = std::move(io.record);
}

std::string Meas2Matlab::save_matlab_file(const Measurement& meas, const std::string& file_name,
                                          std::string_view version,
                                          const std::optional<std::vector<Index>>& checked) {
  std::string name = file_name;
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // The letters "mat" are compared without case but the dot must be exact: "run.MAT" stays as it
  // is, while "run" and "run.mat.bak" gain ".mat".
  if (name.size() < 4 || lower(name[name.size() - 3]) != 'm' || lower(name[name.size() - 2]) != 'a' ||
      lower(name[name.size() - 1]) != 't' || name[name.size() - 4] != '.')
    name += ".mat";
  MatFile file;
  // Only MatError is caught here, and the FileError raised names the file after the ending was
  // added.
  try {
    Meas2Matlab m(meas, checked);
    file.vars.append("meas_struct", MatValue::record(std::move(m.matlab_dict)));
    file.vars.append("version", MatValue::text(std::string(version)));
  } catch (const MatError& e) {
    throw FileError(name, std::string("cannot be written (") + e.what() + ")");
  }
  // Errors from writing lie outside the try and reach the caller as file.write raises them.
  file.write(name, true);
  return name;
}

}  // namespace dulo
