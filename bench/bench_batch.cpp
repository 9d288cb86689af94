// dulo-cli batch over 40 virtual-river measurements (TRDI, SonTek and Nortek; four transects of
// a 300 m river, some 400 pings each), run as a user runs it: measurements per second with one
// and two workers, and the memory it takes. The batch's own peak (VmHWM of the dulo-cli process,
// sampled while it runs) and the largest worker's (ru_maxrss of the benchmark's children) bound
// the batch's memory: parent + jobs x worker.
#include "Generator.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kMeasurements = 40;

const fs::path& archive() {
  static const fs::path root = [] {
    const fs::path r = fs::temp_directory_path() / "dulo_bench_batch";
    fs::remove_all(r);
    const char* formats[] = {"TRDI", "TRDI", "SonTek", "Nortek"};
    for (int k = 0; k < kMeasurements; ++k) {
      const nlohmann::json scenario = {
          {"width_m", 300},         {"bed", "asymmetric"},      {"max_depth_m", 4.5},
          {"bank_depth_m", 1.0},    {"mean_velocity_mps", 0.85}, {"flow_direction_deg", 20},
          {"transects", 4},         {"boat_speed_mps", 0.7},    {"left_edge_m", 8},
          {"right_edge_m", 5},      {"coord_sys", "Beam"},      {"pitch_deg", 1.0},
          {"roll_deg", -0.5},       {"magnetic_variation_deg", 10.0},
          {"velocity_noise_mps", 0.03}, {"missing_ensembles", 0.01}, {"bad_cells", 0.01},
          {"gps", true},            {"format", formats[k % 4]}};
      dulo::vr::write_measurement(
          r / ("m" + std::to_string(k)), "virtual",
          dulo::vr::generate(dulo::vr::scenario_from_json(scenario), static_cast<unsigned>(k + 1)));
    }
    return r;
  }();
  return root;
}

// The peak resident memory of a running process, kB (0 once it is gone).
long peak_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  return 0;
}

struct BatchRun {
  double seconds = 0;
  long parent_peak_kb = 0;
};

// One batch of the archive with `jobs` workers, into a fresh results file.
BatchRun run_batch(int jobs) {
  const fs::path results = fs::temp_directory_path() / "dulo_bench_batch.jsonl";
  fs::remove(results);
  std::vector<std::string> args = {DULO_CLI_PROGRAM, "batch",   archive().string(), "--out",
                                   results.string(), "--jobs", std::to_string(jobs)};
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  BatchRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot run " + args[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    run.parent_peak_kb = std::max(run.parent_peak_kb, peak_kb(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the batch failed");
  std::ifstream in(results);
  int lines = 0;
  for (std::string line; std::getline(in, line);)
    ++lines;
  if (lines != kMeasurements)
    throw std::runtime_error("the batch wrote " + std::to_string(lines) + " lines");
  return run;
}

double largest_child_mb() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Batch(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  archive();
  long parent_kb = 0;
  double total_s = 0;
  for (auto _ : state) {
    const BatchRun run = run_batch(jobs);
    state.SetIterationTime(run.seconds);
    parent_kb = std::max(parent_kb, run.parent_peak_kb);
    total_s += run.seconds;
  }
  const double parent_mb = static_cast<double>(parent_kb) / 1024.0;
  state.counters["measurements_per_s"] =
      static_cast<double>(kMeasurements) * static_cast<double>(state.iterations()) / total_s;
  state.counters["batch_peak_MB"] = parent_mb;
  state.counters["largest_process_MB"] = largest_child_mb();
  state.counters["bound_MB"] = parent_mb + jobs * largest_child_mb();
}
BENCHMARK(BM_Batch)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

// Both in turn, so that other work on the machine weighs on both alike: how many times as many
// measurements per second two workers process as one.
void BM_BatchSpeedup(benchmark::State& state) {
  archive();
  double one = 0, two = 0;
  for (auto _ : state) {
    one += run_batch(1).seconds;
    two += run_batch(2).seconds;
  }
  state.counters["speedup_2_over_1"] = one / two;
}
BENCHMARK(BM_BatchSpeedup)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
