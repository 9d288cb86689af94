/*
 * Turns one BatchTask into one line of JSON. The item is loaded by its kind, and a WinRiver II
 * item has its PD0 files checked first. The task's choices are then applied to the measurement,
 * which is summarised and optionally saved. Each line is built in two halves: head writes the
 * fields every line starts with and tail the ones it ends with, and the summary's fields go
 * between them. Failures are caught in process_task and reported through error_line, which uses
 * the same head and tail, so ok lines and error lines share their field order.
 */
#include "BatchJob.h"

#include "SaveMeasurement.h"
#include "SummaryJson.h"

#include "dulo/io/FileError.h"
#include "dulo/io/MMT_TRDI.h"
#include "dulo/io/MatFile.h"
#include "dulo/io/Meas2Matlab.h"
#include "dulo/measurement/Measurement.h"
#include "dulo/measurement/Settings.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace dulo::cli {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Milliseconds are kept: 1.23456 s gives 1234.56, rounded to 1235, and becomes 1.235.
double rounded_seconds(double s) { return std::round(s * 1000.0) / 1000.0; }

std::string dump_line(const Json& line) {
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The line's first fields, which every line has.
Json head(const BatchTask& task, bool ok, const std::string& error, double elapsed_s) {
  return Json{{"path", task.item->path},
              {"status", ok ? "ok" : "error"},
              {"error", ok ? Json(nullptr) : Json(error)},
              {"elapsed_s", rounded_seconds(elapsed_s)}};
}

// Its last fields.
void tail(Json& line, const BatchTask& task, Json settings, Json warnings, Json saved) {
  line["warnings"] = std::move(warnings);
  line["files"] = task.item->files;
  line["options"] = task.choices.options_json();
  line["settings"] = std::move(settings);
  line["saved"] = std::move(saved);
  line["fingerprint"] = task.fingerprint;
}

// A WinRiver II measurement whose checked transect lacks its PD0 file would give a mean
// discharge without that transect, and say nothing: that is an error here. A missing file of an
// unchecked transect or of a moving-bed test only leaves it out, with a warning.
void check_pd0_files(const std::string& mmt_file, bool checked_only,
                     std::vector<std::string>& warnings) {
  const MMTtrdi mmt(mmt_file);
  const std::string name = fs::path(mmt_file).filename().string();
  const auto missing = [&](const MMTtransect& t) -> std::optional<std::string> {
    if (t.Files.empty())
      return std::nullopt;
    // Transect file names are relative to the MMT file's folder, and only a transect's first file
    // is checked.
    const fs::path file = (fs::path(mmt.path) / t.Files.front()).lexically_normal();
    std::error_code ec;
    if (fs::is_regular_file(file, ec))
      return std::nullopt;
    return file.string();
  };
  for (const MMTtransect& t : mmt.transects) {
    // With checked_only, unchecked transects are not loaded, so their missing files need no
    // warning.
    if (checked_only && t.Checked != 1)
      continue;
    if (const std::optional<std::string> file = missing(t)) {
      if (t.Checked == 1)
        throw FileError(*file, "is missing: it holds a checked transect of " + name);
      warnings.push_back(*file + ": is missing: its transect, not checked, is left out");
    }
  }
  for (const MMTtransect& t : mmt.mbt_transects)
    if (const std::optional<std::string> file = missing(t))
      warnings.push_back(*file + ": is missing: its moving-bed test is left out");
}

Measurement load(const BatchTask& task, std::vector<std::string>& warnings) {
  const BatchItem& item = *task.item;
  const Choices& c = task.choices;
  switch (item.kind) {
    case BatchItem::Kind::Saved: {
      // As saved, unless Dulo's processing is asked for (as dulo-cli summary opens it).
      const MatFile file = MatFile::read(item.path);
      if (!is_dulo_mat(file))
        throw FileError(item.path, "is not a measurement saved by Dulo (no meas_struct and "
                                   "version variables)");
      // "None" keeps the results as they were saved; a processing choice reprocesses the
      // measurement.
      return Measurement(file, c.processing.empty() ? std::string_view("None") : c.processing);
    }
    case BatchItem::Kind::Trdi:
      check_pd0_files(item.path, c.checked_only, warnings);
      return Measurement(item.load, "TRDI", c.processing.empty() ? "Dulo" : c.processing,
                         c.checked_only);
    case BatchItem::Kind::Exports:
      return Measurement(item.load, "SonTek", c.processing.empty() ? "Dulo" : c.processing,
                         c.checked_only);
    case BatchItem::Kind::Unusable:
      break;
  }
  // Unusable items, and any kind not handled above, end here with the reason discovery gave.
  throw FileError(item.path, item.problem);
}

// The transects a sidecar checks, by file name or number from 1, as indices.
std::vector<Index> checked_indices(const Measurement& m, const Json& wanted,
                                   const std::string& sidecar) {
  std::string names;
  for (const TransectData& t : m.transects)
    names += (names.empty() ? "" : ", ") + t.file_name;
  std::vector<Index> out;
  for (const Json& w : wanted) {
    std::optional<Index> found;
    if (w.is_string()) {
      // A string picks the first transect whose file name same_text matches.
      for (std::size_t n = 0; n < m.transects.size() && !found; ++n)
        if (same_text(m.transects[n].file_name, w.get<std::string>()))
          found = static_cast<Index>(n);
    } else if (w.get<long long>() <= static_cast<long long>(m.transects.size())) {
      found = static_cast<Index>(w.get<long long>() - 1);
    }
    if (!found)
      throw FileError(sidecar, "checked: the measurement has no transect " + w.dump() + " (" +
                                   std::to_string(m.transects.size()) + " transects: " + names +
                                   ")");
    out.push_back(*found);
  }
  return out;
}

// Every setting in force, with where its value came from.
Json settings_in_force(const Measurement& m, const Choices& c) {
  const Settings s = m.current_settings();
  Json out = Json::object();
  for (const SettingSpec& entry : setting_specs()) {
    const auto value = s.find(entry.key);
    // An explicit source for the key wins. Keys starting with "extrap" otherwise take the
    // extrapolation's source when one was given, and all others count as defaults.
    std::string from = kFromDefault;
    if (const auto given = c.setting_from.find(entry.key); given != c.setting_from.end())
      from = given->second;
    else if (entry.key.rfind("extrap", 0) == 0 && !c.extrap.empty())
      from = c.extrap_from;
    // A setting that the measurement's current settings lack is written as null.
    out[entry.key] = Json{{"value", value == s.end() ? Json(nullptr) : setting_value_json(value->second)},
                         {"from", from}};
  }
  return out;
}

}  // namespace

