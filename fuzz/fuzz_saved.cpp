// libFuzzer target for Dulo's own saved measurement file: any input either opens as a saved
// measurement (as saved, nothing recomputed), gives its summaries and saves again, or is refused
// with a FileError; nothing else may happen (crash, leak, hang, other exception).

#include "dulo/io/FileError.h"
#include "dulo/io/MatFile.h"
#include "dulo/io/Meas2Matlab.h"
#include "dulo/measurement/Measurement.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> bytes(data, data + size);
  try {
    const dulo::MatFile file = dulo::MatFile::read_bytes("fuzz_Dulo.mat", bytes);
    const dulo::Measurement m(file, "None");
    // What the summary and the tabs read of a measurement opened as saved.
    (void)dulo::Measurement::mean_discharges(m);
    (void)dulo::Measurement::measurement_duration(m);
    (void)dulo::Measurement::compute_measurement_properties(m);
    (void)m.current_settings();
    // And what saving it again writes.
    const dulo::Meas2Matlab saved(m, std::nullopt);
    (void)saved;
  } catch (const dulo::FileError&) {
  }
  return 0;
}
