/*
 * Runs a load job on its own std::thread and reports back to the loader's thread through queued
 * calls. While the job runs, ProgressScope installs the Sink, which counts steps, posts each
 * change as a progress signal, and answers cancelled() from cancel_. When the job ends, the thread
 * stores the outcome, the error text or the cancelled flag, sets finished_ and queues done. The
 * destructor cancels and joins, so the thread does not outlive the object.
 */
#include "MeasurementLoader.h"

#include "dulo/Progress.h"

#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <new>

namespace dulo::gui {

class MeasurementLoader::Sink : public ProgressSink {
 public:
  explicit Sink(MeasurementLoader* owner) : owner_(owner) {}
  void add_steps(int n) override {
    total_ += n;
    post({});
  }
  void step_done(std::string_view what) override {
    ++done_;
    post(QString::fromUtf8(what.data(), static_cast<int>(what.size())));
  }
  bool cancelled() const override { return owner_->cancel_; }

 private:
  void post(const QString& what) {
    const int done = done_;
    const int total = total_;
    // The QPointer makes the queued lambda skip the emit if the loader is gone before it runs.
    QPointer<MeasurementLoader> target(owner_);
    QMetaObject::invokeMethod(
        owner_,
        [target, done, total, what] {
          if (target) emit target->progress(done, total, what);
        },
        Qt::QueuedConnection);
  }
  MeasurementLoader* owner_;
  std::atomic<int> done_{0};
  std::atomic<int> total_{0};
};

MeasurementLoader::MeasurementLoader(Job job, QObject* parent)
    : QObject(parent), sink_(std::make_unique<Sink>(this)) {
  thread_ = std::thread([this, job = std::move(job)] {
    {
      const ProgressScope scope(sink_.get());
      try {
        outcome_ = job();
        succeeded_ = outcome_.meas != nullptr;
      } catch (const OperationCancelled&) {
        was_cancelled_ = true;
      } catch (const std::bad_alloc&) {
        error_ = QStringLiteral("There is not enough memory to load this measurement.");
      } catch (const std::exception& e) {
        error_ = QString::fromUtf8(e.what());
      } catch (...) {
        error_ = QStringLiteral("The measurement could not be loaded.");
      }
      // A job that returns no measurement after a cancel was asked counts as cancelled, not as
      // failed.
      if (cancel_ && !succeeded_) was_cancelled_ = true;
    }
    finished_ = true;
    QMetaObject::invokeMethod(this, &MeasurementLoader::done, Qt::QueuedConnection);
  });
}

MeasurementLoader::~MeasurementLoader() {
  cancel();
  join();
}

void MeasurementLoader::cancel() { cancel_ = true; }

void MeasurementLoader::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace dulo::gui
