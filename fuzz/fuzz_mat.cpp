// libFuzzer target for the MATLAB file reader and the SonTek/Nortek export built on it: any
// input either reads, assembles a transect and prepares it for processing, or is refused with a
// FileError; nothing else may happen (crash, leak, hang, other exception).

#include "dulo/measurement/LoadSonTek.h"
#include "dulo/io/FileError.h"
#include "dulo/io/MatFile.h"
#include "dulo/io/MatSonTek.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Touches every value, so that the records are read in full.
std::size_t visit(const dulo::MatValue& v) {
  std::size_t n = v.numel() + v.rank();
  switch (v.kind()) {
    case dulo::MatValue::Kind::Record:
    case dulo::MatValue::Kind::RecordArray:
      for (const dulo::MatRecord& r : v.as_records())
        for (const auto& [name, field] : r.fields())
          n += name.size() + visit(field);
      break;
    case dulo::MatValue::Kind::Cell:
      for (const dulo::MatValue& c : v.as_cells())
        n += visit(c);
      break;
    case dulo::MatValue::Kind::Text:
      n += v.as_text().size();
      break;
    default:
      for (double x : v.data())
        n += x > 0.0 ? 1 : 0;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> bytes(data, data + size);
  try {
    dulo::MatFile file = dulo::MatFile::read_bytes("fuzz.mat", bytes);
    std::size_t total = 0;
    for (const auto& [name, value] : file.vars.fields())
      total += visit(value);
    (void)total;
    // The export's path: conversion, assembly and the acquisition program's processing.
    const dulo::MatSonTek rs(std::move(file));
    dulo::SonTekMeasurement m;
    m.transects.emplace_back().sontek(rs, "fuzz.mat");
    dulo::prepare_sontek_transects(m);
  } catch (const dulo::FileError&) {
  }
  return 0;
}
