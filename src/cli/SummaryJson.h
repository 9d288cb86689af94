#pragma once
// The summary of a measurement as `dulo-cli summary --json` prints it: source, processing,
// navigation reference, every transect with its discharge, the means, the uncertainty, the
// quality record, the moving-bed tests and the extrapolation's sensitivity. Batches and the
// Python module give exactly this object, so that their results compare with the tool's.

#include "MeasurementOptions.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace dulo::cli {

// A settings value as JSON: a number (null when not finite), a flag, a text, or null.
nlohmann::ordered_json setting_value_json(const SettingValue& v);

// `fit` is the extrapolation asked with --extrap, if any (it names the summary's "extrap").
nlohmann::ordered_json summary_json(const Measurement& m, const std::optional<Extrap>& fit = std::nullopt);

// The same as text: indented by 2 as the tool prints it, or on one line with `indent` -1.
// Invalid UTF-8 in a text is replaced, never an error.
std::string summary_json_text(const Measurement& m, const std::optional<Extrap>& fit = std::nullopt,
                              int indent = 2);

}  // namespace dulo::cli
