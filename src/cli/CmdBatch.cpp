// dulo-cli batch PATH... --out RESULTS.jsonl [--jobs N] [--processing KIND] [--set KEY=VALUE]...
// [--extrap TOP,BOT,EXP|Automatic] [--save-dir DIR] [--checked-only] ...: finds every measurement
// under the files and folders given (BatchDiscovery.h), processes each one in a process of its
// own, N at a time, and appends one line of JSON results per measurement to RESULTS
// (BatchJob.h). A measurement that fails, even by crashing its process, gives an error line
// and stops nothing else. A batch run again on the same RESULTS skips the measurements whose
// files and options have not changed since their line was written, so that a batch stopped
// half-way is finished by running it again.

#include "BatchChoices.h"
#include "BatchDiscovery.h"
#include "BatchFingerprint.h"
#include "BatchJob.h"
#include "BatchProgress.h"
#include "Commands.h"
#include "MeasurementOptions.h"
#include "ResultsFile.h"
#include "WorkerPool.h"

#include "dulo/io/Meas2Matlab.h"
#include "dulo/numeric/parallel.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace dulo::cli {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Wait between redraws of the progress while nothing ends.
constexpr int kPollMs = 200;

// The number of the last stop signal received, or 0 while none has come. It is volatile
// sig_atomic_t because the handler writes it while run_batch's loop may be reading it. The
// StopSignals constructor sets it back to 0.
volatile std::sig_atomic_t g_stop_signal = 0;

// The handler only stores the signal number, which is all a handler may safely do. Ending the
// workers and writing the summary both happen in run_batch, which checks StopSignals::received()
// on each pass of its loop.
extern "C" void on_stop_signal(int sig) { g_stop_signal = sig; }

// Ctrl-C, a hang-up or a termination request stops the batch cleanly: the workers are ended,
// their measurements left for the next run, and the lines written stay whole. The previous
// handlers come back afterwards (the tool also runs inside other programs and tests).
class StopSignals {
 public:
  // Installs on_stop_signal for each signal in kSignals and keeps the handler it replaces in
  // previous_ at the same index. The flag is reset first, so a signal left over from an earlier
  // run in the same process does not stop this batch at once.
  StopSignals() {
    g_stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    // With an empty mask, no other signal is held back while the handler runs. The handler only
    // stores a number, so it needs no such protection.
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: poll() returns at once
    for (std::size_t k = 0; k < kSignals.size(); ++k)
      ::sigaction(kSignals[k], &action, &previous_[k]);
  }
  // Restores each saved action, index for index with kSignals, on every way out of run_batch,
  // including its early returns.
  ~StopSignals() {
    for (std::size_t k = 0; k < kSignals.size(); ++k)
      ::sigaction(kSignals[k], &previous_[k], nullptr);
  }
  // Copying is deleted because a copy holds the same saved actions and would restore them a second
  // time when it is destroyed.
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Static because the flag is global. It stays 0 until one of the three signals arrives, then
  // holds that signal's number, which run_batch uses for its exit code.
  static int received() { return g_stop_signal; }

 private:
  // The same size as previous_, so that entry k of one matches entry k of the other.
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
};

// Counts the CPUs this process may run on according to its affinity mask, which can be fewer than
// the machine has. If that call fails, it falls back to hardware_concurrency, kept at least 1
// because that call may return 0.
int available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Formats with one decimal, for example 12.34 becomes "12.3 s".
std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", s);
  return buf;
}

// The values the batch command's options fill in. jobs 0 means one worker per available core,
// since --jobs only accepts 1 to 1024. memory_mb 0 means no limit, and timeout_s 0 means no time
// limit.
struct Options {
  std::vector<std::string> paths;
  std::string out;
  int jobs = 0;
  BatchRequest request;
  std::string save_dir;
  std::size_t memory_mb = 4096;
  double timeout_s = 0;
  bool retry_failed = false;
};

// Every measurement's task with its fingerprint, and those already done.
struct Plan {
  // Only the measurements still to run. Those skipped appear only in the two counts below.
  std::vector<BatchTask> tasks;
  std::size_t skipped = 0;
  // How many of the skipped measurements are recorded as failed. These still make the batch exit
  // with 1.
  std::size_t skipped_failed = 0;
};

