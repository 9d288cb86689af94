// Reading PD0 files: a file of about 100 MB built by repeating the ensembles of a real
// Rio Grande transect with rising ensemble numbers.
#include "dulo/io/Pd0TRDI.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using dulo::Index;
using dulo::Pd0TRDI;

std::filesystem::path source_file() {
  // The environment variable, when set, replaces the data folder fixed at build time.
  const char* env = std::getenv("DULO_SHARED_DATA");
  const std::filesystem::path base = env ? env : DULO_SHARED_DATA_DIR;
  return base / "trdi/pd0/tanana_transects_08_10_10_0_002_10-08-10_142214.PD0";
}

// Ensembles of the source file, each as its bytes, in order.
std::vector<std::vector<std::uint8_t>> source_ensembles() {
  std::ifstream in(source_file(), std::ios::binary);
  std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t p = 0;
  // Scans for the two-byte ensemble marker; a stray byte advances by one, and a truncated final
  // ensemble ends the scan.
  while (p + 4 <= d.size()) {
    if (d[p] != 0x7F || d[p + 1] != 0x7F) {
      ++p;
      continue;
    }
    // The byte count is little-endian and excludes the two-byte checksum: bytes 0x34, 0x12 give b
    // = 4660, so the ensemble spans 4662 bytes.
    const std::size_t b = d[p + 2] | (d[p + 3] << 8);
    if (p + b + 2 > d.size())
      break;
    out.emplace_back(d.begin() + static_cast<std::ptrdiff_t>(p),
                     d.begin() + static_cast<std::ptrdiff_t>(p + b + 2));
    p += b + 2;
  }
  return out;
}

// Renumbers an ensemble (variable leader number and high byte) and fixes its checksum.
void renumber(std::vector<std::uint8_t>& e, std::uint32_t number) {
  const std::size_t b = e[2] | (e[3] << 8);
  const std::size_t n = e[5];
  // Walks the n two-byte offsets from byte 6 and rewrites only the data type whose first two bytes
  // match 0x80, 0x00.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t off = e[6 + 2 * i] | (e[7 + 2 * i] << 8);
    if (e[off] == 0x80 && e[off + 1] == 0x00) {
      // The number's low 16 bits go to offset +2 and +3, bits 16 to 23 to +11: 70000 (0x011170)
      // writes 0x70, 0x11 and 0x01.
      e[off + 2] = static_cast<std::uint8_t>(number & 0xFF);
      e[off + 3] = static_cast<std::uint8_t>((number >> 8) & 0xFF);
      e[off + 11] = static_cast<std::uint8_t>((number >> 16) & 0xFF);
    }
  }
  // The checksum is the low 16 bits of the sum of the first b bytes, so it must be recomputed
  // after renumbering.
  unsigned sum = 0;
  for (std::size_t i = 0; i < b; ++i)
    sum += e[i];
  e[b] = static_cast<std::uint8_t>(sum & 0xFF);
  e[b + 1] = static_cast<std::uint8_t>((sum >> 8) & 0xFF);
}

const std::vector<std::uint8_t>& large_file() {
  static const std::vector<std::uint8_t> file = [] {
    std::vector<std::uint8_t> out;
    const auto ens = source_ensembles();
    // A missing source file yields no ensembles, and the empty result makes the benchmark skip.
    if (ens.empty())
      return out;
    out.reserve(105u << 20);
    std::uint32_t number = 1;
    while (out.size() < (100u << 20)) {
      // Each pass copies the ensembles, so the source stays intact while the numbers keep rising
      // across passes.
      for (auto e : ens) {
        renumber(e, number++);
        out.insert(out.end(), e.begin(), e.end());
      }
    }
    return out;
  }();
  return file;
}

void BM_ReadLargePd0(benchmark::State& state) {
  const auto& file = large_file();
  if (file.empty()) {
    state.SkipWithError("the Tanana PD0 file of the shared data is absent");
    return;
  }
  Index ensembles = 0, cells = 0;
  for (auto _ : state) {
    Pd0TRDI r = Pd0TRDI::from_bytes(file, "large.pd0");
    benchmark::DoNotOptimize(r.Wt->vel_mps.data());
    // Counts come from the last iteration's reader; every iteration parses the same bytes.
    ensembles = r.n_ensembles();
    cells = r.Wt->vel_mps.rows();
  }
  state.counters["ensembles"] = static_cast<double>(ensembles);
  state.counters["cells"] = static_cast<double>(cells);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_ReadLargePd0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadRealTransect(benchmark::State& state) {
  const auto path = source_file();
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("the Tanana PD0 file of the shared data is absent");
    return;
  }
  for (auto _ : state) {
    Pd0TRDI r(path.string());
    benchmark::DoNotOptimize(r.Wt->vel_mps.data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadRealTransect)->Unit(benchmark::kMillisecond);

}  // namespace
