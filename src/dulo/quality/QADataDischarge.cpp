// The checks of how much of each transect's discharge rests on estimated data (depths, boat
// velocities, water velocities), of the extrapolation's uncertainty and of the edges.

#include "dulo/discharge/QComp.h"
#include "dulo/discharge/Uncertainty.h"
#include "dulo/measurement/Measurement.h"
#include "dulo/numeric/common_functions.h"
#include "dulo/numeric/format.h"
#include "dulo/numeric/nan_stats.h"
#include "dulo/quality/QAData.h"
#include "dulo/transect/StartEdge.h"
#include "dulo/transect/TransectData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace dulo {

namespace {

// A threshold as the messages print it: fixed decimals, right-aligned in `width` characters.
std::string threshold_text(double value, int width, int decimals) {
  // Example: 5 with width 2 and 0 decimals gives "5", which is padded to " 5". With width 0
  // nothing is padded, so 3 with 1 decimal stays "3.0".
  std::string s = format_fixed(value, decimals);
  if (static_cast<int>(s.size()) < width)
    s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  return s;
}

// The value of a per-ensemble discharge, NaN (or missing) counting as nothing.
double q_at(const ArrayXd& q, Index k) {
  // An index past the end of the array also counts as 0. This lets a validity mask that is longer
  // than a discharge array be summed without reading out of bounds.
  return k < q.size() && !std::isnan(q(k)) ? q(k) : 0.0;
}

// The discharge of a transect, or an empty one when the measurement holds none for it.
const QComp& discharge_of(const Measurement& meas, std::size_t n) {
  // The fallback is a function-local static, so the returned reference stays valid after the call.
  static const QComp kNone;
  return n < meas.discharge.size() ? meas.discharge[n] : kNone;
}

// |q / total * 100|: a total of 0 gives inf (above every threshold) or NaN (above none).
double percent_of(double q, double total) {
  // Example: q = 2 and total = 40 give 5. The absolute value means a negative invalid discharge is
  // judged by its size.
  return std::abs(q / total * 100.0);
}

// The caution and warning flags of one percentage against a pair of thresholds.
void set_flags(double percent, double caution, double warning, bool& caution_flag,
               bool& warning_flag) {
  // The warning takes precedence: a percentage above the warning threshold sets only the warning
  // flag. Flags are only ever set, never cleared, so the caller's reset supplies the false
  // baseline. A NaN percentage fails both comparisons and sets nothing.
  if (percent > warning)
    warning_flag = true;
  else if (percent > caution)
    caution_flag = true;
}

// The validity of one row of a boat reference over the in-transect ensembles; ensembles beyond
// the reference's data count as invalid.
ArrayXb boat_validity(const BoatData& boat, Index row, const std::vector<Index>& idx) {
  // `row` is the filter plane and each entry of `idx` is an ensemble number of the whole file.
  // Result position k matches idx[k], which is the position invalid_qa uses to index the discharge
  // arrays.
  ArrayXb valid(static_cast<Index>(idx.size()));
  const ArrayXXb& vd = boat.valid_data;
  for (std::size_t k = 0; k < idx.size(); ++k) {
    const Index i = idx[k];
    valid(static_cast<Index>(k)) = row < vd.rows() && i >= 0 && i < vd.cols() && vd(row, i);
  }
  return valid;
}

bool any_of(const ArrayXXb& flags, Index col) {
  // A column beyond the matrix counts as no flag at all, rather than an out-of-range read.
  return col < flags.cols() && flags.col(col).any();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Discharge resting on invalid ensembles

std::tuple<double, double, Index> QAData::invalid_qa(const ArrayXb& valid, const QComp& discharge) {
  // The walk is over the in-transect ensembles in order. An invalid ensemble adds its middle, top
  // and bottom discharge to the total and to the current run, where a run is a stretch of
  // consecutive invalid ensembles. Example: valid [T,F,F,T,F], with discharges 2 and 3 at
  // positions 1 and 2 and -6 at position 4, gives two runs of 5 and -6. The result is total -1,
  // max_run 6 and 3 invalid ensembles.
  double total = 0.0;
  Index n_invalid = 0;
  Index n_runs = 0;
  double max_run = 0.0;
  double run = 0.0;
  bool in_run = false;
  for (Index k = 0; k < valid.size(); ++k) {
    if (valid(k)) {
      // A valid ensemble closes the open run. The run's absolute value is compared, because
      // negative discharge can add up to a large run.
      if (in_run)
        max_run = std::max(max_run, std::abs(run));
      in_run = false;
      continue;
    }
    const double q =
        q_at(discharge.middle_ens, k) + q_at(discharge.top_ens, k) + q_at(discharge.bottom_ens, k);
    total += q;
    ++n_invalid;
    if (!in_run) {
      ++n_runs;
      run = 0.0;
      in_run = true;
    }
    run += q;
  }
  // A run that reaches the last ensemble is never closed by a valid one, so it is closed here.
  if (in_run)
    max_run = std::max(max_run, std::abs(run));
  // A single gap is judged by the total alone.
  if (n_runs < 2)
    max_run = 0.0;
  return {total, max_run, n_invalid};
}

// ---------------------------------------------------------------------------------------------
// Depths

void QAData::depths_qa(const Measurement& meas) {
  // Rows cover every transect and there is a single plane. Once there is any transect the status
  // is "good", even if none are checked; the flag checks below can then raise it.
  const auto n_transects = static_cast<Index>(meas.transects.size());
  depths.reset(n_transects, 1);
  depths.draft = 0;
  depths.status = n_transects > 0 ? "good" : "inactive";

  std::vector<double> drafts;
  // Unchecked transects keep the NaN and false values from reset and add no draft.
  for (std::size_t n = 0; n < meas.transects.size(); ++n) {
    const TransectData& t = meas.transects[n];
    if (!t.checked)
      continue;
    const DepthData* d = t.depths.selected_data();
    // Rounding to two decimals makes drafts that differ by less than a centimetre compare equal. A
    // transect without selected depth data adds NaN.
    drafts.push_back(d != nullptr ? round_half_even(d->draft_use_m, 2) : kNaN);

    const auto& idx = t.in_transect_idx;
    ArrayXb valid = ArrayXb::Constant(static_cast<Index>(idx.size()), false);
    if (d != nullptr) {
      // With composite depths, an ensemble is valid when its depth source is anything other than
      // "NA" or "IN". Otherwise it needs its valid flag and a processed depth that is not NaN. Any
      // ensemble index past either array counts as invalid.
      const bool composite = t.depths.composite == "On";
      const auto n_source = static_cast<Index>(d->depth_source_ens.size());
      for (std::size_t k = 0; k < idx.size(); ++k) {
        const Index i = idx[k];
        bool ok = false;
        if (composite) {
          if (i < n_source) {
            const std::string& s = d->depth_source_ens[static_cast<std::size_t>(i)];
            ok = s != "NA" && s != "IN";
          }
        } else {
          ok = i < d->valid_data.size() && d->valid_data(i) && i < d->depth_processed_m.size() &&
               !std::isnan(d->depth_processed_m(i));
        }
        valid(static_cast<Index>(k)) = ok;
      }
    }
    const auto row = static_cast<Index>(n);
    // This also holds for a checked transect with no in-transect ensembles, since an empty mask
    // has nothing valid.
    if (!valid.any())
      depths.all_invalid(row) = true;

    const QComp& q = discharge_of(meas, n);
    const auto [q_total, q_max_run, n_invalid] = invalid_qa(valid, q);
    (void)n_invalid;
    depths.q_total(row, 0) = q_total;
    depths.q_max_run(row, 0) = q_max_run;
    // Both percentages are taken against the transect's own total discharge, so a transect with
    // zero total gives inf or NaN (see percent_of).
    set_flags(percent_of(q_max_run, q.total), q_run_threshold_caution, q_run_threshold_warning,
              depths.q_max_run_caution(row, 0), depths.q_max_run_warning(row, 0));
    set_flags(percent_of(q_total, q.total), q_total_threshold_caution, q_total_threshold_warning,
              depths.q_total_caution(row, 0), depths.q_total_warning(row, 0));
  }
  // With no transects there are no messages, and the status stays "inactive".
  if (n_transects == 0)
    return;

  // Each finding raises the status; a milder later finding never lowers it.
  auto add = [this](std::string_view status, std::string text, int priority) {
    raise_status(depths.status, status);
    depths.messages.push_back({std::move(text), priority, qa_module::kDepth});
  };
  // NaN never equals itself, so `same` treats two missing drafts as equal. Without this, all-NaN
  // drafts would read as inconsistent.
  const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  // Each draft is compared with the first one. With no checked transects, all_of over an empty
  // range is true and front() is never evaluated.
  const bool consistent =
      std::all_of(drafts.begin(), drafts.end(), [&](double v) { return same(v, drafts.front()); });
  if (!consistent) {
    depths.draft = 1;
    add("caution", "Depth: Transducer depth is not consistent among transects;", 2);
  }
  // A NaN draft fails `< 0.01`, so a missing draft never counts as too shallow. When both findings
  // occur, draft ends as 2.
  if (std::any_of(drafts.begin(), drafts.end(), [](double v) { return v < 0.01; })) {
    depths.draft = 2;
    add("warning", "DEPTH: Transducer depth is too shallow, likely 0;", 1);
  }
  const std::string run_text = "Int. Q for consecutive invalid ensembles exceeds ";
  const std::string total_text = "Int. Q for invalid ensembles in a transect exceeds ";
  // Only the most severe message of each kind is added. With the default thresholds and width 2,
  // the texts read "exceeds  5%;" and "exceeds 25%;".
  if (depths.q_max_run_warning.any())
    add("warning", "DEPTH: " + run_text + threshold_text(q_run_threshold_warning, 2, 0) + "%;", 1);
  else if (depths.q_max_run_caution.any())
    add("caution", "Depth: " + run_text + threshold_text(q_run_threshold_caution, 2, 0) + "%;", 2);
  if (depths.q_total_warning.any())
    add("warning", "DEPTH: " + total_text + threshold_text(q_total_threshold_warning, 2, 0) + "%;",
        1);
  else if (depths.q_total_caution.any())
    add("caution", "Depth: " + total_text + threshold_text(q_total_threshold_caution, 2, 0) + "%;",
        2);
  // The status is raised to "warning", while the message is stored with priority 2.
  if (depths.all_invalid.any())
    add("warning", "DEPTH: There are no valid depths for one or more transects.", 2);
}

// ---------------------------------------------------------------------------------------------
// Boat velocity

void QAData::boat_qa(const Measurement& meas) {
  // `row` is the filter-plane row of the reference's validity data and also the column of the
  // area's matrices; `label` begins that plane's messages.
  struct Plane {
    Index row;
    const char* label;
  };
  struct Reference {
    const char* name;
    InvalidDataQA* area;
    const char* warning_prefix;
    const char* caution_prefix;
    int module;
    std::vector<Plane> planes;
  };
  // Every area is reset with six columns, which covers rows 0 to 5. VTG lists no planes 2 and 3,
  // so its columns for them keep their reset values.
  const std::vector<Reference> references = {
      {"bt_vel",
       &bt_vel,
       "BT-",
       "bt-",
       qa_module::kBottomTrack,
       {{0, "All: "},
        {1, "Original: "},
        {2, "ErrorVel: "},
        {3, "VertVel: "},
        {4, "Other: "},
        {5, "3Beams: "}}},
      {"gga_vel",
       &gga_vel,
       "GGA-",
       "gga-",
       qa_module::kGps,
       {{0, "All: "},
        {1, "Original: "},
        {2, "DGPS: "},
        {3, "Altitude: "},
        {4, "Other: "},
        {5, "HDOP: "}}},
      {"vtg_vel",
       &vtg_vel,
       "VTG-",
       "vtg-",
       qa_module::kGps,
       {{0, "All: "}, {1, "Original: "}, {4, "Other: "}, {5, "HDOP: "}}}};

  const auto n_transects = static_cast<Index>(meas.transects.size());
  const std::string run_text = "Int. Q for consecutive invalid ensembles exceeds ";
  const std::string total_text = "Int. Q for invalid ensembles in a transect exceeds ";
  // This is declared outside the reference loop but only the VTG pass sets it, so the speed check
  // runs at most once per call.
  bool vtg_speed_checked = false;

  for (const Reference& ref : references) {
    InvalidDataQA& area = *ref.area;
    area.reset(n_transects, 6);
    // 0 means no finding, 1 caution and 2 warning. It is turned into the status after all planes,
    // instead of raising the status message by message.
    int severity = 0;
    const std::string warning_prefix = ref.warning_prefix;
    const std::string caution_prefix = ref.caution_prefix;
    auto add = [&](std::string text, int priority) {
      area.messages.push_back({std::move(text), priority, ref.module});
    };

    for (const Plane& plane : ref.planes) {
      const Index p = plane.row;
      for (std::size_t n = 0; n < meas.transects.size(); ++n) {
        const TransectData& t = meas.transects[n];
        // A transect without this reference is skipped like an unchecked one, and its row keeps
        // the reset values.
        const BoatData* boat = t.boat_vel.get(ref.name);
        if (!t.checked || boat == nullptr)
          continue;
        // The status becomes "good" as soon as any checked transect carries the reference; the
        // severity found later may replace it.
        area.status = "good";
        const auto row = static_cast<Index>(n);
        const ArrayXb valid = boat_validity(*boat, p, t.in_transect_idx);
        const QComp& q = discharge_of(meas, n);
        const auto [q_total, q_max_run, n_invalid] = invalid_qa(valid, q);
        (void)n_invalid;
        area.q_total(row, p) = q_total;
        area.q_max_run(row, p) = q_max_run;
        // Only plane 0 decides whether a transect has no valid data at all.
        if (p == 0 && !valid.any())
          area.all_invalid(row) = true;
        set_flags(percent_of(q_max_run, q.total), q_run_threshold_caution, q_run_threshold_warning,
                  area.q_max_run_caution(row, p), area.q_max_run_warning(row, p));
        set_flags(percent_of(q_total, q.total), q_total_threshold_caution,
                  q_total_threshold_warning, area.q_total_caution(row, p),
                  area.q_total_warning(row, p));

        // VTG velocities of a slow boat are unreliable: judged once, on the first checked
        // transect that navigates by VTG.
        if (std::string_view(ref.name) == "vtg_vel" && !vtg_speed_checked &&
            t.boat_vel.selected == "vtg_vel" && boat->u_mps.size() > 0 &&
            boat->v_mps.size() == boat->u_mps.size()) {
          vtg_speed_checked = true;
          // Speed is sqrt(u² + v²) per ensemble, averaged while ignoring NaN. Example: u = 0.2 and
          // v = 0.1 give about 0.224 m/s, which is below 0.24, so it is a caution.
          const double speed = nanmean((boat->u_mps.square() + boat->v_mps.square()).sqrt());
          if (speed < 0.24) {
            // This sets column 2, which is not among the VTG planes listed, so the plane messages
            // below never report it. The speed message is added directly instead.
            area.q_total_caution(row, 2) = true;
            severity = std::max(severity, 1);
            add("vtg-AvgSpeed: VTG data may not be accurate for average boat speed less "
                "than0.24 m/s (0.8 ft/s);",
                2);
          }
        }
      }

      // Messages are built per plane after all transects have set their flags. Width 0 with one
      // decimal prints, for example, "5.0%".
      const std::string label = plane.label;
      if (any_of(area.q_max_run_warning, p)) {
        add(warning_prefix + label + run_text + threshold_text(q_run_threshold_warning, 0, 1) +
                "%;",
            1);
        // A warning sets severity to 2 outright, while a caution can only raise it to 1, so a
        // later caution never lowers an earlier warning.
        severity = 2;
      } else if (any_of(area.q_max_run_caution, p)) {
        add(caution_prefix + label + run_text + threshold_text(q_run_threshold_caution, 0, 1) +
                "%;",
            2);
        severity = std::max(severity, 1);
      }
      if (any_of(area.q_total_warning, p)) {
        add(warning_prefix + label + total_text + threshold_text(q_total_threshold_warning, 0, 1) +
                "%;",
            1);
        severity = 2;
      } else if (any_of(area.q_total_caution, p)) {
        add(caution_prefix + label + total_text + threshold_text(q_total_threshold_caution, 0, 1) +
                "%;",
            2);
        severity = std::max(severity, 1);
      }
    }

    // A transect without a single valid boat velocity is as serious as it gets, whatever the
    // other planes found.
    if (area.all_invalid.any()) {
      // all_invalid was filled from plane 0 only. Any transect it flags makes the whole area a
      // warning.
      add(warning_prefix + "All: There are no valid data for one or more transects.;", 1);
      severity = 2;
    }
    // With severity 0 the status stays as the loop left it: "good" if any checked transect had the
    // reference, else "inactive".
    if (severity == 2)
      area.status = "warning";
    else if (severity == 1)
      area.status = "caution";
  }
}

// ---------------------------------------------------------------------------------------------
// Water velocity

void QAData::water_qa(const Measurement& meas) {
  struct Plane {
    Index row;
    const char* label;
  };
  // Both lists leave out row 6. Other manufacturers add row 7 (SNR), which is why their reset
  // below makes eight columns instead of seven.
  static const std::vector<Plane> kTrdiPlanes = {{0, "All: "},      {1, "Original: "},
                                                 {2, "ErrorVel: "}, {3, "VertVel: "},
                                                 {4, "Other: "},    {5, "3Beams: "}};
  static const std::vector<Plane> kOtherPlanes = {
      {0, "All: "},   {1, "Original: "}, {2, "ErrorVel: "}, {3, "VertVel: "},
      {4, "Other: "}, {5, "3Beams: "},   {7, "SNR:"}};
  // The first transect's manufacturer decides the planes for every transect. With no transects,
  // TRDI is assumed.
  const bool trdi = meas.transects.empty() || meas.transects.front().adcp.manufacturer == "TRDI";
  const std::vector<Plane>& planes = trdi ? kTrdiPlanes : kOtherPlanes;
  const auto n_transects = static_cast<Index>(meas.transects.size());
  w_vel.reset(n_transects, trdi ? 7 : 8);
  const bool any_checked = std::any_of(meas.transects.begin(), meas.transects.end(),
                                       [](const TransectData& t) { return t.checked; });
  // Without checked transects the status stays "inactive" and no messages are added.
  if (!any_checked)
    return;
  w_vel.status = "good";

  for (std::size_t n = 0; n < meas.transects.size(); ++n) {
    const TransectData& t = meas.transects[n];
    if (!t.checked)
      continue;
    const auto row = static_cast<Index>(n);
    const QComp& q = discharge_of(meas, n);
    // Each slice vd(p) holds cells x file ensembles for one plane, so rows are cells.
    const Array3b& vd = t.w_vel.valid_data;
    const auto& idx = t.in_transect_idx;
    const auto m = static_cast<Index>(idx.size());
    const Index n_cells = vd.rows();
    // Below the deepest cell with a middle discharge no cell counts: per ensemble, the number of
    // rows down to that cell (cells below the side-lobe cutoff never carry discharge).
    const Index n_q_ens = std::min(m, q.middle_cells.cols());
    const Index n_q_rows = std::min(n_cells, q.middle_cells.rows());
    std::vector<Index> q_rows(static_cast<std::size_t>(m), 0);
    // q_rows[k] is one past the deepest non-NaN middle cell of in-transect ensemble k. Example: a
    // column [1.2, NaN, 0.8, NaN, NaN] gives 3. An all-NaN column, or an ensemble past
    // middle_cells' columns, keeps 0. middle_cells is indexed by in-transect position k, while
    // validity uses the file ensemble i.
    for (Index k = 0; k < n_q_ens; ++k) {
      Index r = n_q_rows;
      while (r > 0 && std::isnan(q.middle_cells(r - 1, k)))
        --r;
      q_rows[static_cast<std::size_t>(k)] = r;
    }

    // Whether an ensemble has a valid cell in a plane, and the middle discharge of its cells
    // invalid in that plane: one pass over the plane's cells. Validity flags are bytes, so the
    // searches go through memchr.
    static_assert(sizeof(bool) == 1);
    auto scan = [&](Index p, ArrayXb& valid, double& q_cells) {
      valid = ArrayXb::Constant(m, false);
      q_cells = 0.0;
      // A plane that the data lacks leaves every ensemble invalid and adds no cell discharge.
      if (p >= vd.slices())
        return;
      const auto slice = vd(p);
      for (Index k = 0; k < m; ++k) {
        const Index i = idx[static_cast<std::size_t>(k)];
        // An ensemble number outside the slice leaves that ensemble invalid and adds no cell
        // discharge.
        if (i < 0 || i >= slice.cols())
          continue;
        // This relies on each column of the slice being contiguous, so that the cells of ensemble
        // i are n_cells consecutive bytes.
        const bool* cells = slice.col(i).data();
        const auto* bytes = reinterpret_cast<const unsigned char*>(cells);
        // An ensemble is valid when any of its cells is valid, that is, any byte equals 1.
        valid(k) = n_cells > 0 && std::memchr(bytes, 1, static_cast<std::size_t>(n_cells));
        const Index rows = q_rows[static_cast<std::size_t>(k)];
        const double* qc = rows > 0 ? &q.middle_cells(0, k) : nullptr;
        for (Index c = 0; c < rows; ++c) {
          // This finds the next invalid cell from c within the first `rows` cells. Example: rows 4
          // with flags [1,0,1,0] finds c = 1 and then c = 3, adding qc[1] + qc[3]. Cells at or
          // below `rows` are never charged.
          const void* hit = std::memchr(bytes + c, 0, static_cast<std::size_t>(rows - c));
          if (hit == nullptr)
            break;
          // Setting c to the hit and then letting the loop increment it resumes the search just
          // past that cell.
          c = static_cast<const unsigned char*>(hit) - bytes;
          if (!std::isnan(qc[c]))
            q_cells += qc[c];
        }
      }
    };

    ArrayXb original;
    double q_cells_original = 0.0;
    // The raw plane is scanned once. The plane loop reuses the result, and the filter planes below
    // also need it.
    scan(water_row::kRaw, original, q_cells_original);
    for (const Plane& plane : planes) {
      const Index p = plane.row;
      ArrayXb valid;
      double q_cells = 0.0;
      if (p == water_row::kRaw) {
        valid = original;
        q_cells = q_cells_original;
      } else {
        scan(p, valid, q_cells);
      }
      // A filter is charged only with the ensembles the instrument itself had kept.
      if (p > water_row::kRaw)
        valid = valid || !original;
      if (p == 0 && !valid.any())
        w_vel.all_invalid(row) = true;

      const auto [q_total, q_max_run, n_invalid] = invalid_qa(valid, q);
      (void)n_invalid;
      w_vel.q_total(row, p) = q_total;
      w_vel.q_max_run(row, p) = q_max_run;
      // The warning is judged on the invalid ensembles alone. The caution below uses a larger sum
      // that also counts invalid cells.
      if (percent_of(q_total, q.total) > q_total_threshold_warning)
        w_vel.q_total_warning(row, p) = true;
      set_flags(percent_of(q_max_run, q.total), q_run_threshold_caution, q_run_threshold_warning,
                w_vel.q_max_run_caution(row, p), w_vel.q_max_run_warning(row, p));

      // The caution counts the invalid cells of valid ensembles too.
      double q_invalid = q_cells;
      // Top and bottom discharge of invalid ensembles is added to the cell sum. Their middle
      // discharge is already in q_cells, because an ensemble without a valid cell had every cell
      // scanned as invalid.
      for (Index k = 0; k < valid.size(); ++k)
        if (!valid(k))
          q_invalid += q_at(q.top_ens, k) + q_at(q.bottom_ens, k);
      // Unlike percent_of, this share is signed, so a negative sum never reaches the caution
      // threshold.
      if (q_invalid / q.total * 100.0 > q_total_threshold_caution)
        w_vel.q_total_caution(row, p) = true;
    }
  }

  int severity = 0;
  auto add = [this](std::string text, int priority) {
    w_vel.messages.push_back({std::move(text), priority, qa_module::kWaterTrack});
  };
  // Messages are built once over all transects. Thresholds are padded to width 3, so the default 5
  // prints as "  5".
  const std::string run_text = "Int. Q for consecutive invalid ensembles exceeds ";
  const std::string total_text = "Int. Q for invalid cells and ensembles in a transect exceeds ";
  for (const Plane& plane : planes) {
    const Index p = plane.row;
    const std::string label = plane.label;
    if (any_of(w_vel.q_max_run_warning, p)) {
      add("WT-" + label + run_text + threshold_text(q_run_threshold_warning, 3, 0) + "%;", 1);
      severity = 2;
    } else if (any_of(w_vel.q_max_run_caution, p)) {
      add("wt-" + label + run_text + threshold_text(q_run_threshold_caution, 3, 0) + "%;", 2);
      severity = std::max(severity, 1);
    }
    if (any_of(w_vel.q_total_warning, p)) {
      add("WT-" + label + total_text + threshold_text(q_total_threshold_warning, 3, 0) + "%;", 1);
      severity = 2;
    } else if (any_of(w_vel.q_total_caution, p)) {
      add("wt-" + label + total_text + threshold_text(q_total_threshold_caution, 3, 0) + "%;", 2);
      severity = std::max(severity, 1);
    }
  }
  // all_invalid was set only from plane 0, and any flagged transect makes the area a warning
  // regardless of the plane messages.
  if (w_vel.all_invalid.any()) {
    add("WT-All: There are no valid data for one or more transects.", 1);
    severity = 2;
  }
  if (severity == 2)
    w_vel.status = "warning";
  else if (severity == 1)
    w_vel.status = "caution";
}

// ---------------------------------------------------------------------------------------------
// Extrapolation

void QAData::extrapolation_qa(const Measurement& meas) {
  // Replaces the whole area, so a rerun starts from "inactive" with no messages.
  extrapolation = QAArea{};
  const bool any_checked = std::any_of(meas.transects.begin(), meas.transects.end(),
                                       [](const TransectData& t) { return t.checked; });
  if (!any_checked)
    return;
  extrapolation.status = "good";
  // The automatic estimate, whatever the hydrographer entered instead.
  const double u = meas.uncertainty ? meas.uncertainty->extrapolation_95 : kNaN;
  if (std::abs(u) > 2) {
    extrapolation.status = "caution";
    extrapolation.messages.push_back(
        {"Extrapolation: The extrapolation uncertainty is more than 2 percent;", 2,
         qa_module::kExtrapolation});
    extrapolation.messages.push_back(
        {"    Carefully review the extrapolation;", 2, qa_module::kExtrapolation});
  }
}

// ---------------------------------------------------------------------------------------------
// Edges

std::tuple<double, double, double> QAData::edge_distance_moved(const TransectData& transect) {
  // The ensemble count comes from the durations. Boat velocities are used only when they have
  // exactly that length; otherwise every velocity stays NaN.
  const ArrayXd& dt = transect.date_time.ens_duration_sec;
  const Index n = dt.size();
  const BoatData* boat = transect.boat_vel.selected_data();
  ArrayXd u = nans(n);
  ArrayXd v = nans(n);
  if (boat != nullptr && boat->u_processed_mps.size() == n && boat->v_processed_mps.size() == n) {
    u = boat->u_processed_mps;
    v = boat->v_processed_mps;
  }
  // A missing reference leaves the track at the origin: the NaN-ignoring sums count it as 0.
  const ArrayXd track_x = nancumsum(u * dt);
  const ArrayXd track_y = nancumsum(v * dt);
  // The distance made good is the straight line from the origin to the last position. With no
  // ensembles it is NaN.
  const double dmg = n > 0 ? std::hypot(track_x(n - 1), track_y(n - 1)) : kNaN;

  // The edge ensembles are ensemble numbers of the whole file.
  auto moved = [&](std::string_view edge) {
    // The movement is the straight distance between the positions at the first and last edge
    // ensembles, not the length of the path between them. An index outside the track gives NaN.
    const std::vector<Index> ens = QComp::edge_ensembles(edge, transect);
    if (ens.empty())
      return kNaN;
    const Index first = ens.front();
    const Index last = ens.back();
    if (first < 0 || last < 0 || first >= n || last >= n)
      return kNaN;
    return std::hypot(track_x(last) - track_x(first), track_y(last) - track_y(first));
  };
  // The order is right, left and then distance made good, matching the structured binding in
  // edges_qa.
  return {moved("right"), moved("left"), dmg};
}

void QAData::edges_qa(const Measurement& meas) {
  // Replaces the whole area, so every list and code starts empty or zero on each run.
  edges = EdgesQA{};
  const std::vector<Index> checked = Measurement::checked_transects(meas);
  if (checked.empty())
    return;
  edges.status = "good";
  auto add = [this](std::string_view status, std::string text, int priority) {
    raise_status(edges.status, status);
    edges.messages.push_back({std::move(text), priority, qa_module::kEdges});
  };

  // Example: totals 100 and 100 with left edges 6 and 4 give a mean left share of exactly 5%,
  // which does not exceed 5. Transect one's 6/100 = 0.06 still exceeds 0.05, so it gets the
  // per-transect message.
  const auto count = static_cast<double>(checked.size());
  double sum_total = 0.0, sum_left = 0.0, sum_right = 0.0;
  for (const Index n : checked) {
    const QComp& q = discharge_of(meas, static_cast<std::size_t>(n));
    sum_total += q.total;
    sum_left += q.left;
    sum_right += q.right;
  }
  const double mean_total = sum_total / count;
  const double left_percent = sum_left / count / mean_total * 100.0;
  const double right_percent = sum_right / count / mean_total * 100.0;

  // Share of the discharge.
  for (const Index n : checked) {
    const QComp& q = discharge_of(meas, static_cast<std::size_t>(n));
    // The per-transect test uses the signed ratio, so a negative edge discharge is never listed.
    // The mean test below uses the absolute value.
    if (q.left / mean_total > 0.05)
      edges.left_q_idx.push_back(n);
    if (q.right / mean_total > 0.05)
      edges.right_q_idx.push_back(n);
  }
  if (std::abs(left_percent) > 5) {
    edges.left_q = 1;
    add("caution", "Edges: Left edge Q is greater than 5%;", 1);
  } else if (!edges.left_q_idx.empty()) {
    edges.left_q = 1;
    add("caution", "Edges: One or more transects have a left edge Q greater than 5%;", 1);
  }
  if (std::abs(right_percent) > 5) {
    edges.right_q = 1;
    add("caution", "Edges: Right edge Q is greater than 5%;", 1);
  } else if (!edges.right_q_idx.empty()) {
    edges.right_q = 1;
    add("caution", "Edges: One or more transects have a right edge Q greater than 5%;", 1);
  }

  // Consistent sign (0 counts as positive).
  auto signs_differ = [&](double QComp::*edge) {
    bool positive = false, negative = false;
    for (const Index n : checked) {
      const double value = discharge_of(meas, static_cast<std::size_t>(n)).*edge;
      positive = positive || value >= 0;
      negative = negative || value < 0;
    }
    return positive && negative;
  };
  // The sign message also needs a mean edge share above 0.5%. This is signed, so a mostly negative
  // edge never gets it.
  if (signs_differ(&QComp::left) && left_percent > 0.5) {
    edges.left_sign = 1;
    add("caution", "Edges: Sign of left edge Q is not consistent;", 2);
  }
  if (signs_differ(&QComp::right) && right_percent > 0.5) {
    edges.right_sign = 1;
    add("caution", "Edges: Sign of right edge Q is not consistent;", 2);
  }

  // Boat movement while the edge ensembles were recorded.
  std::vector<double> right_moved, left_moved;
  ArrayXd dmg(static_cast<Index>(checked.size()));
  ArrayXd left_dist(static_cast<Index>(checked.size()));
  ArrayXd right_dist(static_cast<Index>(checked.size()));
  for (std::size_t k = 0; k < checked.size(); ++k) {
    const TransectData& t = meas.transects[static_cast<std::size_t>(checked[k])];
    const auto [right, left, made_good] = edge_distance_moved(t);
    right_moved.push_back(right);
    left_moved.push_back(left);
    dmg(static_cast<Index>(k)) = made_good;
    left_dist(static_cast<Index>(k)) = t.edges.left.distance_m.value_or(kNaN);
    right_dist(static_cast<Index>(k)) = t.edges.right.distance_m.value_or(kNaN);
  }
  // The limit is the smaller of 5% of the mean distance made good and the mean edge distance.
  // Example: a mean made good of 200 m gives 10 m, and a mean left distance of 6 m makes the left
  // limit 6. fmin ignores a NaN side, and a NaN movement never exceeds the limit.
  const double dmg_limit = 0.05 * nanmean(dmg);
  const double right_limit = std::fmin(dmg_limit, nanmean(right_dist));
  const double left_limit = std::fmin(dmg_limit, nanmean(left_dist));
  for (std::size_t k = 0; k < checked.size(); ++k) {
    if (right_moved[k] > right_limit)
      edges.right_dist_moved_idx.push_back(checked[k]);
    if (left_moved[k] > left_limit)
      edges.left_dist_moved_idx.push_back(checked[k]);
  }
  if (!edges.right_dist_moved_idx.empty())
    add("caution", "Edges: Excessive boat movement in right edge ensembles;", 2);
  if (!edges.left_dist_moved_idx.empty())
    add("caution", "Edges: Excessive boat movement in left edge ensembles;", 2);

  // Invalid data among the edge ensembles: an ensemble needs a valid cell and a cell above the
  // side-lobe cutoff. The start edge takes the first ensembles of the file, the other the last.
  for (const Index n : checked) {
    const TransectData& t = meas.transects[static_cast<std::size_t>(n)];
    const WaterData& w = t.w_vel;
    const Index n_ens = w.valid_data.cols();
    // An ensemble is usable when its all-filters plane has a valid cell and it has any cell above
    // the side-lobe cutoff. Indices outside cells_above_sl count as unusable.
    auto usable = [&](Index i) {
      if (w.valid_data.empty() || i >= w.cells_above_sl.cols())
        return false;
      return w.valid_data(water_row::kAll).col(i).any() && w.cells_above_sl.col(i).any();
    };
    // (number of invalid ensembles, number of edge ensembles) of one edge.
    auto invalid_in = [&](const EdgeData& edge, bool at_start) {
      // The count is clamped to [0, n_ens]. Example: with 100 ensembles and 10 edge ensembles, the
      // start edge checks 0 to 9 and the other edge checks 90 to 99.
      const Index wanted = std::clamp<Index>(edge.number_ensembles.value_or(0), 0, n_ens);
      const Index begin = at_start ? 0 : n_ens - wanted;
      Index bad = 0;
      for (Index i = begin; i < begin + wanted; ++i)
        bad += usable(i) ? 0 : 1;
      return std::array<Index, 2>{bad, wanted};
    };
    const auto left = invalid_in(t.edges.left, same_edge("left", t.start_edge));
    const auto right = invalid_in(t.edges.right, same_edge("right", t.start_edge));
    // An edge without ensembles has no invalid share.
    auto percent = [](const std::array<Index, 2>& e) {
      return e[1] > 0 ? static_cast<double>(e[0]) / static_cast<double>(e[1]) * 100.0 : 0.0;
    };
    // Either edge above 25% lists every edge of that transect that has any invalid ensemble.
    // Example: left 3/10 = 30% and right 1/10 = 10% list both.
    if (std::max(percent(left), percent(right)) > 25) {
      // The status is raised here, per transect, while the single message is added after the loop.
      raise_status(edges.status, "caution");
      if (left[0] > 0)
        edges.invalid_transect_left_idx.push_back(n);
      if (right[0] > 0)
        edges.invalid_transect_right_idx.push_back(n);
    }
  }
  if (!edges.invalid_transect_left_idx.empty() || !edges.invalid_transect_right_idx.empty())
    add("caution", "Edges: The percent of invalid ensembles exceeds 25% in one or more transects.",
        2);

  // Edges without discharge.
  for (const Index n : checked) {
    const QComp& q = discharge_of(meas, static_cast<std::size_t>(n));
    // Rounding to four decimals means an edge discharge of magnitude below 0.00005 counts as zero.
    if (round_half_even(q.left, 4) == 0)
      edges.left_zero_idx.push_back(n);
    if (round_half_even(q.right, 4) == 0)
      edges.right_zero_idx.push_back(n);
  }
  if (!edges.left_zero_idx.empty()) {
    edges.left_zero = 2;
    add("warning", "EDGES: Left edge has zero Q;", 1);
  }
  if (!edges.right_zero_idx.empty()) {
    edges.right_zero = 2;
    add("warning", "EDGES: Right edge has zero Q;", 1);
  }

  // The same kind of edge in every transect.
  auto types_differ = [&](EdgeData Edges::*edge) {
    const std::string& first =
        (meas.transects[static_cast<std::size_t>(checked.front())].edges.*edge).type;
    return std::any_of(checked.begin(), checked.end(), [&](Index n) {
      return (meas.transects[static_cast<std::size_t>(n)].edges.*edge).type != first;
    });
  };
  if (types_differ(&Edges::left)) {
    edges.left_type = 2;
    add("warning", "EDGES: Left edge type is not consistent;", 1);
  }
  if (types_differ(&Edges::right)) {
    edges.right_type = 2;
    add("warning", "EDGES: Right edge type is not consistent;", 1);
  }
}

}  // namespace dulo