// Builds each task's fingerprint from the program version, the path, the item's problem, every
// file's name, size and modification time, the resolved choices and the save file. A change to any
// of these, a new program version included, gives a new fingerprint, so the measurement runs
// again.
Plan plan(const Discovery& found, const Options& o, const ResultsFile& results) {
  Plan p;
  SidecarFinder sidecars;
  const std::string version = dulo_version_text();
  for (const BatchItem& item : found.items) {
    BatchTask task;
    // Points into found.items, so the Discovery must outlive the Plan. run_batch keeps it as a
    // local for the whole run.
    task.item = &item;
    // An exports folder looks for its sidecar from the folder itself, a measurement file from the
    // folder that holds it.
    const fs::path folder = item.kind == BatchItem::Kind::Exports
                                ? fs::path(item.path)
                                : fs::path(item.path).parent_path();
    task.choices = resolve_choices(sidecars.nearest(folder), o.request);
    // Unusable items get no save file because nothing is processed for them. save_dir is already
    // absolute here, so the name in the fingerprint does not depend on the current folder.
    if (!o.save_dir.empty() && item.kind != BatchItem::Kind::Unusable)
      task.save_file = (fs::path(o.save_dir) / (item.save_name + "_Dulo.mat")).string();
    // Each file adds a three-element array [name, size, mtime_ns], so touching or resizing any
    // input gives a new fingerprint.
    Json files = Json::array();
    for (const std::string& f : item.files) {
      const FileStamp s = stamp_of(f);
      files.push_back({s.file, s.size, s.mtime_ns});
    }
    if (!task.choices.problem.empty()) {
      // A broken sidecar is part of the result: mending it must run the measurement again.
      const FileStamp s = stamp_of(task.choices.sidecar);
      files.push_back({s.file, s.size, s.mtime_ns});
    }
    task.fingerprint = fingerprint_of(Json{{"program", version},
                                           {"path", item.path},
                                           {"problem", item.problem},
                                           {"files", std::move(files)},
                                           {"choices", task.choices.fingerprint_json()},
                                           {"save", task.save_file}});
    // The recorded flag is read as success. A recorded success is always skipped. A recorded
    // failure is skipped unless --retry-failed is given, and then it is planned again.
    const auto done = results.recorded().find(task.fingerprint);
    if (done != results.recorded().end() && (done->second || !o.retry_failed)) {
      ++p.skipped;
      if (!done->second)
        ++p.skipped_failed;
      continue;
    }
    p.tasks.push_back(std::move(task));
  }
  return p;
}

// The line a worker sent: its first character says whether it is a result ('+') or an error
// line ('-'), the rest is the line.
std::optional<BatchLine> received_line(const std::string& output) {
  // Accepts only a marker, at least one character of text and one newline, which must be the last
  // character. For example "+{...}\n" gives {true, "{...}\n"}, with the newline kept. "+\n" (size
  // 2) and output holding two lines are refused.
  if (output.size() < 3 || (output.front() != '+' && output.front() != '-') ||
      output.back() != '\n' || output.find('\n') != output.size() - 1)
    return std::nullopt;
  return BatchLine{output.front() == '+', output.substr(1)};
}

