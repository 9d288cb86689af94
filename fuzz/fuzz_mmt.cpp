// libFuzzer target for the WinRiver II measurement file reader: any input either reads or is
// refused with a FileError; nothing else may happen (crash, leak, hang, other exception).

#include "dulo/io/FileError.h"
#include "dulo/io/MMT_TRDI.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const dulo::MMTtrdi mmt = dulo::MMTtrdi::from_text(text, "fuzz.mmt");
    // Touch what later stages read, so that the records are built in full.
    std::size_t total = 0;
    for (const dulo::MMTtransect& t : mmt.transects)
      total += t.Files.size() + t.active_config.size() + t.field_config.size() + t.Notes.size();
    for (const dulo::MMTtransect& t : mmt.mbt_transects)
      total += t.moving_bed_type.size();
    for (const auto& [reference, summary] : mmt.summary)
      for (const char* key : {"Use", "TotalQ", "MeasuredQ"})
        total += summary.numbers(key).size() + summary.keys().size();
    (void)total;
  } catch (const dulo::FileError&) {
  }
  return 0;
}
