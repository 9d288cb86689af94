#include "BatchDiscovery.h"

#include "BatchFingerprint.h"
#include "MatVariables.h"
#include "MeasurementOptions.h"

#include "dulo/io/MMT_TRDI.h"
#include "dulo/measurement/SonTekMovingBedFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

namespace dulo::cli {

namespace {

namespace fs = std::filesystem;

std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool ends_with_ci(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && lowered(s.substr(s.size() - end.size())) == end;
}

// A file found, with the folder given on the command line it was found under.
struct Candidate {
  fs::path root;
};

// The exports of one folder, sorted out.
struct Folder {
  fs::path root;
  std::vector<std::string> transects;   // exports of transects
  std::vector<std::string> tests;       // moving-bed test exports
  std::vector<std::string> unreadable;  // MATLAB files that cannot be read, with their problem
  std::vector<std::string> unreadable_problems;
};

std::vector<std::string> by_name(std::vector<std::string> files) {
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return fs::path(a).filename() < fs::path(b).filename();
  });
  return files;
}

// The regular files of a folder, by name; none when there is no such folder.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec))
      files.push_back(it->path().string());
  }
  return by_name(std::move(files));
}

// The MMT file and the PD0 files it names (transects and moving-bed tests). Only the MMT file
// when it cannot be read: loading it will say why.
std::vector<std::string> trdi_files(const std::string& mmt_file) {
  std::vector<std::string> files{mmt_file};
  try {
    const MMTtrdi mmt(mmt_file);
    for (const auto* list : {&mmt.transects, &mmt.mbt_transects})
      for (const MMTtransect& t : *list)
        if (!t.Files.empty())
          files.push_back((fs::path(mmt.path) / t.Files.front()).lexically_normal().string());
  } catch (const std::exception&) {
  }
  return files;
}

// The name of an item's saved files: its path below the folder it was found under, its parts
// joined by "_", without the extension (and without the "_Dulo" of a saved file).
std::string save_stem(const BatchItem& item, const fs::path& root) {
  const fs::path path(item.path);
  fs::path relative = path == root ? path.filename() : path.lexically_relative(root);
  if (relative.empty() || relative.native().front() == '.')
    relative = path.filename();
  if (item.kind != BatchItem::Kind::Exports)
    relative.replace_extension();
  std::string stem;
  for (const fs::path& part : relative) {
    if (part.empty() || part == "." || part == "..")
      continue;
    stem += (stem.empty() ? "" : "_") + part.string();
  }
  if (item.kind == BatchItem::Kind::Saved && ends_with_ci(stem, "_dulo"))
    stem.resize(stem.size() - 5);
  return stem.empty() ? std::string("measurement") : stem;
}

BatchItem unusable(std::string path, std::string problem) {
  BatchItem item;
  item.kind = BatchItem::Kind::Unusable;
  item.files = {path};
  item.path = std::move(path);
  item.problem = std::move(problem);
  return item;
}

}  // namespace

std::string absolute_path(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec)
    p = fs::path(path);
  p = p.lexically_normal();
  // "dir/" normalises to "dir/" with an empty last part: drop it.
  if (p.has_parent_path() && p.filename().empty())
    p = p.parent_path();
  return p.string();
}