// Returns 2 for usage errors, 1 when something cannot be done or any measurement failed (now or
// recorded before), 128 plus the signal number when stopped, and 0 otherwise.
int run_batch(const Options& o, const CLI::App& command, const Streams& s) {
  std::ostream& err = s.err;
  if (o.paths.empty())
    return usage_error(command, err, "missing PATH");
  if (o.out.empty())
    return usage_error(command, err, "missing --out RESULTS.jsonl");
  // Only existence is checked here. An existing path that holds no measurement is reported later,
  // through found.ignored or "no measurement found".
  for (const std::string& p : o.paths) {
    std::error_code ec;
    if (!fs::exists(p, ec))
      return usage_error(command, err, p + ": no such file or folder");
  }
  const auto started = std::chrono::steady_clock::now();
  const auto wall = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };

  // Copied so save_dir can be made absolute before it goes into fingerprints and worker tasks.
  Options options = o;
  if (!options.save_dir.empty()) {
    options.save_dir = absolute_path(options.save_dir);
    std::error_code ec;
    fs::create_directories(options.save_dir, ec);
    if (ec || !fs::is_directory(options.save_dir)) {
      err << "dulo-cli: batch: " << options.save_dir << ": cannot be made a folder"
          << (ec ? " (" + ec.message() + ")" : std::string()) << "\n";
      return 1;
    }
  }
  // Kept in an optional so that an exception from the ResultsFile constructor is reported with
  // exit code 1 instead of escaping run.
  std::optional<ResultsFile> results;
  try {
    results.emplace(options.out);
  } catch (const std::exception& e) {
    err << "dulo-cli: batch: " << e.what() << "\n";
    return 1;
  }
  if (results->cut_bytes() > 0)
    err << "dulo-cli: batch: " << options.out << ": removed its last line, cut short ("
        << results->cut_bytes() << " bytes) when a batch was stopped\n";
  if (results->unreadable_lines() > 0)
    err << "dulo-cli: batch: warning: " << options.out << ": " << results->unreadable_lines()
        << " lines are not results of a batch and were passed over\n";

  const Discovery found = find_measurements(
      options.paths,
      options.save_dir.empty() ? std::vector<std::string>{} : std::vector{options.save_dir});
  for (const std::string& f : found.ignored)
    err << "dulo-cli: batch: warning: " << f
        << ": not a measurement file (.mmt, .mat) nor a folder; ignored\n";
  if (found.items.empty()) {
    err << "dulo-cli: batch: no measurement found\n";
    return 1;
  }
  // Planning runs before StopSignals is installed, so a signal during discovery or planning meets
  // the caller's handlers.
  const Plan p = plan(found, options, *results);

  // From here on, the three signals only set the flag. The destructor puts back the caller's
  // handlers on every return path below.
  const StopSignals stop_signals;
  WorkerPool pool({.workers = options.jobs > 0 ? options.jobs : available_cores(),
                   .memory_mb = options.memory_mb,
                   .timeout_s = options.timeout_s});
  pool.close_in_children(results->fd());
  BatchProgress progress(err, s.show_progress, p.tasks.size());
  // next is the index of the next task to start. done counts lines written, and ok plus failed
  // always equals done.
  std::size_t next = 0, done = 0, ok = 0, failed = 0;
  // Every line is appended here, in this process, in the order outcomes arrive rather than the
  // order of the tasks.
  const auto record = [&](const BatchLine& line) {
    results->append(line.text);
    ++done;
    (line.ok ? ok : failed) += 1;
    progress.update(done, failed, true);
  };
  try {
    progress.update(0, 0, true);
    // Runs until every task has been started and no worker is left, or until a stop signal
    // arrives.
    while ((next < p.tasks.size() || pool.running() > 0) && StopSignals::received() == 0) {
      while (pool.has_room() && next < p.tasks.size()) {
        const BatchTask& task = p.tasks[next++];
        // These tasks take no worker slot, so they do not count against --jobs, and the inner loop
        // goes on filling the pool.
        if (task.item->kind == BatchItem::Kind::Unusable || !task.choices.problem.empty()) {
          record(process_task(task, options.memory_mb));  // an error line, nothing to run
          continue;
        }
        const std::size_t memory_mb = options.memory_mb;
        // next was already advanced, so next - 1 is this task's index, which comes back as
        // outcome.task. The lambda holds task by reference into p.tasks, which is not resized
        // while workers run.
        pool.start(next - 1, [&task, memory_mb] {
          // One thread per worker: N workers keep N cores busy.
          parallel_workers_limit() = 1;
          const BatchLine line = process_task(task, memory_mb);
          // The marker prepended here is what received_line checks in this process.
          return (line.ok ? "+" : "-") + line.text;
        });
      }
      // Returns the outcomes of workers that ended within kPollMs, possibly none.
      for (const WorkerOutcome& outcome : pool.wait(kPollMs)) {
        const BatchTask& task = p.tasks[outcome.task];
        std::optional<BatchLine> line;
        // An empty failure means the worker ended normally. Its output must still be exactly one
        // marked line, or an error line is recorded in its place.
        if (outcome.failure.empty()) {
          line = received_line(outcome.output);
          if (!line)
            line = error_line(task,
                              task.item->path +
                                  ": the process working on it sent an incomplete result",
                              outcome.elapsed_s);
        } else if (StopSignals::received() != 0) {
          // No error line is written for these, because an error line would make the next run skip
          // them unless --retry-failed is given.
          continue;  // stopped with the batch: left for the next run
        } else {
          line = error_line(task, task.item->path + ": " + outcome.failure, outcome.elapsed_s);
        }
        record(*line);
      }
      // Redrawn after every poll, so the progress moves on even while no worker ends.
      progress.update(done, failed);
    }
  } catch (const std::exception& e) {
    // An exception from the pool or from appending stops all workers and exits with 1. Lines
    // already written stay in RESULTS.
    pool.stop();
    progress.clear();
    err << "dulo-cli: batch: " << e.what() << "\n";
    return 1;
  }
  pool.stop();
  progress.clear();

  // For example, 5 ok, 1 failed and 3 skipped (1 of them recorded as failed) gives "5 ok, 1
  // failed, 3 skipped (already in R.jsonl, 1 of them failed)".
  std::string summary = std::to_string(ok) + " ok, " + std::to_string(failed) + " failed, " +
                        std::to_string(p.skipped) + " skipped";
  if (p.skipped > 0) {
    summary += " (already in " + options.out;
    if (p.skipped_failed > 0)
      summary += ", " + std::to_string(p.skipped_failed) + " of them failed";
    summary += ")";
  }
  if (const int sig = StopSignals::received(); sig != 0) {
    // p.tasks.size() - done counts both the tasks stopped while running and those never started.
    err << "dulo-cli: batch: stopped by signal " << sig << ": " << summary << ", "
        << p.tasks.size() - done << " not done, " << seconds_text(wall()) << "\n";
    // For example, SIGINT (2) gives 130.
    return 128 + sig;
  }
  err << "dulo-cli: batch: " << summary << ", " << seconds_text(wall()) << "\n";
  // Earlier failures that were skipped still give exit code 1, so running again over old failures
  // does not report success.
  return failed + p.skipped_failed > 0 ? 1 : 0;
}

}  // namespace

