// Reopening a measurement Dulo saved (*_Dulo.mat).

#include "dulo/io/DuloMatFields.h"
#include "dulo/io/DuloMatQuality.h"
#include "dulo/io/FileError.h"
#include "dulo/io/Meas2Matlab.h"
#include "dulo/measurement/Measurement.h"

#include <cmath>
#include <sstream>
#include <utility>

namespace dulo {

namespace {

// A comment of an older file may be a character matrix (read as lines) or a number array.
std::string comment_text(const MatValue& v) {
  // Text is returned as it stands. A cell array is flattened by joining its elements' texts with
  // no separator. Any other value is written as its numbers separated by single spaces, so [1 2 3]
  // gives "1 2 3".
  if (v.is_text())
    return v.as_text();
  if (v.kind() == MatValue::Kind::Cell) {
    std::string out;
    for (const MatValue& c : v.as_cells())
      out += comment_text(c);
    return out;
  }
  std::ostringstream s;
  for (std::size_t i = 0; i < v.data().size(); ++i)
    s << (i ? " " : "") << v.data()[i];
  return s.str();
}

// A text becomes a string, a single logical becomes a bool and a single number becomes a double.
// Empty or longer arrays, records and anything else become monostate, the empty setting.
SettingValue setting_from(const MatValue& v) {
  if (v.is_text())
    return v.as_text();
  if (v.kind() == MatValue::Kind::Logical && v.numel() == 1)
    return v.as_scalar() != 0.0;
  if (v.is_numeric() && v.numel() == 1)
    return v.as_scalar();
  return std::monostate{};
}

// Only a single number counts as a temperature; an empty or longer array gives NaN.
double temperature(const MatValue& v) {
  return v.is_numeric() && v.numel() == 1 ? v.as_scalar() : kNaN;
}

}  // namespace

void Measurement::load_dulo_mat(const MatFile& mat) {
  // Any MatError raised anywhere in the reading is rethrown at the end as a FileError carrying the
  // file name.
  try {
    const MatRecord& m = mat.at("meas_struct").as_record();
    MatReader io(m);
    io("station_name", station_name);
    io("station_number", station_number);
    io("processing", processing);

    // Cleared first so that the saved list replaces the current one. A single text gives one
    // comment, a cell array gives one comment per element, and any other kind leaves the list
    // empty.
    comments.clear();
    const MatValue& c = io.value("comments");
    if (c.is_text())
      comments.push_back(c.as_text());
    else if (c.kind() == MatValue::Kind::Cell)
      for (const MatValue& e : c.as_cells())
        comments.push_back(comment_text(e));

    // Cleared first, so a file without the field leaves the rating empty.
    user_rating.clear();
    io.optional_field("user_rating", user_rating);

    Settings s;
    // Only a record is read. A missing or non-record entry still stores an empty Settings as the
    // initial settings.
    if (const MatValue* rec = io.find("initial_settings"); rec != nullptr && rec->is_record())
      for (const auto& [key, value] : rec->as_record().fields())
        s[key] = setting_from(value);
    // Names of the references as older files wrote them.
    if (auto it = s.find("NavRef"); it != s.end())
      if (const std::string* t = std::get_if<std::string>(&it->second)) {
        if (*t == "btVel") it->second = std::string("bt_vel");
        else if (*t == "ggaVel") it->second = std::string("gga_vel");
        else if (*t == "vtgVel") it->second = std::string("vtg_vel");
      }
    // An empty SNR filter entry is read as "Off".
    if (auto it = s.find("WTsnrFilter"); it != s.end() && is_empty(it->second))
      it->second = std::string("Off");
    if (auto it = s.find("depthReference"); it != s.end())
      if (const std::string* t = std::get_if<std::string>(&it->second)) {
        if (*t == "btDepths") it->second = std::string("bt_depths");
        else if (*t == "vbDepths") it->second = std::string("vb_depths");
        else if (*t == "dsDepths" || *t == "ds_Depths") it->second = std::string("ds_depths");
      }
    initial_settings = std::move(s);

    if (const MatValue* t = io.find("ext_temp_chk"); t != nullptr && t->is_record()) {
      const MatRecord& r = t->as_record();
      // has_user tells a file without the field apart from one that holds NaN.
      ext_temp_chk.has_user = r.has("user");
      ext_temp_chk.user = r.has("user") ? temperature(r.at("user")) : kNaN;
      ext_temp_chk.adcp = r.has("adcp") ? temperature(r.at("adcp")) : kNaN;
      // Without a units field the current units, "C" by default, are kept.
      if (r.has("units"))
        ext_temp_chk.units = r.at("units").as_text();
    }

    // A blank single test stands for none; a test without its parsed result is parsed again.
    pre_measurements(io, "system_test", system_tst, PreMeasurementKind::SystemTest);
    pre_measurements(io, "compass_cal", compass_cal, PreMeasurementKind::Compass);
    pre_measurements(io, "compass_eval", compass_eval, PreMeasurementKind::Compass);

    io.objects("transects", transects);
    io.objects("mb_tests", mb_tests);

    // Reset first, so a file without a fit record leaves no fit rather than an earlier one.
    extrap_fit.reset();
    if (const MatValue* f = io.find("extrap_fit"); f != nullptr && f->is_record())
      io.object("extrap_fit", extrap_fit);

    io.objects("discharge", discharge);
    // discharge[n] must belong to transects[n]. For example, 3 discharge entries for 4 transects
    // raise "<path> has 3 entries for 4 transects".
    if (discharge.size() != transects.size())
      throw MatError(io.value("discharge").path + " has " + std::to_string(discharge.size()) +
                     " entries for " + std::to_string(transects.size()) + " transects");
    // Fills what older files lack. Edge ensembles are recomputed from the transect. The correction
    // factor is total / total_uncorrected, so 102 over 100 gives 1.02; a zero uncorrected total
    // gives an infinite or NaN factor.
    for (std::size_t k = 0; k < transects.size(); ++k) {
      QComp& q = discharge[k];
      if (q.left_idx.empty())
        q.left_idx = QComp::edge_ensembles("left", transects[k]);
      if (q.right_idx.empty())
        q.right_idx = QComp::edge_ensembles("right", transects[k]);
      if (!q.correction_factor)
        q.correction_factor = q.total / q.total_uncorrected;
    }

    uncertainty.reset();
    if (const MatValue* u = io.find("uncertainty"); u != nullptr && u->is_record())
      io.object("uncertainty", uncertainty);

    qa.reset();
    if (const MatValue* q = io.find("qa"); q != nullptr && q->is_record()) {
      QAData saved;
      MatReader qa_io(q->as_record());
      read_fields(qa_io, saved);
      // Fields older files lack come from a fresh assessment of what was loaded; so does the
      // list of transects with magnetic-field changes.
      QAData fresh(*this);
      const MatRecord& r = q->as_record();
      // True when the area record is absent, is not a record, or has no field of that attribute
      // name.
      const auto lacks = [&](std::string_view area, std::string_view attr) {
        const MatValue* a = r.find(field_name(area));
        return a == nullptr || !a->is_record() || !a->as_record().has(field_name(attr));
      };
      if (lacks("compass", "magvar")) {
        saved.compass.magvar = fresh.compass.magvar;
        saved.compass.magvar_idx = fresh.compass.magvar_idx;
      }
      for (auto [attr, list] :
           {std::pair{"pitch_mean_warning_idx", &CompassQA::pitch_mean_warning_idx},
            std::pair{"pitch_mean_caution_idx", &CompassQA::pitch_mean_caution_idx},
            std::pair{"pitch_std_caution_idx", &CompassQA::pitch_std_caution_idx},
            std::pair{"roll_mean_warning_idx", &CompassQA::roll_mean_warning_idx},
            std::pair{"roll_mean_caution_idx", &CompassQA::roll_mean_caution_idx},
            std::pair{"roll_std_caution_idx", &CompassQA::roll_std_caution_idx}})
        if (lacks("compass", attr))
          saved.compass.*list = fresh.compass.*list;
      // Always taken from the fresh assessment, whatever the file holds.
      saved.compass.mag_error_idx = fresh.compass.mag_error_idx;
      // A null member pointer marks the depths entry, which is then reached directly through
      // `depths` instead of through the pointer.
      for (auto [area, member] : {std::pair{"depths", static_cast<InvalidDataQA QAData::*>(nullptr)},
                                  std::pair{"bt_vel", &QAData::bt_vel},
                                  std::pair{"gga_vel", &QAData::gga_vel},
                                  std::pair{"vtg_vel", &QAData::vtg_vel},
                                  std::pair{"w_vel", &QAData::w_vel}}) {
        InvalidDataQA& to = member ? saved.*member : saved.depths;
        const InvalidDataQA& from = member ? fresh.*member : fresh.depths;
        if (lacks(area, "all_invalid"))
          to.all_invalid = from.all_invalid;
        // Runs and totals of files without them: NaN, shaped as the caution flags.
        if (to.q_max_run.size() == 0)
          to.q_max_run = ArrayXXd::Constant(to.q_max_run_caution.rows(),
                                            to.q_max_run_caution.cols(), kNaN);
        if (to.q_total.size() == 0)
          to.q_total = ArrayXXd::Constant(to.q_total_caution.rows(), to.q_total_caution.cols(), kNaN);
      }
      if (lacks("depths", "draft"))
        saved.depths.draft = fresh.depths.draft;
      for (auto [attr, list] :
           {std::pair{"left_q_idx", &EdgesQA::left_q_idx},
            std::pair{"right_q_idx", &EdgesQA::right_q_idx},
            std::pair{"left_dist_moved_idx", &EdgesQA::left_dist_moved_idx},
            std::pair{"right_dist_moved_idx", &EdgesQA::right_dist_moved_idx},
            std::pair{"invalid_transect_left_idx", &EdgesQA::invalid_transect_left_idx},
            std::pair{"invalid_transect_right_idx", &EdgesQA::invalid_transect_right_idx},
            std::pair{"left_zero_idx", &EdgesQA::left_zero_idx},
            std::pair{"right_zero_idx", &EdgesQA::right_zero_idx}})
        if (lacks("edges", attr))
          saved.edges.*list = fresh.edges.*list;
      // Only a file with a qa record gets a quality record here; without one, qa stays empty.
      qa = std::move(saved);
    }
  } catch (const MatError& e) {
    // The MatError text is kept as the detail of the FileError.
    throw FileError(mat.file_name, e.what());
  }
}

}  // namespace dulo
