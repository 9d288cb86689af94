/*
 * Reads `dulo.json` sidecars, checks each entry, and merges them with the command line into one
 * measurement's `Choices`. `read_sidecar` turns a file into a `Sidecar`; any problem empties every
 * entry so that only its `file` and `problem` remain. `SidecarFinder::nearest` walks from a folder
 * up toward the root and returns the first sidecar it finds. It caches each folder's answer, so
 * every sidecar file is parsed at most once per finder. `resolve_choices` lays the sidecar down
 * first and the command line over it, recording each value's origin. The three JSON methods then
 * report those choices.
 */
#include "BatchChoices.h"

#include "dulo/measurement/Settings.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace dulo::cli {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Sidecars hold a few settings; a larger file is something else.
constexpr std::uintmax_t kMaxSidecarBytes = 1 << 20;

// Listed in the message for an unknown entry; keep it in step with the keys `read_entries`
// accepts.
constexpr const char* kEntries = "settings, extrap, checked, processing, draft, magvar";

// Every reported choice takes this shape, e.g. {"value": 0.25, "from": "command line"}.
Json pair(const Json& value, const std::string& from) {
  return Json{{"value", value}, {"from", from}};
}

template <typename T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// The text of a setting's value as --set would take it: texts as they are, numbers in their
// shortest form, flags as true/false, null as empty (no threshold).
std::optional<std::string> setting_text_of(const Json& v) {
  if (v.is_string())
    return v.get<std::string>();
  if (v.is_number() || v.is_boolean())
    return v.dump();
  if (v.is_null())
    return std::string();
  return std::nullopt;
}

// What is wrong with `key` = `text` in a sidecar ("" when nothing).
std::string sidecar_setting_problem(const std::string& key, const std::string& text) {
  // `rfind(prefix, 0) == 0` is a prefix test, so every key beginning with "extrap" is refused here
  // and must go through the "extrap" entry.
  if (key.rfind("extrap", 0) == 0)
    return "settings: set the extrapolation with the entry \"extrap\", not " + key;
  if (key == "Processing")
    return "settings: choose the processing with the entry \"processing\", not Processing";
  // `parse_setting` reports an unknown key or a bad value by throwing `invalid_argument`; its
  // message becomes the problem.
  try {
    parse_setting(key, text);
  } catch (const std::invalid_argument& e) {
    return std::string("settings: ") + e.what();
  }
  return {};
}

std::string read_text(const std::string& file, std::string& problem) {
  std::error_code ec;
  // The size is checked before reading so that an oversized file is never loaded into memory.
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) {
    problem = "cannot be read (" + ec.message() + ")";
    return {};
  }
  if (size > kMaxSidecarBytes) {
    problem = "is larger than 1 MB, too large for a file of settings";
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading to the end sets eof, and with it failbit, so only a failure without eof counts as a
  // read error.
  if (!in.good() && !in.eof())
    problem = "cannot be read";
  return text;
}

