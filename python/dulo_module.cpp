// The Python module `dulo`: measurements loaded, processed, summarised and saved by Dulo's core
// exactly as dulo-cli does, with each transect's data as NumPy arrays that view the
// measurement's own memory. Everything here only hands work to the core; nothing is computed.
//
// Threads: the interpreter's lock is released while a measurement loads, applies settings,
// summarises or saves, so that threads process measurements in parallel.

#include "MeasurementOptions.h"
#include "SaveMeasurement.h"
#include "SummaryJson.h"

#include "dulo/io/FileError.h"
#include "dulo/measurement/Measurement.h"
#include "dulo/measurement/Settings.h"
#include "dulo/numeric/memory.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace py = pybind11;

namespace {

using dulo::Index;
using dulo::Measurement;
using State = std::shared_ptr<const Measurement>;

// A Python text of Dulo's text; bytes that are not UTF-8 (a file name in another encoding) are
// replaced rather than refused.
py::str text(const std::string& s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  if (o == nullptr)
    throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

// A measurement held by Python.
//
// Arrays handed to Python view the memory of one state of the measurement and own a reference
// to that state. A change (settings, a save's comment) is made in place only when no array or
// summary in progress shares the state; otherwise it is made on a copy that then replaces it, so
// that a view never points into memory a change freed or moved. Changes are made one at a time.
class PyMeasurement {
 public:
  PyMeasurement(Measurement m, bool checked_only)
      : state_(std::make_shared<Measurement>(std::move(m))), checked_only_(checked_only) {}

  // The state as it stands, kept alive for as long as the caller holds it.
  State state() const {
    // A shared lock lets many readers copy the pointer at once; each copy raises the use count
    // that change() tests, so holding a State is what forces a change onto a copy.
    const std::shared_lock lock(state_mutex_);
    return state_;
  }

  // Fixed at load and passed to each save, so a saved file keeps the same checked-only choice the
  // measurement was loaded with.
  bool checked_only() const { return checked_only_; }

  // change_mutex_ lets one change run at a time, while state_mutex_ guards only the pointer.
  // Readers can copy the old pointer during a long recompute on a copy, but they are blocked while
  // a change is made in place. The value f returns is passed back, so f must return something.
  template <typename Change>
  auto change(const Change& f) {
    const std::lock_guard changing(change_mutex_);
    std::unique_lock lock(state_mutex_);
    // A count of 1 means only state_ holds the measurement: no view's capsule, Access or summary
    // does. The unique lock stops state() from adding a holder while f runs. For example, a live
    // water_u array gives a count of 2, which takes the copy path.
    if (state_.use_count() == 1)
      return f(*state_);  // no one else sees this state
    // Holding this reference keeps the old state alive, and still the one readers get, while the
    // lock is released.
    const State current = state_;
    // Readers may go on while the copy is made and recomputed. Another change cannot replace
    // state_ in the meantime because change_mutex_ is still held.
    lock.unlock();
    auto next = std::make_shared<Measurement>(*current);
    // If f throws, next is dropped before the swap, and state_ keeps the unchanged old state.
    auto result = f(*next);
    lock.lock();
    // Earlier holders keep the old measurement alive through their own references; it is freed
    // when the last of them releases it.
    state_ = std::move(next);
    return result;
  }

 private:
  // Mutable so that the const state() can lock it.
  mutable std::shared_mutex state_mutex_;
  std::mutex change_mutex_;
  std::shared_ptr<Measurement> state_;
  bool checked_only_;
};

// A read-only NumPy array over `data` (column-major `shape`, element strides `strides`) whose
// base keeps `state` alive.
template <typename T>
py::array view(const State& state, const T* data, std::vector<py::ssize_t> shape,
               std::vector<py::ssize_t> strides) {
  // NumPy strides are in bytes. For a double matrix of 100 rows, the element strides {1, 100}
  // become {8, 800}.
  for (py::ssize_t& s : strides)
    s *= static_cast<py::ssize_t>(sizeof(T));
  // The capsule owns a heap copy of the State and deletes it when NumPy frees the array. That
  // releases the array's hold on the measurement.
  py::capsule base(new State(state), [](void* p) { delete static_cast<State*>(p); });
  // Because a base is given, the array refers to `data` rather than copying it. The capsule is
  // what keeps that memory valid.
  py::array a(py::dtype::of<T>(), std::move(shape), std::move(strides), data, base);
  // The memory belongs to a const state that other views and readers share, so Python must not
  // write through it.
  a.attr("flags").attr("writeable") = false;
  return a;
}

// One dimension, one element per step.
template <typename T>
py::array vector_view(const State& state, const Eigen::Array<T, Eigen::Dynamic, 1>& v) {
  return view<T>(state, v.data(), {static_cast<py::ssize_t>(v.size())}, {1});
}

// Column-major: element (r, c) is at r + c·rows. With rows = 100, moving one column steps 100
// elements.
template <typename T>
py::array matrix_view(const State& state, const T* data, Index rows, Index cols) {
  return view<T>(state, data, {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)},
                 {1, static_cast<py::ssize_t>(rows)});
}

// Eigen arrays default to column-major storage, which is the layout matrix_view expects.
template <typename T>
py::array matrix_view(const State& state,
                      const Eigen::Array<T, Eigen::Dynamic, Eigen::Dynamic>& a) {
  return matrix_view<T>(state, a.data(), a.rows(), a.cols());
}

// One transect of a measurement, read from the measurement's state as it stands at each access.
struct PyTransect {
  // This holds the measurement object, not one state of it, so each access sees the latest change.
  std::shared_ptr<PyMeasurement> owner;
  // A position in the transect list, checked again on every access.
  std::size_t index;

