#pragma once
// A SonTek or Nortek transect as RiverSurveyor Live exports it: a MATLAB file of records
// (System, Setup, WaterTrack, BottomTrack, GPS, RawGPSData, Summary and others), converted to SI
// units when it was recorded in English units. The receiver's VTG mode indicators
// (RawGPSData.VtgMode, character codes) become a cell array of one-character texts of the same
// shape.

#include "dulo/io/MatFile.h"

#include <string>
#include <string_view>

namespace dulo {

class MatSonTek {
 public:
  // Reads the file and converts it; FileError naming the file when it cannot be read.
  explicit MatSonTek(const std::string& full_name);
  // From a file already read (the fuzzer's and the tests' path).
  explicit MatSonTek(MatFile file);

  // Feet, feet per second, degrees Fahrenheit, cubic feet per second and square feet to SI, in
  // every record whose Units record names them, when BottomTrack's depths are in feet.
  static void convert2metric(MatFile& file);

  bool has(std::string_view record) const { return mat.has(record); }
  // The record; FileError naming the file when it is missing or not a record.
  const MatRecord& record(std::string_view name) const;
  const std::string& file_name() const { return mat.file_name; }

  MatFile mat;
};

}  // namespace dulo