// Fills `s` from the parsed document; returns the problem, "" when sound.
std::string read_entries(const Json& doc, Sidecar& s) {
  if (!doc.is_object())
    return "holds no JSON object";
  // Entries are checked in file order, and the first problem ends the check; entries already
  // stored are discarded by `read_sidecar`.
  for (const auto& [key, value] : doc.items()) {
    if (key == "settings") {
      if (!value.is_object())
        return "settings: not an object of KEY: VALUE";
      for (const auto& [name, v] : value.items()) {
        const std::optional<std::string> text = setting_text_of(v);
        if (!text)
          return "settings: " + name + ": a text, a number or a flag, not " + v.dump();
        if (const std::string problem = sidecar_setting_problem(name, *text); !problem.empty())
          return problem;
        // Stored under the key `setting_spec` gives for the name, with the value as text in the
        // form `--set` takes.
        s.settings.emplace_back(setting_spec(name)->key, *text);
      }
    } else if (key == "extrap") {
      if (!value.is_string())
        return "extrap: a text such as \"Power,Power,0.1667\" or \"Automatic\", not " +
               value.dump();
      std::string problem;
      // `parse_extrap` words its messages for the command line; a leading "--extrap " is cut so
      // the problem names the sidecar entry instead, e.g. "extrap: …".
      if (!parse_extrap(value.get<std::string>(), problem)) {
        const std::string option = "--extrap ";
        if (problem.rfind(option, 0) == 0)
          problem.erase(0, option.size());
        return "extrap: " + problem;
      }
      s.extrap = value.get<std::string>();
    } else if (key == "checked") {
      // An empty list is refused rather than taken to mean no transect checked.
      if (!value.is_array() || value.empty())
        return "checked: a list of transects (file names, or numbers from 1), not " + value.dump();
      // Each transect is a file name or an integer from 1; 0, -2 and 2.5 are all refused.
      for (const Json& t : value)
        if (!t.is_string() && !(t.is_number_integer() && t.get<long long>() >= 1))
          return "checked: " + t.dump() + " is neither a transect's file name nor a number from 1";
      s.checked = value;
    } else if (key == "processing") {
      // `canonical` gives "" when the text is none of the three; a non-text value also gives "",
      // so both fall to the same message.
      const std::string kind =
          value.is_string() ? canonical(value.get<std::string>(), {"Dulo", "None", "Original"})
                            : std::string();
      if (kind.empty())
        return "processing: Dulo, None or Original, not " + value.dump();
      s.processing = kind;
    } else if (key == "draft") {
      // Written as !(x >= 0) so that a NaN also fails; `isfinite` refuses infinities. 0 is
      // accepted, -0.1 is not.
      if (!value.is_number() || !(value.get<double>() >= 0) || !std::isfinite(value.get<double>()))
        return "draft: a depth in metres (0 or more), not " + value.dump();
      s.draft = value.get<double>();
    } else if (key == "magvar") {
      // The negated test also refuses NaN; -180 and 180 pass, 180.5 does not.
      if (!value.is_number() || !(std::abs(value.get<double>()) <= 180))
        return "magvar: a magnetic variation in degrees (-180 to 180), not " + value.dump();
      s.magvar = value.get<double>();
    } else {
      return "has an unknown entry '" + key + "' (" + kEntries + ")";
    }
  }
  return {};
}

}  // namespace

Sidecar read_sidecar(const std::string& file) {
  Sidecar s;
  s.file = file;
  const std::string text = read_text(file, s.problem);
  if (!s.problem.empty())
    return s;
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // "[json.exception.parse_error.101] parse error at line 2, column 3: ..." without its code.
    std::string what = e.what();
    // The "[code] " prefix is cut only when the message starts with '['.
    if (const std::size_t close = what.find("] "); what.front() == '[' && close != std::string::npos)
      what.erase(0, close + 2);
    s.problem = "is not valid JSON: " + what;
    return s;
  }
  // Resets the sidecar so that no entry read before the bad one is applied; only the path and the
  // problem are kept.
  if (std::string problem = read_entries(doc, s); !problem.empty()) {
    const std::string file_name = s.file;
    s = Sidecar{};
    s.file = file_name;
    s.problem = std::move(problem);
  }
  return s;
}

// `nearest_` caches every folder asked about, including nullptr for none found. `in_folder_` owns
// the parsed sidecars, and `std::map` nodes do not move, so the returned pointers stay valid for
// the finder's lifetime.
const Sidecar* SidecarFinder::nearest(const fs::path& folder) {
  const std::string key = folder.string();
  if (const auto known = nearest_.find(key); known != nearest_.end())
    return known->second;
  const Sidecar* found = nullptr;
  const fs::path candidate = folder / kName;
  std::error_code ec;
  // A sidecar that exists but has a problem still counts as found, so the search does not go on to
  // folders above it.
  if (fs::is_regular_file(candidate, ec)) {
    std::optional<Sidecar>& slot = in_folder_[key];
    slot = read_sidecar(candidate.string());
    found = &*slot;
  } else if (folder.has_parent_path() && folder.parent_path() != folder) {
    found = nearest(folder.parent_path());
  }
  nearest_[key] = found;
  return found;
}

