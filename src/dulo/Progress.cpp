/*
 * One sink per thread; a scope keeps the sink it replaces and puts it back when it ends.
 */
#include "dulo/Progress.h"

namespace dulo {

namespace {
thread_local ProgressSink* thread_sink = nullptr;
}

ProgressSink* current_progress() { return thread_sink; }

ProgressScope::ProgressScope(ProgressSink* sink) : previous_(thread_sink) { thread_sink = sink; }

ProgressScope::~ProgressScope() { thread_sink = previous_; }

}  // namespace dulo
