#pragma once
// The lists of pre-measurement tests in Dulo's saved measurement file (compass calibrations,
// compass evaluations, system tests). `read_fields(PreMeasurement)` takes a test back as the file
// holds it; a file from before the tests kept their parsed results has only their texts, and
// what a test's text is parsed for depends on the list it belongs to, so the lists are read here
// with the kind of their tests.

#include "dulo/io/DuloMatFields.h"

#include <string_view>
#include <vector>

namespace dulo {

struct PreMeasurement;

enum class PreMeasurementKind {
  Compass,     // calibrations and evaluations: a result without the compass error gets it
               // parsed from the text ("N/A" without one)
  SystemTest,  // system tests: a result without both counts gets them counted in the text
};

// One test with the fallback of its kind.
void read_fields(const MatReader& io, PreMeasurement& test, PreMeasurementKind kind);

// A list as a 1 x N structure array; an empty list as one blank test (every attribute empty).
void pre_measurements(MatWriter& io, std::string_view attr,
                      const std::vector<PreMeasurement>& tests, PreMeasurementKind kind);
// Back from the file: every element of an array; a single structure only when it has a text (the
// blank test of an empty list has none); nothing for anything else.
void pre_measurements(const MatReader& io, std::string_view attr,
                      std::vector<PreMeasurement>& tests, PreMeasurementKind kind);

}  // namespace dulo