Action add_batch(CLI::App& parent) {
  CLI::App& command = add_command(
      parent, "batch",
      "batch PATH... --out RESULTS.jsonl [--jobs N] [--processing Dulo|None|Original] [--set "
      "KEY=VALUE]... [--extrap TOP,BOT,EXP|Automatic] [--save-dir DIR] [--checked-only]",
      "process every measurement under the files and folders given, each in a process of its "
      "own, and append one line of JSON results per measurement to RESULTS; run again, it skips "
      "the measurements already done");
  // Shared because CLI11 binds the options to fields of this object, and the returned action must
  // keep them alive after add_batch returns.
  const auto options = std::make_shared<Options>();
  Options& o = *options;
  command.add_option("PATH", o.paths,
                     "a file or folder to search for measurements: WinRiver II measurement files "
                     "(*.mmt), folders of RiverSurveyor Live exports (*.mat), measurements Dulo "
                     "saved (*_Dulo.mat)");
  command
      .add_option("-o,--out", o.out,
                  "the results file: one JSON line per measurement, appended; the measurements "
                  "it holds with the same files and options are skipped")
      ->option_text("RESULTS.jsonl");
  // The range check leaves jobs at 0 only when --jobs is absent, which run_batch turns into
  // available_cores().
  command
      .add_option("-j,--jobs", o.jobs,
                  "measurements processed at once, each in a process of its own (default: the "
                  "number of cores)")
      ->option_text("N")
      ->check(CLI::Range(1, 1024));
  add_processing_options(command, o.request.processing, o.request.checked_only,
                         o.request.settings);
  add_extrap_option(command, o.request.extrap);
  // Set through a callback, so request.draft is written only when --draft is given.
  command
      .add_option_function<double>(
          "--draft", [&o](double v) { o.request.draft = v; },
          "the transducer's depth below the surface in every transect, m")
      ->option_text("M")
      ->check(CLI::Range(0.0, 1000.0));
  command
      .add_option_function<double>(
          "--magvar", [&o](double v) { o.request.magvar = v; },
          "the magnetic variation of every transect, degrees (east positive)")
      ->option_text("DEG")
      ->check(CLI::Range(-180.0, 180.0));
  command
      .add_option("--save-dir", o.save_dir,
                  "also save each measurement there as a Dulo file with its XML summary "
                  "(NAME_Dulo.mat, NAME_Dulo.xml, NAME from the measurement's path)")
      ->option_text("DIR");
  command
      .add_option("--memory-limit", o.memory_mb,
                  "the memory a measurement may take, MB (default 4096; 0 for no limit): one "
                  "that needs more fails with \"out of memory\"")
      ->option_text("MB");
  command
      .add_option("--timeout", o.timeout_s,
                  "stop a measurement that takes longer than this many seconds, as failed "
                  "(default: no limit)")
      ->option_text("S")
      ->check(CLI::NonNegativeNumber);
  command.add_flag("--retry-failed", o.retry_failed,
                   "process again the measurements RESULTS records as failed, even unchanged");

  // The action keeps the options alive and refers to command, which parent owns and which must
  // outlive the action.
  return [options, &command](const Streams& s) { return run_batch(*options, command, s); };
}

}  // namespace dulo::cli
