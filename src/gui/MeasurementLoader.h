#pragma once
// Loading and processing a measurement off the window's thread. The job runs on a thread of its
// own; its progress (files read, processing) and its end come back to the window's thread as
// queued signals, so the window stays responsive and can show how far the load has come. A
// load can be called off: the loaders stop between files.

#include "dulo/measurement/Measurement.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace dulo::gui {

struct LoadOutcome {
  std::unique_ptr<Measurement> meas;
  std::string saved_version;  // a saved file's stored version text
};

class MeasurementLoader : public QObject {
  Q_OBJECT

 public:
  using Job = std::function<LoadOutcome()>;

  // Starts `job` at once on its own thread.
  explicit MeasurementLoader(Job job, QObject* parent = nullptr);
  // Calls the job off and waits for its thread.
  ~MeasurementLoader() override;

  void cancel();
  bool cancel_requested() const { return cancel_; }
  // Whether the job has ended (the done signal may still be queued).
  bool finished() const { return finished_; }
  // Waits for the thread to end (without handling events).
  void join();

  // After done: the result, or the error text (empty when the job was called off).
  LoadOutcome take_outcome() { return std::move(outcome_); }
  bool succeeded() const { return succeeded_; }
  bool was_cancelled() const { return was_cancelled_; }
  const QString& error() const { return error_; }

 signals:
  void progress(int done, int total, const QString& what);
  void done();

 private:
  class Sink;
  std::unique_ptr<Sink> sink_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
  LoadOutcome outcome_;
  bool succeeded_ = false;
  bool was_cancelled_ = false;
  QString error_;
  std::thread thread_;
};

}  // namespace dulo::gui
