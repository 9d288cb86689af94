// The saved-file fields of the pre-measurement tests and of the quality record. One list of
// attributes per class serves both writing and reading.

#include "dulo/io/DuloMatQuality.h"

#include "dulo/quality/PreMeasurement.h"
#include "dulo/quality/QAData.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dulo {

namespace {

using IntTable = Eigen::Array<int, Eigen::Dynamic, Eigen::Dynamic>;

const MatRecord* record_of(const MatValue* v) {
  if (v == nullptr)
    return nullptr;
  if (v->kind() == MatValue::Kind::Record ||
      (v->kind() == MatValue::Kind::RecordArray && v->as_records().size() == 1))
    return &v->as_record();
  return nullptr;  // [] for an entry that was never filled
}

// A whole number stored as a number or, by some writers, as its text.
std::optional<int> whole_number(const MatValue& v) {
  if (v.is_numeric() && v.numel() == 1) {
    const double d = v.data().front();
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 2e9)
      return static_cast<int>(d);
    return std::nullopt;
  }
  if (v.is_text()) {
    const std::string text = v.as_text();  // a copy: the view below must not outlive it
    std::string_view s = text;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
      s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
      s.remove_suffix(1);
    int n = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), n);
    if (res.ec == std::errc() && res.ptr == s.data() + s.size() && !s.empty())
      return n;
  }
  return std::nullopt;
}

// --- PreMeasurement ---

// The correlations of a PT3 table are whole numbers; anything else is not a table of this file.
IntTable correlation_table(const MatValue& v) {
  if (v.is_empty())
    return {};
  const ArrayXXd d = v.as_matrix();
  for (Index i = 0; i < d.size(); ++i)
    if (!std::isfinite(d.data()[i]) || std::abs(d.data()[i]) > 2e9)
      throw MatError(v.path + " holds a correlation that is not a whole number");
  return d.cast<int>();
}

template <typename IO, typename T>
void pt3_table_fields(IO& io, T& t) {
  if constexpr (IO::kWriting) {
    io("corr_table", t.corr_table);
    io("sdc", t.sdc);
    io("cdc", t.cdc);
    io("noise_floor", t.noise_floor);
  } else {
    // Entries never filled may be missing as well as empty.
    if (const MatValue* v = io.find("corr_table"))
      t.corr_table = correlation_table(*v);
    io.optional_field("sdc", t.sdc);
    io.optional_field("cdc", t.cdc);
    io.optional_field("noise_floor", t.noise_floor);
  }
}

template <typename IO, typename L>
void pt3_limit_fields(IO& io, L& limit) {
  const auto table = [&io](std::string_view attr, auto& t) {
    if constexpr (IO::kWriting) {
      MatWriter sub;
      pt3_table_fields(sub, t);
      io.value(attr, MatValue::record(std::move(sub.record)));
    } else if (const MatRecord* r = record_of(io.find(attr))) {
      const MatReader sub(*r);
      pt3_table_fields(sub, t);
    }
  };
  table("high_wide", limit.high_wide);
  table("high_narrow", limit.high_narrow);
  table("low_wide", limit.low_wide);
  table("low_narrow", limit.low_narrow);
}

MatValue result_value(const PreMeasurementResult& r) {
  if (r.empty())
    return MatValue();
  MatWriter io;
  if (r.compass) {
    MatWriter c;
    if (r.compass->error)
      c("error", *r.compass->error);
    else
      c("error", std::string("N/A"));
    io.value("compass", MatValue::record(std::move(c.record)));
  }
  if (r.sysTest) {
    MatWriter s;
    s("n_tests", r.sysTest->n_tests);  // [] for a test without text
    s("n_failed", r.sysTest->n_failed);
    io.value("sysTest", MatValue::record(std::move(s.record)));
  }
  if (r.pt3) {
    MatWriter p;
    for (auto [attr, limit] : {std::pair{"hard_limit", &r.pt3->hard_limit},
                               std::pair{"linear", &r.pt3->linear}}) {
      MatWriter l;
      pt3_limit_fields(l, *limit);
      p.value(attr, MatValue::record(std::move(l.record)));
    }
    io.value("pt3", MatValue::record(std::move(p.record)));
  }
  return MatValue::record(std::move(io.record));
}

