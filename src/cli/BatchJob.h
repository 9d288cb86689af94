#pragma once
// One measurement of a batch, processed, and its line of results: a JSON object on one line
// with the measurement's `path`, its `status` ("ok" or "error"), the `error` message (null when
// ok), the `elapsed_s` it took, then (when ok) every field of the object `dulo-cli summary
// --json` prints, the `warnings` of its loading, the `files` it depends on, the `options` and
// `settings` applied with where each came from, the `saved` files (with --save-dir) and the
// `fingerprint` that lets a later batch skip it.

#include "BatchChoices.h"
#include "BatchDiscovery.h"

#include <cstddef>
#include <string>

namespace dulo::cli {

struct BatchTask {
  const BatchItem* item = nullptr;
  Choices choices;
  std::string fingerprint;
  // The measurement's saved file (NAME_Dulo.mat, its XML summary beside it); "" for none.
  std::string save_file;
};

struct BatchLine {
  bool ok = false;
  std::string text;  // one line of JSON, ending with "\n"
};

// Loads and processes the measurement as its choices ask (the checked transects, the draft,
// the magnetic variation, the settings, the extrapolation, in that order), summarises it and
// saves it when asked. Every failure becomes an error line naming the file at fault; running
// out of memory names `memory_limit_mb` (0: no limit was set). Never throws.
BatchLine process_task(const BatchTask& task, std::size_t memory_limit_mb);

// The error line of a measurement that could not be processed: `message` says why and names
// the file.
BatchLine error_line(const BatchTask& task, const std::string& message, double elapsed_s);

}  // namespace dulo::cli
