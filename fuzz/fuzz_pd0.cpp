// libFuzzer target: any bytes given to the PD0 reader must end in records or no records, never
// in a crash, an out-of-bounds access, a hang or unbounded memory.
#include "dulo/io/FileError.h"
#include "dulo/io/Pd0TRDI.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const dulo::Pd0TRDI r =
        dulo::Pd0TRDI::from_bytes(std::span<const std::uint8_t>(data, size), "fuzz.pd0");
    if (r.Wt) {
      volatile double sink = r.Wt->vel_mps.empty() ? 0.0 : r.Wt->vel_mps.data()[0];
      (void)sink;
    }
  } catch (const dulo::FileError&) {
    // A damaged file may be refused with a message; that is a proper outcome.
  }
  return 0;
}