  // The references point into *state and are valid only while state is held. Callers keep the
  // whole Access alive while they use them.
  struct Access {
    State state;
    const dulo::TransectData& transect;
    const dulo::QComp* discharge;  // null when the transect has no discharge
  };
  Access get() const {
    State s = owner->state();
    // The transect list is checked again on each access, because the current state is fetched
    // every time rather than kept from when the PyTransect was made.
    if (index >= s->transects.size())
      throw py::index_error("the measurement no longer has transect " + std::to_string(index));
    // The discharge list may be shorter than the transect list; a transect beyond it gets null.
    const dulo::QComp* q = index < s->discharge.size() ? &s->discharge[index] : nullptr;
    const dulo::TransectData& t = s->transects[index];
    // Moving the shared_ptr leaves the Measurement where it is, so t and q still refer to valid
    // memory.
    return {std::move(s), t, q};
  }
};

// A view of an ensemble array of the transect's discharge; None without discharge.
py::object discharge_view(const PyTransect& t, const dulo::ArrayXd dulo::QComp::*member) {
  const PyTransect::Access a = t.get();
  if (a.discharge == nullptr)
    return py::none();
  // The member pointer picks which ensemble array of the QComp is viewed.
  return vector_view(a.state, a.discharge->*member);
}

// Maps bool, double and text to Python's types; any other alternative becomes None.
py::object setting_value(const dulo::SettingValue& v) {
  if (const auto* b = std::get_if<bool>(&v))
    return py::bool_(*b);
  if (const auto* d = std::get_if<double>(&v))
    return py::float_(*d);
  if (const auto* s = std::get_if<std::string>(&v))
    return text(*s);
  return py::none();
}

// Accepts one path-like (str, bytes, os.PathLike) or an iterable of them. Bytes are kept as they
// are, and texts are encoded with os.fsencode, so each std::string holds the bytes the file system
// uses.
std::vector<std::string> file_list(const py::object& path_or_paths) {
  const py::module_ os = py::module_::import("os");
  const auto one = [&os](const py::handle& p) {
    const py::object path = os.attr("fspath")(p);
    if (py::isinstance<py::bytes>(path))
      return path.cast<std::string>();
    return os.attr("fsencode")(path).cast<std::string>();
  };
  // The single-path test comes first because a str is itself iterable and would otherwise be split
  // into characters.
  if (py::isinstance<py::str>(path_or_paths) || py::isinstance<py::bytes>(path_or_paths) ||
      py::hasattr(path_or_paths, "__fspath__"))
    return {one(path_or_paths)};
  std::vector<std::string> files;
  for (const py::handle& p : path_or_paths)
    files.push_back(one(p));
  return files;
}

// Every check that can raise a Python error runs while the GIL is held. Only the load itself runs
// without it.
std::shared_ptr<PyMeasurement> load(const py::object& path_or_paths,
                                    const std::optional<std::string>& processing,
                                    bool checked_only) {
  dulo::cli::MeasurementArgs args;
  args.files = file_list(path_or_paths);
  args.checked_only = checked_only;
  if (processing) {
    // canonical gives an empty text when no accepted name matches.
    args.processing = dulo::cli::canonical(*processing, {"Dulo", "None", "Original"});
    if (args.processing.empty())
      throw py::value_error("unknown processing '" + *processing + "' (Dulo, None or Original)");
  }
  // The files name one measurement as they do for dulo-cli.
  if (args.files.empty())
    throw py::value_error("no measurement file given");
  const bool mmt = std::any_of(args.files.begin(), args.files.end(), dulo::cli::is_mmt);
  // A .mmt file names a whole measurement by itself, so it cannot be mixed with other files.
  if (mmt && args.files.size() != 1)
    throw py::value_error("one file only for a WinRiver II measurement (.mmt)");
  for (const std::string& f : args.files)
    if (!dulo::cli::is_mmt(f) && !dulo::cli::is_mat(f))
      throw dulo::FileError(f,
                            "not a WinRiver II measurement file (.mmt) nor a RiverSurveyor "
                            "Live export (.mat)");

  // The GIL is released until the function returns. The handlers below build only C++ exceptions,
  // and the GIL is taken back before translate turns them into Python errors.
  const py::gil_scoped_release unlocked;
  try {
    return std::make_shared<PyMeasurement>(dulo::cli::load_measurement(args, mmt), checked_only);
  } catch (const dulo::FileError&) {
    // FileError and bad_alloc pass through unchanged: translate turns the first into
    // dulo.FileError and lets pybind11 raise MemoryError for the second.
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::invalid_argument& e) {
    // The first file's name is added as a prefix; translate turns invalid_argument into
    // ValueError.
    throw std::invalid_argument(args.files.front() + ": " + e.what());
  } catch (const std::exception& e) {
    // Any other error becomes a runtime_error, which translate raises as RuntimeError with the
    // file name in front.
    throw std::runtime_error(args.files.front() + ": " + e.what());
  }
}

void apply_settings(PyMeasurement& m, const py::dict& changes) {
  // Every entry is checked before anything changes, as dulo-cli checks its --set options.
  std::vector<dulo::cli::Setting> settings;
  for (const auto& [key_object, value_object] : changes) {
    // str() of the key, so a non-text key is checked by its text.
    const std::string key = py::str(key_object).cast<std::string>();
    // None becomes an empty value, which the docstring calls no threshold. Other values go through
    // str(), so 0.5 becomes "0.5".
    const std::string value =
        value_object.is_none() ? std::string() : py::str(value_object).cast<std::string>();
    // The checks below join key and value as "key=value", so an '=' inside the key would move the
    // split. For example, key "a=b" with value "c" would read as "a=b=c".
    if (key.find('=') != std::string::npos)
      throw py::value_error("unknown setting '" + key + "'");
    // rfind from position 0 tests whether the key starts with "extrap".
    if (key.rfind("extrap", 0) == 0)
      throw py::value_error(key +
                            ": the extrapolation is fitted by Dulo, not set by apply_settings");
    if (key == "Processing")
      throw py::value_error(
          "Processing: the processing is chosen when loading, with "
          "dulo.load(..., processing=...)");
    // A non-empty text from setting_problem is the error message.
    if (const std::string problem = dulo::cli::setting_problem(key + "=" + value); !problem.empty())
      throw py::value_error(problem);
    settings.emplace_back(key, value);
  }
  // Released only after every entry has passed, so a refused entry leaves the measurement as it
  // was.
  const py::gil_scoped_release unlocked;
  // The dummy 0 gives change() a value to return.
  m.change([&](Measurement& state) {
    dulo::cli::apply_cli_settings(state, settings);
    return 0;
  });
}

py::dict settings(const PyMeasurement& m) {
  // The copy keeps this state alive while the GIL is released, even if a change replaces it
  // meanwhile.
  const State s = m.state();
  dulo::Settings values;
  {
    const py::gil_scoped_release unlocked;
    values = s->current_settings();
  }
  py::dict d;
  for (const auto& [key, value] : values)
    d[text(key)] = setting_value(value);
  return d;
}

py::object summary(const PyMeasurement& m) {
  const State s = m.state();
  std::string json;
  {
    const py::gil_scoped_release unlocked;
    json = dulo::cli::summary_json_text(*s, std::nullopt, -1);
  }
  // Parsing the core's JSON text with Python's json module gives the same dict the CLI prints.
  return py::module_::import("json").attr("loads")(text(json));
}

py::tuple save(PyMeasurement& m, const py::object& path) {
  // Only the first path given is used as the output.
  const std::string output = file_list(path).front();
  dulo::cli::SavedFiles files;
  {
    const py::gil_scoped_release unlocked;
    // The save runs inside change() because it adds a comment to the measurement.
    files = m.change([&](Measurement& state) {
      // The save is recorded among the comments; a save that fails records nothing.
      const std::size_t comments = state.comments.size();
      try {
        return dulo::cli::save_measurement(state, output, m.checked_only());
      } catch (const std::invalid_argument& e) {
        // Removes any comment the failed save added. On the copy path the copy is discarded
        // anyway.
        state.comments.resize(comments);
        // Prefixed with the first loaded file, or with the output path when there is none.
        const std::string first = state.files.empty() ? output : state.files.front();
        throw std::invalid_argument(first + ": " + e.what());
      } catch (...) {
        state.comments.resize(comments);
        throw;
      }
    });
  }
  return py::make_tuple(text(files.mat), text(files.xml));
}

// Each PyTransect refers to the measurement, not to this state. Its data follow later changes, but
// the list's length is fixed when it is built.
py::list transects(const std::shared_ptr<PyMeasurement>& m) {
  const State s = m->state();
  py::list list;
  for (std::size_t i = 0; i < s->transects.size(); ++i)
    list.append(py::cast(PyTransect{m, i}));
  return list;
}

py::list texts(const std::vector<std::string>& v) {
  py::list list;
  for (const std::string& s : v)
    list.append(text(s));
  return list;
}

// Set once when the module is created and kept for the module's whole life, since translate raises
// instances of it.
PyObject* file_error_type = nullptr;

// Dulo's errors as Python's: a file that cannot be read as dulo.FileError (an OSError) with the
// file and the problem as attributes, a value refused as ValueError, anything else as
// RuntimeError; the message is Dulo's.
void translate(std::exception_ptr p) {
  // FileError is caught before invalid_argument and exception, so it is matched first whatever its
  // bases are. pybind11's own exceptions and bad_alloc are rethrown to pybind11's handling.
  try {
    std::rethrow_exception(p);
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const py::error_already_set&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const dulo::FileError& e) {
    // The exception type is called with the message, and the file and problem are then attached as
    // attributes of that instance.
    const py::object error = py::reinterpret_borrow<py::object>(file_error_type)(text(e.what()));
    error.attr("file") = text(e.file());
    error.attr("problem") = text(e.problem());
    PyErr_SetObject(file_error_type, error.ptr());
  } catch (const std::invalid_argument& e) {
    PyErr_SetObject(PyExc_ValueError, text(e.what()).ptr());
  } catch (const std::exception& e) {
    PyErr_SetObject(PyExc_RuntimeError, text(e.what()).ptr());
  }
}

}  // namespace

