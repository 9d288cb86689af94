/*
 * Runs each task in a forked child that reports through a pipe. start forks the child and records
 * it, wait enforces timeouts, polls every pipe, reads what is ready and reaps children whose pipe
 * has closed, and stop kills and reaps the rest. A child's output may arrive over several wait
 * calls. Its outcome is judged only when the pipe closes, from the parent's kill reason, the exit
 * status and whether anything arrived.
 */
#include "WorkerPool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
// Detects AddressSanitizer through GCC's macro or Clang's feature test, so that the memory limit
// below is skipped in such builds.
#define DULO_WORKER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DULO_WORKER_ASAN 1
#endif
#endif

namespace dulo::cli {

namespace {

// Exit codes of a child that could not do its part.
constexpr int kExitWorkThrew = 70;
// These two codes reach the outcome only as their number, through "ended with status".
constexpr int kExitSendFailed = 71;
constexpr int kExitParentGone = 72;

// A pipe write may take only part of the data, so it loops; a zero or failed write that is not an
// interruption gives up.
bool write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::write(fd, data.data() + sent, data.size() - sent);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string signal_text(int sig) {
  std::string text = "killed by signal " + std::to_string(sig);
  if (const char* name = strsignal(sig); name != nullptr)
    text += std::string(" (") + name + ")";
  if (sig == SIGKILL)
    text += "; the system may have run out of memory";
  return text;
}

// What a child runs: the task, its result sent to the parent, then the end without running
// the parent's exit handlers or flushing the parent's buffers.
[[noreturn]] void run_child(int fd, pid_t parent, const std::vector<int>& close_fds,
                            std::size_t memory_mb, const std::function<std::string()>& work) {
  // Dies with the parent rather than work on for nobody.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Checked after setting the death signal, because the parent may have died before it took
  // effect; a different parent means it already has.
  if (::getppid() != parent)
    ::_exit(kExitParentGone);
  // Default handling again, so the parent's handlers never run in the child and a closed pipe ends
  // it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    ::signal(sig, SIG_DFL);
  // Without an exec, O_CLOEXEC closes nothing, so inherited descriptors are closed by hand.
  for (int other : close_fds)
    ::close(other);
#ifndef DULO_WORKER_ASAN
  if (memory_mb > 0) {
    // Megabytes to bytes by a shift of 20: 512 MB gives 536870912 bytes.
    const rlim_t bytes = static_cast<rlim_t>(memory_mb) << 20;
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
  }
#else
  (void)memory_mb;
#endif
  std::string output;
  try {
    // An exception ends the child here rather than unwinding through the parent's copied stack.
    output = work();
  } catch (...) {
    ::_exit(kExitWorkThrew);
  }
  ::_exit(write_all(fd, output) ? 0 : kExitSendFailed);
}

}  // namespace

// Zero or fewer workers becomes one, so has_room is true whenever nothing runs.
WorkerPool::WorkerPool(Limits limits) : limits_(limits) {
  if (limits_.workers < 1)
    limits_.workers = 1;
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::start(std::size_t task, const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::system_error(error, std::generic_category(), "cannot start a process");
  }
  if (pid == 0) {
    std::vector<int> close_fds = parent_fds_;
    close_fds.push_back(fds[0]);
    for (const Child& c : children_)
      close_fds.push_back(c.fd);
    run_child(fds[1], parent, close_fds, limits_.memory_mb, work);
  }
  ::close(fds[1]);
  // The parent holds only the read end, so the pipe reports its end once the child exits; that is
  // how wait finds it done.
  children_.push_back(Child{task, pid, fds[0], {}, std::chrono::steady_clock::now(), {}});
}

bool WorkerPool::read_from(Child& c) {
  // One read per ready pipe per wait; poll reports the pipe again while more is left.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;  // the end, or an error that is as good as one
    // Checked before appending, so a child's output never exceeds kMaxOutputBytes; the message
    // shows that limit in MB by a shift of 20.
    if (c.output.size() + static_cast<std::size_t>(n) > kMaxOutputBytes) {
      c.stopped_because = "the process working on it sent more than " +
                          std::to_string(kMaxOutputBytes >> 20) + " MB and was stopped";
      ::kill(c.pid, SIGKILL);
      // False sends the child to finish, whose waitpid collects it after the kill.
      return false;
    }
    c.output.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

WorkerOutcome WorkerPool::finish(Child& c) {
  ::close(c.fd);
  int status = 0;
  // Blocks until this child has exited, retrying on interruption.
  while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  WorkerOutcome out;
  out.task = c.task;
  out.elapsed_s = seconds_since(c.started);
  // The parent's own reason comes first; otherwise its kill would read as a plain signal.
  if (!c.stopped_because.empty())
    out.failure = c.stopped_because;
  else if (WIFSIGNALED(status))
    out.failure = "the process working on it was " + signal_text(WTERMSIG(status));
  else if (WIFEXITED(status) && WEXITSTATUS(status) == kExitWorkThrew)
    out.failure = "the process working on it failed without a message";
  else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    out.failure = "the process working on it ended with status " +
                  std::to_string(WEXITSTATUS(status));
  else if (c.output.empty())
    out.failure = "the process working on it ended without a result";
  // Output is handed over only on success; a failed task's partial output is dropped.
  if (out.failure.empty())
    out.output = std::move(c.output);
  return out;
}

std::vector<WorkerOutcome> WorkerPool::wait(int wait_ms) {
  std::vector<WorkerOutcome> ended;
  if (children_.empty())
    return ended;
  // Children past their time are stopped; they end like any other.
  int timeout_ms = wait_ms;
  // The poll is shortened to the nearest deadline: with 3000 ms asked and a child 1.2 s from its
  // limit, poll waits 1200 ms.
  if (limits_.timeout_s > 0) {
    for (Child& c : children_) {
      const double left = limits_.timeout_s - seconds_since(c.started);
      // A child already stopped keeps its first reason and is not killed again; it stays until its
      // pipe closes.
      if (left <= 0 && c.stopped_because.empty()) {
        c.stopped_because = "the process working on it took longer than " +
                            std::to_string(static_cast<long long>(std::ceil(limits_.timeout_s))) +
                            " s and was stopped";
        ::kill(c.pid, SIGKILL);
      } else if (left > 0) {
        timeout_ms = std::min(timeout_ms, static_cast<int>(std::ceil(left * 1000)));
      }
    }
  }
  std::vector<pollfd> polled;
  polled.reserve(children_.size());
  for (const Child& c : children_)
    polled.push_back(pollfd{c.fd, POLLIN, 0});
  const int ready = ::poll(polled.data(), polled.size(), timeout_ms);
  // A timeout or an interrupting signal returns with the pool unchanged.
  if (ready <= 0)
    return ended;  // nothing yet, or a signal
  std::vector<Child> still;
  still.reserve(children_.size());
  // polled and children_ share indices, so the k-th poll result belongs to the k-th child.
  for (std::size_t k = 0; k < children_.size(); ++k) {
    Child& c = children_[k];
    if (polled[k].revents == 0 || read_from(c))
      still.push_back(std::move(c));
    else
      ended.push_back(finish(c));
  }
  children_ = std::move(still);
  return ended;
}

void WorkerPool::stop() {
  // Every child is killed before any is waited for, so no wait blocks on a child still running.
  for (const Child& c : children_)
    ::kill(c.pid, SIGKILL);
  for (Child& c : children_) {
    ::close(c.fd);
    int status = 0;
    while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  children_.clear();
}

}  // namespace dulo::cli