// The compass error: a number, or "N/A" (any text that is no number) for none.
std::optional<CompassResult> read_compass(const MatRecord* compass) {
  if (compass == nullptr)
    return std::nullopt;
  const MatValue* error = compass->find("error");
  if (error == nullptr)
    return std::nullopt;
  CompassResult c;
  if (error->is_numeric() && error->numel() == 1 && std::isfinite(error->data().front())) {
    c.error = error->data().front();
  } else if (error->is_text()) {
    const std::string s = error->as_text();
    double d = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), d);
    if (res.ec == std::errc() && res.ptr == s.data() + s.size() && std::isfinite(d))
      c.error = d;
  }
  return c;
}

PreMeasurementResult read_result(const MatValue& v) {
  PreMeasurementResult r;
  const MatRecord* rec = record_of(&v);
  if (rec == nullptr)
    return r;  // [] for a test whose text gave nothing
  r.compass = read_compass(record_of(rec->find("compass")));
  if (const MatRecord* s = record_of(rec->find("sysTest"))) {
    SysTestCounts counts;
    if (const MatValue* n = s->find(field_name("n_tests")))
      counts.n_tests = whole_number(*n);
    if (const MatValue* n = s->find(field_name("n_failed")))
      counts.n_failed = whole_number(*n);
    r.sysTest = counts;
  }
  if (const MatRecord* p = record_of(rec->find("pt3"))) {
    Pt3 pt3;
    for (auto [attr, limit] : {std::pair{"hard_limit", &pt3.hard_limit},
                               std::pair{"linear", &pt3.linear}}) {
      if (const MatRecord* l = record_of(p->find(field_name(attr)))) {
        const MatReader sub(*l);
        pt3_limit_fields(sub, *limit);
      }
    }
    r.pt3 = std::move(pt3);
  }
  return r;
}

// The parsed results as a record of the entries present; none as [].
template <typename IO, typename P>
void pre_measurement_fields(IO& io, P& p) {
  io("time_stamp", p.time_stamp);
  io("data", p.data);
  if constexpr (IO::kWriting)
    io.value("result", result_value(p.result));
  else if (const MatValue* result = io.find("result"))
    p.result = read_result(*result);
  else
    p.result = {};  // files from before the results were kept: parsed from the text by kind
}

// --- QAData ---

// A quality message from an element of the file: {text, priority, module}, or a plain text of
// older files (its priority from its first letters, the module of its area).
QAMessage message_of(const MatValue& v, int module) {
  if (v.is_text())
    return QAMessage::from_plain(v.as_text(), module);
  if (v.kind() == MatValue::Kind::Cell) {
    const std::vector<MatValue>& e = v.as_cells();
    if (e.size() == 1)
      return message_of(e.front(), module);
    if (e.size() == 3 && e[0].is_text()) {
      const std::optional<int> priority = whole_number(e[1]);
      const std::optional<int> code = whole_number(e[2]);
      if (priority && code)
        return QAMessage{e[0].as_text(), *priority, *code};
    }
  }
  throw MatError(v.path + " is not a quality message");
}

std::vector<QAMessage> read_messages(const MatValue& v, int module) {
  if (v.is_text())
    return {QAMessage::from_plain(v.as_text(), module)};
  if (v.kind() != MatValue::Kind::Cell)
    return {};  // [] for none
  const std::vector<MatValue>& cells = v.as_cells();
  std::vector<QAMessage> out;
  // Some writers store the messages as an N x 3 cell, one message per row (column-major).
  const std::vector<std::size_t>& dims = v.stored_dims();
  if (dims.size() == 2 && dims[1] == 3 && dims[0] > 0) {
    const std::size_t n = dims[0];
    bool rows = true;
    for (std::size_t i = 0; i < n && rows; ++i)
      rows = cells[i].is_text() && whole_number(cells[n + i]) && whole_number(cells[2 * n + i]);
    if (rows) {
      for (std::size_t i = 0; i < n; ++i)
        out.push_back(QAMessage{cells[i].as_text(), *whole_number(cells[n + i]),
                                *whole_number(cells[2 * n + i])});
      return out;
    }
  }
  for (const MatValue& c : cells)
    out.push_back(message_of(c, module));
  return out;
}