PYBIND11_MODULE(dulo, m) {
  m.doc() = "Moving-boat ADCP discharge measurements, loaded and computed by Dulo's core.";

  // The new type is a subclass of OSError, so `except OSError` also catches dulo.FileError.
  file_error_type = PyErr_NewExceptionWithDoc(
      "dulo.FileError", "A measurement file that cannot be read or written; the message names it.",
      PyExc_OSError, nullptr);
  if (file_error_type == nullptr)
    throw py::error_already_set();
  // The module attribute gives Python code the type, while file_error_type keeps the reference
  // translate uses.
  m.add_object("FileError", py::handle(file_error_type));
  // Registered translators are tried before pybind11's defaults, so Dulo's errors get Python types
  // here.
  py::register_exception_translator(translate);

  py::class_<PyTransect>(m, "Transect",
                         "One transect of a measurement. Arrays are read-only views of the "
                         "measurement's data: per ensemble (all ensembles of the file), per cell "
                         "and ensemble (cells x ensembles, Fortran order), and the discharge per "
                         "ensemble over the in-transect ensembles (in_transect_idx). NaN marks "
                         "missing data.")
      .def_property_readonly("file_name",
                             [](const PyTransect& t) { return text(t.get().transect.file_name); })
      .def_property_readonly("checked",
                             [](const PyTransect& t) { return t.get().transect.checked; })
      .def_property_readonly("start_edge",
                             [](const PyTransect& t) { return text(t.get().transect.start_edge); })
      .def_property_readonly(
          "boat_reference",
          [](const PyTransect& t) { return text(t.get().transect.boat_vel.selected); },
          "the boat velocity in use: bt_vel, gga_vel or vtg_vel")
      .def_property_readonly(
          "depth_reference",
          [](const PyTransect& t) { return text(t.get().transect.depths.selected); },
          "the depths in use: bt_depths, vb_depths or ds_depths")
      .def_property_readonly(
          "depth_m",
          [](const PyTransect& t) -> py::object {
            const PyTransect::Access a = t.get();
            // Null when no depth reference is selected, which gives None.
            const dulo::DepthData* d = a.transect.depths.selected_data();
            return d ? py::object(vector_view(a.state, d->depth_processed_m)) : py::none();
          },
          "processed depth of each ensemble, m")
      .def_property_readonly(
          "cell_depth_m",
          [](const PyTransect& t) -> py::object {
            const PyTransect::Access a = t.get();
            const dulo::DepthData* d = a.transect.depths.selected_data();
            return d ? py::object(matrix_view(a.state, d->depth_cell_depth_m)) : py::none();
          },
          "depth of each cell's centre below the surface, cells x ensembles, m")
      .def_property_readonly(
          "boat_u",
          [](const PyTransect& t) -> py::object {
            const PyTransect::Access a = t.get();
            const dulo::BoatData* b = a.transect.boat_vel.selected_data();
            return b ? py::object(vector_view(a.state, b->u_processed_mps)) : py::none();
          },
          "processed east boat velocity of the reference in use, m/s")
      .def_property_readonly(
          "boat_v",
          [](const PyTransect& t) -> py::object {
            const PyTransect::Access a = t.get();
            const dulo::BoatData* b = a.transect.boat_vel.selected_data();
            return b ? py::object(vector_view(a.state, b->v_processed_mps)) : py::none();
          },
          "processed north boat velocity of the reference in use, m/s")
      .def_property_readonly(
          "water_u",
          [](const PyTransect& t) {
            const PyTransect::Access a = t.get();
            return matrix_view(a.state, a.transect.w_vel.u_processed_mps);
          },
          "processed east water velocity, cells x ensembles, m/s")
      .def_property_readonly(
          "water_v",
          [](const PyTransect& t) {
            const PyTransect::Access a = t.get();
            return matrix_view(a.state, a.transect.w_vel.v_processed_mps);
          },
          "processed north water velocity, cells x ensembles, m/s")
      .def_property_readonly(
          "valid",
          [](const PyTransect& t) {
            const PyTransect::Access a = t.get();
            const dulo::WaterData& w = a.transect.w_vel;
            const dulo::Array3b& v = w.valid_data;
            // Without validity data the result has n_cells rows, zero columns and no memory.
            if (v.empty())
              return matrix_view<bool>(a.state, nullptr, w.n_cells(), 0);
            // Slice 0, valid in every filter, is one column-major cells x ensembles block.
            return matrix_view<bool>(a.state, v.data(), v.rows(), v.cols());
          },
          "whether each cell's water velocity passes every filter, cells x ensembles")
      .def_property_readonly(
          "in_transect_idx",
          [](const PyTransect& t) {
            const PyTransect::Access a = t.get();
            const std::vector<Index>& idx = a.transect.in_transect_idx;
            // Viewed with Index's own dtype, one element per step.
            return view<Index>(a.state, idx.data(), {static_cast<py::ssize_t>(idx.size())}, {1});
          },
          "the ensembles of the crossing itself, the columns the discharge arrays follow")
      .def_property_readonly(
          "q_top_ens", [](const PyTransect& t) { return discharge_view(t, &dulo::QComp::top_ens); },
          "top discharge of each in-transect ensemble, m3/s")
      .def_property_readonly(
          "q_middle_ens",
          [](const PyTransect& t) { return discharge_view(t, &dulo::QComp::middle_ens); },
          "measured (middle) discharge of each in-transect ensemble, m3/s")
      .def_property_readonly(
          "q_bottom_ens",
          [](const PyTransect& t) { return discharge_view(t, &dulo::QComp::bottom_ens); },
          "bottom discharge of each in-transect ensemble, m3/s")
      .def_property_readonly(
          "q_middle_cells",
          [](const PyTransect& t) -> py::object {
            const PyTransect::Access a = t.get();
            if (a.discharge == nullptr)
              return py::none();
            return matrix_view(a.state, a.discharge->middle_cells);
          },
          "measured discharge of each cell, cells x in-transect ensembles, m3/s")
      .def("__repr__", [](const PyTransect& t) {
        // Reads the current state, so the count shown follows any change made since.
        const PyTransect::Access a = t.get();
        return text("<dulo.Transect " + a.transect.file_name + ", " +
                    std::to_string(a.transect.w_vel.n_ensembles()) + " ensembles>");
      });

  py::class_<PyMeasurement, std::shared_ptr<PyMeasurement>>(
      m, "Measurement", "A measurement loaded by dulo.load, with every transect processed.")
      .def("apply_settings", &apply_settings, py::arg("settings"),
           "Changes settings and recomputes the measurement, as dulo-cli's --set KEY=VALUE "
           "does: keys and values as `dulo-cli settings` lists them (values as texts or "
           "numbers; None for no threshold), applied over the settings in force. Every entry "
           "is checked before anything changes (ValueError).")
      .def("settings", &settings, "The settings in force, as a dict.")
      .def("summary", &summary,
           "The measurement's summary, the same dict as `dulo-cli summary --json` prints.")
      .def("save", &save, py::arg("path"),
           "Saves the measurement as Dulo's file (\".mat\" added when missing) with its XML "
           "summary beside it, as `dulo-cli save` does; returns the two files' names.")
      .def_property_readonly("transects", &transects)
      .def_property_readonly(
          "source", [](const PyMeasurement& p) { return text(p.state()->source); },
          "TRDI, SonTek, Nortek or Dulo (a saved file)")
      .def_property_readonly("processing",
                             [](const PyMeasurement& p) { return text(p.state()->processing); })
      .def_property_readonly("files",
                             [](const PyMeasurement& p) { return texts(p.state()->files); })
      .def_property_readonly("station_name",
                             [](const PyMeasurement& p) { return text(p.state()->station_name); })
      .def_property_readonly("station_number",
                             [](const PyMeasurement& p) { return text(p.state()->station_number); })
      .def_property_readonly(
          "load_warnings", [](const PyMeasurement& p) { return texts(p.state()->load_warnings); },
          "moving-bed test files left out, with the reason")
      .def("__repr__", [](const PyMeasurement& p) {
        // A measurement without files shows an empty name.
        const State s = p.state();
        const std::string first = s->files.empty() ? std::string() : s->files.front();
        return text("<dulo.Measurement " + s->source + " " + first + ", " +
                    std::to_string(s->transects.size()) + " transects>");
      });

  // This only forwards to the core, and its effect is on the whole process, not one measurement.
  m.def("tune_allocator_for_large_arrays", &dulo::tune_allocator_for_large_arrays,
        "Configures the process's allocator as Dulo's programs do: freed memory of up to 512 MB "
        "kept for reuse, so that the next measurement fills memory already mapped. For "
        "processes that do little else, such as the workers of a batch; affects the whole "
        "process.");

  // A processing of None leaves args.processing as MeasurementArgs sets it.
  m.def("load", &load, py::arg("path_or_paths"), py::arg("processing") = py::none(),
        py::arg("checked_only") = false,
        "Loads and processes a measurement as dulo-cli does: a WinRiver II measurement file "
        "(*.mmt, with its PD0 files), the RiverSurveyor Live exports (*.mat) of one measurement "
        "(moving-bed test exports among them taken as tests), or a measurement Dulo saved "
        "(*_Dulo.mat). processing: \"Dulo\", \"None\" (no filter, no interpolation) or "
        "\"Original\" (as the acquisition program configured it); when not given, Dulo's for "
        "instrument files and as saved for a saved file. checked_only: only the transects "
        "checked in WinRiver II. Raises dulo.FileError for a file that cannot be read.");
}
