#pragma once
// The names of a MATLAB Level 5 file's variables, read from their headers alone: enough to tell
// a measurement Dulo saved from a RiverSurveyor Live export without reading either, so that a
// batch can sort thousands of files quickly and in little memory. Only the first bytes of each
// variable are read (and inflated, for a compressed one); the rest is skipped.

#include <string>
#include <vector>

namespace dulo::cli {

struct MatVariable {
  std::string name;
  bool is_text = false;    // a character array
  bool is_record = false;  // a structure
};

struct MatVariables {
  // The variables whose headers could be read, in the file's order.
  std::vector<MatVariable> variables;
  // "" when every header was read; else what stopped the reading (not a MATLAB Level 5 file,
  // truncated or damaged), after the variables before the fault.
  std::string problem;

  const MatVariable* find(const std::string& name) const;
};

// Reads the headers of `file`'s variables. Never throws for the file's content; a file that
// cannot be opened gives its problem.
MatVariables read_mat_variables(const std::string& file);

}  // namespace dulo::cli