// Each message as a 1 x 3 cell {text, priority, module} inside a 1 x N cell; none as [].
template <typename IO, typename A>
void status_and_messages(IO& io, A& a, int module) {
  io("status", a.status);
  if constexpr (IO::kWriting) {
    if (a.messages.empty()) {
      io.value("messages", MatValue());
      return;
    }
    std::vector<MatValue> cells;
    cells.reserve(a.messages.size());
    for (const QAMessage& m : a.messages)
      cells.push_back(MatValue::cell({1, 3}, {MatValue::text(m.text), MatValue::scalar(m.priority),
                                              MatValue::scalar(m.module)}));
    const std::size_t n = cells.size();
    io.value("messages", MatValue::cell({1, n}, std::move(cells)));
  } else {
    a.messages = read_messages(io.value("messages"), module);
  }
}

// Transect indices of the measurement, counted from 0 as they are; none as []. Every list of
// the quality record may be missing from older files: it is then left as it is, for a fresh
// assessment to fill.
template <typename IO, typename V>
void indices(IO& io, std::string_view attr, V& v) {
  if constexpr (IO::kWriting) {
    if (v.empty())
      io.value(attr, MatValue());
    else
      io(attr, v);
  } else {
    io.optional_field(attr, v);
  }
}

// A per-transect table of an invalid-data record. The depths have one value per transect, a
// one-dimensional array that goes out as a 1 x N row (and may come back either way); the
// velocity references one row per transect and one column per filter plane.
template <typename IO, typename T>
void per_transect(IO& io, std::string_view attr, T& t, bool one_per_transect, bool optional) {
  if constexpr (IO::kWriting) {
    if (one_per_transect) {
      const std::remove_cvref_t<T> row = t.transpose();
      io(attr, row);
    } else {
      io(attr, t);
    }
  } else {
    if (optional && !io.has(attr))
      return;  // older files: the loader shapes it
    io(attr, t);
    if (one_per_transect && t.rows() == 1 && t.cols() != 1)
      t.transposeInPlace();
  }
}

template <typename IO, typename A>
void invalid_data_fields(IO& io, A& a, int module, bool one_per_transect) {
  status_and_messages(io, a, module);
  per_transect(io, "q_total", a.q_total, one_per_transect, true);
  per_transect(io, "q_max_run", a.q_max_run, one_per_transect, true);
  per_transect(io, "q_total_caution", a.q_total_caution, one_per_transect, false);
  per_transect(io, "q_total_warning", a.q_total_warning, one_per_transect, false);
  per_transect(io, "q_max_run_caution", a.q_max_run_caution, one_per_transect, false);
  per_transect(io, "q_max_run_warning", a.q_max_run_warning, one_per_transect, false);
  io.optional_field("all_invalid", a.all_invalid);
}

// A nested record of its own list of fields.
template <typename IO, typename T, typename Fields>
void area(IO& io, std::string_view attr, T& x, Fields fields) {
  if constexpr (IO::kWriting) {
    MatWriter sub;
    fields(sub, x);
    io.value(attr, MatValue::record(std::move(sub.record)));
  } else {
    const MatReader sub(io.value(attr).as_record());
    fields(sub, x);
  }
}