BatchLine error_line(const BatchTask& task, const std::string& message, double elapsed_s) {
  Json line = head(task, false, message, elapsed_s);
  // There is no measurement here, so the settings are the ones asked for rather than those in
  // force, the warnings are empty and saved is null.
  tail(line, task, task.choices.settings_json(), Json::array(), nullptr);
  return {false, dump_line(line)};
}

BatchLine process_task(const BatchTask& task, std::size_t memory_limit_mb) {
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const BatchItem& item = *task.item;
  const Choices& c = task.choices;
  try {
    // An unusable item is reported before a sidecar problem, so the line names the item's own
    // fault first.
    if (item.kind == BatchItem::Kind::Unusable)
      throw FileError(item.path, item.problem);
    if (!c.problem.empty())
      throw FileError(c.sidecar, c.problem);
    std::vector<std::string> warnings;
    Measurement m = load(task, warnings);
    for (const std::string& w : m.load_warnings)
      warnings.push_back(w);
    // Without a transect there is nothing to summarise, and the summary is never reached.
    if (m.transects.empty())
      throw FileError(item.path, "no discharge transect could be loaded");
    if (c.checked)
      m.selected_transects_changed(checked_indices(m, *c.checked, c.checked_from));
    if (c.draft)
      m.change_draft(*c.draft);
    if (c.magvar)
      m.change_magvar(*c.magvar);
    apply_cli_settings(m, c.settings);
    std::optional<Extrap> fit;
    if (!c.extrap.empty()) {
      std::string problem;
      fit = parse_extrap(c.extrap, problem);
      if (!fit)
        throw FileError(c.extrap_from, "extrap: " + problem);
      apply_extrap(m, fit);
    }

    // The elapsed time is 0 here and overwritten just before returning, so it covers the summary
    // and the saving too.
    Json line = head(task, true, {}, 0);
    Json summary = summary_json(m, fit);
    // ordered_json appends the summary's new keys after the head's fields; a summary key already
    // in the head is overwritten in place.
    for (auto& [key, value] : summary.items())
      line[key] = std::move(value);
    const Json settings = settings_in_force(m, c);
    Json saved = nullptr;
    if (!task.save_file.empty()) {
      const SavedFiles files = save_measurement(m, task.save_file, c.checked_only);
      saved = Json{{"mat", files.mat}, {"xml", files.xml}};
    }
    tail(line, task, settings, warnings, std::move(saved));
    line["elapsed_s"] = rounded_seconds(elapsed());
    return {true, dump_line(line)};
  } catch (const std::bad_alloc&) {
    return error_line(
        task,
        item.path + ": out of memory" +
            (memory_limit_mb > 0 ? " (the limit is " + std::to_string(memory_limit_mb) +
                                       " MB per measurement; see --memory-limit)"
                                 : std::string()),
        elapsed());
  } catch (const FileError& e) {
    return error_line(task, e.what(), elapsed());
  } catch (const std::exception& e) {
    return error_line(task, item.path + ": " + e.what(), elapsed());
  }
}

}  // namespace dulo::cli
