#pragma once
// Text of numbers for people and for files. Every NaN prints as "nan" (never "-nan"),
// infinities as "inf" and "-inf".

#include <string>

namespace dulo {

// Fixed-point text with the given number of decimals, as printf's "%.*f" (which rounds the
// exact binary value).
std::string format_fixed(double value, int decimals);

// Shortest text that reads back to the same double.
std::string format_shortest(double value);

}  // namespace dulo
