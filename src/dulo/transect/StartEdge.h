#pragma once
// The bank at which a transect started. It is written "Left" or "Right", but saved files and
// hand-made settings do not always keep that capitalization; the edges, the sign of the
// discharge and the plots must agree on the bank, so every comparison of a start edge or an edge
// name goes through these, without regard to case.

#include <algorithm>
#include <cctype>
#include <string_view>

namespace dulo {

// Whether two edge names ("left", "Right", ...) name the same bank.
inline bool same_edge(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether a transect with this start edge started at the right bank.
inline bool starts_at_right(std::string_view start_edge) {
  return same_edge(start_edge, "Right");
}

// +1 for a transect started at the right bank, -1 otherwise: the factor that turns the cross
// product of water and boat velocity into a discharge of the same sign from either bank.
inline double start_edge_sign(std::string_view start_edge) {
  return starts_at_right(start_edge) ? 1.0 : -1.0;
}

}  // namespace dulo
