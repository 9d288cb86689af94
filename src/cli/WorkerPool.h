#pragma once
// Work done in child processes, so that one piece of work that crashes, runs out of memory or
// hangs takes only itself down. Each task runs in a child forked for it; the child sends its
// result back through a pipe and ends. The parent stays single-threaded: it starts children up
// to the pool's size and waits for their results with poll().
//
// The parent must have no other thread when it starts a task (fork copies the calling thread
// alone).

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace dulo::cli {

// A task that ended: what its child sent, or why it sent nothing usable.
struct WorkerOutcome {
  std::size_t task = 0;
  std::string output;
  // "" when the child ended normally after sending its output; else what happened to it ("the
  // process working on it was killed by signal 11 (Segmentation fault)").
  std::string failure;
  double elapsed_s = 0;
};

class WorkerPool {
 public:
  struct Limits {
    int workers = 1;
    // The address space of each child, MB; 0 for no limit. (Not applied in builds with
    // AddressSanitizer, whose shadow memory needs terabytes of address space.)
    std::size_t memory_mb = 0;
    double timeout_s = 0;  // a child running longer is stopped; 0 for no limit
  };

  explicit WorkerPool(Limits limits);
  ~WorkerPool();  // stops the children still running
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t running() const { return children_.size(); }
  bool has_room() const { return static_cast<int>(children_.size()) < limits_.workers; }

  // A file descriptor children close as soon as they start (the parent's own files).
  void close_in_children(int fd) { parent_fds_.push_back(fd); }

  // Runs `work` in a new child process; what it returns is the task's output. An exception
  // escaping `work` ends the child with a failure. Throws std::system_error when no child can be
  // started.
  void start(std::size_t task, const std::function<std::string()>& work);

  // Waits up to `wait_ms` milliseconds for children to send or end, and returns the tasks that
  // ended. Returns early, perhaps with none, when a signal arrives.
  std::vector<WorkerOutcome> wait(int wait_ms);

  // Kills every running child and waits for it; their tasks give no outcome.
  void stop();

  // More than this from one child is refused (and the child stopped).
  static constexpr std::size_t kMaxOutputBytes = std::size_t{256} << 20;

 private:
  struct Child {
    std::size_t task;
    pid_t pid;
    int fd;  // the pipe's read end
    std::string output;
    std::chrono::steady_clock::time_point started;
    std::string stopped_because;  // why the parent killed it, if it did
  };
  // Reads what `c` has sent; false when its pipe is closed (the child has ended).
  bool read_from(Child& c);
  WorkerOutcome finish(Child& c);

  Limits limits_;
  std::vector<Child> children_;
  std::vector<int> parent_fds_;
};

}  // namespace dulo::cli