// Each entry is taken from the sidecar first and replaced by the command line when given there;
// `checked` comes only from the sidecar. The sidecar's problem is copied so the caller can skip
// the measurement.
Choices resolve_choices(const Sidecar* sidecar, const BatchRequest& request) {
  Choices c;
  c.checked_only = request.checked_only;
  // A key set twice keeps its first position and takes the last value and origin, e.g. a sidecar's
  // A=1 then `--set A=2` gives A=2 from the command line.
  const auto set = [&c](const std::string& key, const std::string& value, const std::string& from) {
    const auto same = [&](const Setting& s) { return s.first == key; };
    if (const auto it = std::find_if(c.settings.begin(), c.settings.end(), same);
        it != c.settings.end())
      it->second = value;
    else
      c.settings.emplace_back(key, value);
    c.setting_from[key] = from;
  };
  if (sidecar != nullptr) {
    c.sidecar = sidecar->file;
    c.problem = sidecar->problem;
    const std::string& from = sidecar->file;
    if (sidecar->processing) {
      c.processing = *sidecar->processing;
      c.processing_from = from;
    }
    if (sidecar->extrap) {
      c.extrap = *sidecar->extrap;
      c.extrap_from = from;
    }
    if (sidecar->checked) {
      c.checked = sidecar->checked;
      c.checked_from = from;
    }
    if (sidecar->draft) {
      c.draft = sidecar->draft;
      c.draft_from = from;
    }
    if (sidecar->magvar) {
      c.magvar = sidecar->magvar;
      c.magvar_from = from;
    }
    for (const auto& [key, value] : sidecar->settings)
      set(key, value, from);
  }
  if (!request.processing.empty()) {
    c.processing = request.processing;
    c.processing_from = kFromCommandLine;
  }
  if (!request.extrap.empty()) {
    c.extrap = request.extrap;
    c.extrap_from = kFromCommandLine;
  }
  if (request.draft) {
    c.draft = request.draft;
    c.draft_from = kFromCommandLine;
  }
  if (request.magvar) {
    c.magvar = request.magvar;
    c.magvar_from = kFromCommandLine;
  }
  for (const std::string& text : request.settings)
    if (const std::optional<Setting> s = split_setting(text))
      set(setting_spec(s->first)->key, s->second, kFromCommandLine);
  return c;
}

// Empty texts and absent optionals are reported as null; `checked_only` counts as coming from the
// command line only when it is true.
Json Choices::options_json() const {
  return Json{
      {"processing", pair(processing.empty() ? Json(nullptr) : Json(processing), processing_from)},
      {"extrap", pair(extrap.empty() ? Json(nullptr) : Json(extrap), extrap_from)},
      {"checked", pair(checked ? Json(*checked) : Json(nullptr), checked_from)},
      {"draft", pair(optional_json(draft), draft_from)},
      {"magvar", pair(optional_json(magvar), magvar_from)},
      {"checked_only", pair(checked_only, checked_only ? kFromCommandLine : kFromDefault)},
      {"sidecar", sidecar.empty() ? Json(nullptr) : Json(sidecar)}};
}

Json Choices::settings_json() const {
  Json out = Json::object();
  for (const auto& [key, value] : settings)
    out[key] = pair(value, setting_from.at(key));
  return out;
}

// Origins are left out, so moving a choice from the sidecar to the command line keeps the
// fingerprint. Settings go in as an ordered [key, value] array, so their order counts. The problem
// is included, so a broken sidecar changes the fingerprint.
Json Choices::fingerprint_json() const {
  Json given = Json::array();
  for (const auto& [key, value] : settings)
    given.push_back({key, value});
  return Json{{"processing", processing},
              {"extrap", extrap},
              {"checked", checked ? Json(*checked) : Json(nullptr)},
              {"draft", optional_json(draft)},
              {"magvar", optional_json(magvar)},
              {"checked_only", checked_only},
              {"settings", std::move(given)},
              {"problem", problem}};
}

}  // namespace dulo::cli
