#pragma once
// Progress of a long operation, above all loading a measurement of many files, for whoever
// started it: the window shows "file 3 of 7" while the files are read and can call the loading
// off. The caller sets a sink for its thread with a ProgressScope; the loaders take the sink of
// the thread they start on and report to it from every thread they spread the work over.
// Without a sink, reporting costs nothing and nothing can be cancelled.

#include <stdexcept>
#include <string>
#include <string_view>

namespace dulo {

// Thrown by a loader that found its operation called off.
class OperationCancelled : public std::runtime_error {
 public:
  OperationCancelled() : std::runtime_error("cancelled") {}
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // `n` more steps are to come (the count grows as the loader learns what it has to read).
  virtual void add_steps(int n) = 0;
  // One step is done; `what` names it (a file name, "Processing"). Called from any thread.
  virtual void step_done(std::string_view what) = 0;
  // Whether the operation was called off. Called from any thread.
  virtual bool cancelled() const = 0;
};

// The sink of the calling thread, or nullptr.
ProgressSink* current_progress();

// Sets the calling thread's sink for the scope, restoring the previous one after it.
class ProgressScope {
 public:
  explicit ProgressScope(ProgressSink* sink);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  ProgressSink* previous_;
};

// Helpers that do nothing without a sink.
inline void progress_add(ProgressSink* sink, int n) {
  if (sink != nullptr)
    sink->add_steps(n);
}
inline void progress_step(ProgressSink* sink, std::string_view what) {
  if (sink != nullptr)
    sink->step_done(what);
}
// Throws OperationCancelled when the operation was called off.
inline void progress_check(const ProgressSink* sink) {
  if (sink != nullptr && sink->cancelled())
    throw OperationCancelled();
}

}  // namespace dulo