Discovery find_measurements(const std::vector<std::string>& paths,
                            const std::vector<std::string>& excluded) {
  Discovery out;
  std::vector<std::pair<BatchItem, fs::path>> items;  // with the folder each was found under

  const auto is_excluded = [&](const fs::path& folder) {
    return std::any_of(excluded.begin(), excluded.end(), [&](const std::string& e) {
      std::error_code ec;
      return fs::equivalent(folder, e, ec);
    });
  };

  // The folders searched, by device and inode.
  std::set<std::pair<dev_t, ino_t>> visited;
  const auto first_visit = [&visited](const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
      return false;
    return visited.emplace(st.st_dev, st.st_ino).second;
  };

  // Every MMT and MATLAB file, once, with the folder given it was found under.
  std::map<std::string, Candidate> candidates;
  for (const std::string& given : paths) {
    const fs::path root(absolute_path(given));
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
      if (is_mmt(root.string()) || is_mat(root.string()))
        candidates.emplace(root.string(), Candidate{root.parent_path()});
      else
        out.ignored.push_back(root.string());
      continue;
    }
    if (is_excluded(root) || !first_visit(root))
      continue;
    // Links to folders are followed, each real folder searched once (links that loop back
    // included).
    fs::recursive_directory_iterator it(
        root,
        fs::directory_options::skip_permission_denied |
            fs::directory_options::follow_directory_symlink,
        ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) {
        if (is_excluded(it->path()) || !first_visit(it->path()))
          it.disable_recursion_pending();
        continue;
      }
      const std::string file = it->path().string();
      if (it->is_regular_file(type_ec) && (is_mmt(file) || is_mat(file)))
        candidates.emplace(file, Candidate{root});
    }
    if (ec)
      items.emplace_back(unusable(root.string(), "cannot be searched to the end (" +
                                                     ec.message() + ")"),
                         root);
  }

  std::map<std::string, Folder> folders;
  for (const auto& [file, candidate] : candidates) {
    if (is_mmt(file)) {
      BatchItem item;
      item.kind = BatchItem::Kind::Trdi;
      item.path = file;
      item.load = {file};
      item.files = trdi_files(file);
      items.emplace_back(std::move(item), candidate.root);
      continue;
    }
    const MatVariables mat = read_mat_variables(file);
    const MatVariable* version = mat.find("version");
    if (mat.find("meas_struct") != nullptr && version != nullptr && version->is_text) {
      BatchItem item;
      item.kind = BatchItem::Kind::Saved;
      item.path = file;
      item.load = {file};
      item.files = {file};
      items.emplace_back(std::move(item), candidate.root);
      continue;
    }
    const std::string folder_name = fs::path(file).parent_path().string();
    Folder& folder = folders[folder_name];
    if (folder.root.empty())
      folder.root = candidate.root;
    const MatVariable* system = mat.find("System");
    const MatVariable* setup = mat.find("Setup");
    if (!sontek_moving_bed_test_type(file).empty()) {
      folder.tests.push_back(file);
    } else if (system != nullptr && system->is_record && setup != nullptr && setup->is_record) {
      folder.transects.push_back(file);
    } else if (!mat.problem.empty() && !ends_with_ci(file, "_dulo.mat")) {
      folder.unreadable.push_back(file);
      folder.unreadable_problems.push_back(mat.problem);
    } else if (!mat.problem.empty()) {
      items.emplace_back(unusable(file, mat.problem), candidate.root);
    } else {
      items.emplace_back(
          unusable(file,
                   "is neither a measurement saved by Dulo (variables meas_struct and version) "
                   "nor a RiverSurveyor Live export (records System and Setup)"),
          candidate.root);
    }
  }

  for (auto& [name, folder] : folders) {
    if (folder.transects.empty()) {
      for (std::size_t k = 0; k < folder.unreadable.size(); ++k)
        items.emplace_back(unusable(folder.unreadable[k], folder.unreadable_problems[k]),
                           folder.root);
      if (!folder.tests.empty()) {
        std::string names;
        for (const std::string& t : by_name(folder.tests))
          names += (names.empty() ? "" : ", ") + fs::path(t).filename().string();
        BatchItem item = unusable(name, "holds moving-bed test exports (" + names +
                                            ") but no transect export of their measurement");
        item.files = by_name(folder.tests);
        items.emplace_back(std::move(item), folder.root);
      }
      continue;
    }
    BatchItem item;
    item.kind = BatchItem::Kind::Exports;
    item.path = name;
    std::vector<std::string> load = folder.transects;
    load.insert(load.end(), folder.unreadable.begin(), folder.unreadable.end());
    item.load = by_name(std::move(load));
    item.files = item.load;
    for (const std::string& f : by_name(folder.tests))
      item.files.push_back(f);
    for (const char* sub : {"CompassCal", "SystemTest"})
      for (const std::string& f : files_in(fs::path(name) / sub))
        item.files.push_back(f);
    items.emplace_back(std::move(item), folder.root);
  }

  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.first.path < b.first.path; });

  // Names for the saved files, made unique by a digest of the path where two would clash.
  std::map<std::string, int> uses;
  for (auto& [item, root] : items) {
    if (item.kind == BatchItem::Kind::Unusable)
      continue;
    item.save_name = save_stem(item, root);
    ++uses[lowered(item.save_name)];
  }
  for (auto& [item, root] : items) {
    if (!item.save_name.empty() && uses[lowered(item.save_name)] > 1)
      item.save_name += "_" + fingerprint_of(item.path).substr(0, 8);
    out.items.push_back(std::move(item));
  }
  return out;
}

}  // namespace dulo::cli