template <typename IO, typename Q>
void qa_fields(IO& io, Q& q) {
  namespace m = qa_module;
  io("q_run_threshold_caution", q.q_run_threshold_caution);
  io("q_run_threshold_warning", q.q_run_threshold_warning);
  io("q_total_threshold_caution", q.q_total_threshold_caution);
  io("q_total_threshold_warning", q.q_total_threshold_warning);

  const auto plain = [](int module) {
    return [module](auto& sub, auto& a) { status_and_messages(sub, a, module); };
  };

  area(io, "transects", q.transects, [](auto& sub, auto& a) {
    status_and_messages(sub, a, m::kTransects);
    sub("recip", a.recip);
    sub("sign", a.sign);
    sub("duration", a.duration);
    sub("number", a.number);
    sub("uncertainty", a.uncertainty);
  });
  area(io, "system_tst", q.system_tst, plain(m::kSystemTest));
  area(io, "compass", q.compass, [](auto& sub, auto& a) {
    status_and_messages(sub, a, m::kCompass);
    sub("status1", a.status1);
    sub("status2", a.status2);
    sub.optional_field("magvar", a.magvar);
    indices(sub, "magvar_idx", a.magvar_idx);
    indices(sub, "mag_error_idx", a.mag_error_idx);
    indices(sub, "pitch_mean_warning_idx", a.pitch_mean_warning_idx);
    indices(sub, "pitch_mean_caution_idx", a.pitch_mean_caution_idx);
    indices(sub, "pitch_std_caution_idx", a.pitch_std_caution_idx);
    indices(sub, "roll_mean_warning_idx", a.roll_mean_warning_idx);
    indices(sub, "roll_mean_caution_idx", a.roll_mean_caution_idx);
    indices(sub, "roll_std_caution_idx", a.roll_std_caution_idx);
  });
  area(io, "temperature", q.temperature, plain(m::kTemperature));
  area(io, "movingbed", q.movingbed, [](auto& sub, auto& a) {
    status_and_messages(sub, a, m::kMovingBed);
    sub("code", a.code);
  });
  area(io, "user", q.user, [](auto& sub, auto& a) {
    status_and_messages(sub, a, m::kUser);
    sub("sta_name", a.sta_name);
    sub("sta_number", a.sta_number);
  });
  area(io, "depths", q.depths, [](auto& sub, auto& a) {
    invalid_data_fields(sub, a, m::kDepth, true);
    sub.optional_field("draft", a.draft);
  });
  const auto velocity = [](int module) {
    return [module](auto& sub, auto& a) { invalid_data_fields(sub, a, module, false); };
  };
  area(io, "bt_vel", q.bt_vel, velocity(m::kBottomTrack));
  area(io, "gga_vel", q.gga_vel, velocity(m::kGps));
  area(io, "vtg_vel", q.vtg_vel, velocity(m::kGps));
  area(io, "w_vel", q.w_vel, velocity(m::kWaterTrack));
  area(io, "extrapolation", q.extrapolation, plain(m::kExtrapolation));
  area(io, "edges", q.edges, [](auto& sub, auto& a) {
    status_and_messages(sub, a, m::kEdges);
    sub("left_q", a.left_q);
    sub("right_q", a.right_q);
    sub("left_sign", a.left_sign);
    sub("right_sign", a.right_sign);
    sub("left_zero", a.left_zero);
    sub("right_zero", a.right_zero);
    sub("left_type", a.left_type);
    sub("right_type", a.right_type);
    indices(sub, "left_q_idx", a.left_q_idx);
    indices(sub, "right_q_idx", a.right_q_idx);
    indices(sub, "left_dist_moved_idx", a.left_dist_moved_idx);
    indices(sub, "right_dist_moved_idx", a.right_dist_moved_idx);
    indices(sub, "invalid_transect_left_idx", a.invalid_transect_left_idx);
    indices(sub, "invalid_transect_right_idx", a.invalid_transect_right_idx);
    indices(sub, "left_zero_idx", a.left_zero_idx);
    indices(sub, "right_zero_idx", a.right_zero_idx);
  });
}

}  // namespace

void write_fields(MatWriter& io, const PreMeasurement& x) { pre_measurement_fields(io, x); }
void read_fields(const MatReader& io, PreMeasurement& x) { pre_measurement_fields(io, x); }

void read_fields(const MatReader& io, PreMeasurement& x, PreMeasurementKind kind) {
  read_fields(io, x);
  if (kind == PreMeasurementKind::Compass) {
    if (!x.result.compass)
      x.result.compass = PreMeasurement::read_compass_error(x.data);
  } else {
    if (!x.result.sysTest || !x.result.sysTest->n_tests || !x.result.sysTest->n_failed)
      x.result.sysTest = PreMeasurement::count_sys_tests(x.data);
    if (io.find("result") == nullptr)
      x.result.pt3 = PreMeasurement::read_pt3(x.data);
  }
}

void pre_measurements(MatWriter& io, std::string_view attr,
                      const std::vector<PreMeasurement>& tests, PreMeasurementKind) {
  if (tests.empty())
    io.objects(attr, std::vector<PreMeasurement>(1));
  else
    io.objects(attr, tests);
}

void pre_measurements(const MatReader& io, std::string_view attr,
                      std::vector<PreMeasurement>& tests, PreMeasurementKind kind) {
  const MatValue& v = io.value(attr);
  tests.clear();
  if (v.kind() != MatValue::Kind::Record && v.kind() != MatValue::Kind::RecordArray)
    return;
  const std::vector<MatRecord>& records = v.as_records();
  for (const MatRecord& r : records) {
    PreMeasurement t;
    const MatReader sub(r);
    read_fields(sub, t, kind);
    if (records.size() > 1 || !t.data.empty())
      tests.push_back(std::move(t));
  }
}

void write_fields(MatWriter& io, const QAData& x) { qa_fields(io, x); }
void read_fields(const MatReader& io, QAData& x) { qa_fields(io, x); }

}  // namespace dulo
