/*
 * Starts a program as a child process whose standard input, output and error are each either a
 * pipe to the host or /dev/null, then lets the host write its input, read lines or all of its
 * output against deadlines, signal it, wait for it and end it. The constructor makes every
 * descriptor close-on-exec and numbered 3 or higher under one process-wide mutex, then forks. The
 * child places its standard descriptors, closes the rest, resets signals, applies an optional
 * file-size limit and execs, reporting any failure's errno over a pipe whose end of file means
 * exec succeeded. readLine and readToEnd share the pending_ buffer, so bytes read past a line are
 * kept for the next read. Once reaped, the exit status is cached in status_; the destructor kills
 * and reaps a child still running, while release() gives up the pid without waiting.
 */
#include "host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "host/host_error.h"

// The host's own environment, which childEnvironment copies for the child.
extern char** environ;

namespace orvo::host {
namespace {

#ifdef NSIG
// One past the highest signal number; becomeProgram resets signals 1 to kSignalCount - 1.
constexpr int kSignalCount = NSIG;
#else
constexpr int kSignalCount = 65;
#endif

// Held while the library makes descriptors and forks: where pipes cannot be created close-on-exec
// in one call, a child forked by another thread in between would otherwise inherit them (and a
// lease whose input a recorder inherited would never see its end).
std::mutex& spawnMutex() {
  static std::mutex mutex;
  return mutex;
}

// A close-on-exec descriptor numbered 3 or higher, so that placing the child's standard
// descriptors can never overwrite another of them.
int aboveStandard(int fd) {
  // F_DUPFD_CLOEXEC gives the lowest free number from 3 up; the original is closed either way,
  // with errno saved first because close may change it.
  if (fd >= 3) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  close(fd);
  if (moved < 0) throwSystemError("fcntl", error);
  return moved;
}

// fds[0] is the read end and fds[1] the write end. Without pipe2, the two fcntl calls leave a
// moment where the ends lack close-on-exec, which spawnMutex covers.
void makePipe(int fds[2]) {
#if defined(__linux__)
  if (pipe2(fds, O_CLOEXEC) != 0) throwSystemError("pipe", errno);
#else
  if (pipe(fds) != 0) throwSystemError("pipe", errno);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  fds[0] = aboveStandard(fds[0]);
  fds[1] = aboveStandard(fds[1]);
}

int openNull(int flags) {
  const int fd = open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) throwSystemError("/dev/null", errno);
  return aboveStandard(fd);
}

// An inherited entry whose name is overridden is dropped before the overrides are appended, so
// with PATH=/x inherited and {"PATH", "/y"} given, the child sees only PATH=/y.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    if (!overrides.contains(std::string(name))) result.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) result.push_back(name + "=" + value);
  return result;
}

// The pointers point into strings, which must stay alive and unresized until exec; the trailing
// null is the terminator execve expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Closes the descriptors from first to last (inclusive) in the forked child: the kernel's
// close_range where there is one, else one close per number.
void closeRange(int first, int last) {
  if (first > last) return;
#if defined(__linux__) && defined(SYS_close_range)
  // If the call fails, the loop below closes each number one at a time.
  if (syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0) return;
#endif
  for (int fd = first; fd <= last; ++fd) close(fd);
}

// Runs in the forked child until exec: async-signal-safe calls only (the host may have threads).
// posix_spawn can put a signal back to its default action but cannot make one ignored, which is why
// the library forks.
[[noreturn]] void becomeProgram(const char* path, char* const argv[], char* const envp[], const int standard[3],
                                const std::optional<std::uint64_t>& fileSizeLimit, int execReport,
                                int descriptorLimit) {
  // dup2 places each source at 0, 1 or 2 without close-on-exec. Because every source is 3 or
  // higher, placing one can never overwrite a source still to be placed.
  for (int target = 0; target < 3; ++target) {
    if (standard[target] == target) {
      fcntl(target, F_SETFD, 0);
    } else if (dup2(standard[target], target) < 0) {
      const int error = errno;
      (void)!::write(execReport, &error, sizeof error);
      _exit(127);
    }
  }
  // Descriptors the host left open across exec (a lock file of its own, say) would live on in
  // the program; only the report pipe stays, until exec closes it.
  closeRange(3, execReport - 1);
  closeRange(execReport + 1, descriptorLimit - 1);
  // An empty mask, so the program does not inherit the signals blocked in the forking thread.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  for (int number = 1; number < kSignalCount; ++number) {
    // SIGKILL and SIGSTOP cannot have their action changed.
    if (number != SIGKILL && number != SIGSTOP) sigaction(number, &action, nullptr);
  }
  // With SIGXFSZ ignored, a write past the size limit fails with EFBIG instead of killing the
  // program.
  action.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &action, nullptr);
  if (fileSizeLimit) {
    rlimit limit{static_cast<rlim_t>(*fileSizeLimit), static_cast<rlim_t>(*fileSizeLimit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      const int error = errno;
      (void)!::write(execReport, &error, sizeof error);
      _exit(127);
    }
  }
  // On success, exec closes the report pipe's write end, since it is close-on-exec.
  execve(path, argv, envp);
  const int error = errno;
  (void)!::write(execReport, &error, sizeof error);
  _exit(127);
}

// A child killed by SIGKILL gives {0, 9}; one that exits with 3 gives {3, 0}.
ExitStatus decode(int status) {
  if (WIFSIGNALED(status)) return {0, WTERMSIG(status)};
  return {WEXITSTATUS(status), 0};
}

// Clamped to 0 to 60000 so poll always gets a valid timeout. A deadline already past gives 0;
// longer waits are split by the callers' loops.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Writes with SIGPIPE blocked in this thread, and takes back a SIGPIPE that the write raised, so that
// a child that closed its input gives EPIPE and never a signal to the host.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  sigpending(&pending);
  // A SIGPIPE already pending before this write belongs to someone else and is left alone.
  const bool alreadyPending = sigismember(&pending, SIGPIPE);
  const ssize_t n = ::write(fd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE && !alreadyPending) {
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      int taken = 0;
      // Consumes the SIGPIPE this write raised while it is still blocked, so it is never delivered
      // after the mask is restored.
      sigwait(&pipeSignal, &taken);
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // errno is restored because the signal calls may have changed it.
  errno = error;
  return n;
}

// Appends what fd has; false at its end or on an error other than a retry.
bool readSome(int fd, std::string& into) {
  char buffer[16384];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // A return of 0 (end of file) gives false; EINTR and EAGAIN give true, so callers poll again.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

std::string ExitStatus::describe() const {
  return exited() ? "exit " + std::to_string(code) : "signal " + std::to_string(signal);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const SpawnOptions& options) {
  // The program path is also argv[0].
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // argv and the environment are built before fork, because allocating in the forked child of a
  // threaded host is not async-signal-safe.
  std::vector<std::string> env = childEnvironment(options.environment);
  auto argvPointers = pointers(argv);
  auto envPointers = pointers(env);

  // Held until the constructor returns, so spawns run one at a time until each exec has succeeded
  // or failed.
  std::lock_guard lock(spawnMutex());
  // Descriptors made so far, closed on every way out; the parent's ends are kept at the end.
  std::vector<int> opened;
  auto closeAll = [&] {
    for (int fd : opened) close(fd);
  };
  int standard[3] = {-1, -1, -1};
  int parentEnds[3] = {-1, -1, -1};
  int execReport[2] = {-1, -1};
  try {
    const bool piped[3] = {options.pipeInput, options.pipeOutput, options.pipeError};
    for (int target = 0; target < 3; ++target) {
      if (piped[target]) {
        int fds[2];
        makePipe(fds);
        opened.insert(opened.end(), {fds[0], fds[1]});
        // The child reads its input from the read end while the host writes to it; output and
        // error go the other way.
        standard[target] = target == 0 ? fds[0] : fds[1];
        parentEnds[target] = target == 0 ? fds[1] : fds[0];
      } else {
        standard[target] = openNull(target == 0 ? O_RDONLY : O_WRONLY);
        opened.push_back(standard[target]);
      }
    }
    makePipe(execReport);
    opened.insert(opened.end(), {execReport[0], execReport[1]});
  } catch (...) {
    closeAll();
    throw;
  }

  rlimit descriptors{};
  // Bounds the child's closeRange: the soft RLIMIT_NOFILE, or 65536 when that limit is unlimited
  // or does not fit in an int.
  const int descriptorLimit =
      getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY &&
              descriptors.rlim_cur < static_cast<rlim_t>(std::numeric_limits<int>::max())
          ? static_cast<int>(descriptors.rlim_cur)
          : 65536;
  const pid_t pid = fork();
  if (pid == 0) {
    becomeProgram(program.c_str(), argvPointers.data(), envPointers.data(), standard, options.fileSizeLimit,
                  execReport[1], descriptorLimit);
  }
  // Saved before the close calls below can change errno.
  const int forkError = errno;
  // The parent must close the report pipe's write end, or the read below would never see end of
  // file.
  for (int fd : opened) {
    if (fd != parentEnds[0] && fd != parentEnds[1] && fd != parentEnds[2] && fd != execReport[0]) close(fd);
  }
  if (pid < 0) {
    for (int fd : {parentEnds[0], parentEnds[1], parentEnds[2], execReport[0]}) {
      if (fd >= 0) close(fd);
    }
    throwSystemError("fork", forkError);
  }
  pid_ = pid;
  input_ = parentEnds[0];
  output_ = parentEnds[1];
  error_ = parentEnds[2];

  // The report pipe closes at a successful exec; an errno on it means the program never started.
  int childError = 0;
  ssize_t got;
  // Blocks until exec closes the pipe or the child writes an errno.
  do {
    got = ::read(execReport[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  close(execReport[0]);
  if (got == static_cast<ssize_t>(sizeof childError)) {
    int status = 0;
    // Reaps the failed child so it does not stay a zombie.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = decode(status);
    closeDescriptors();
    throwSystemError(program, childError);
  }
  // The input pipe is made non-blocking so that write() can wait against its deadline instead of
  // blocking on a full pipe.
  if (input_ >= 0) fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  // A child already reaped or released is left alone.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  closeDescriptors();
}

// The moved-from object is left with -1 everywhere, so its destructor neither kills nor closes
// anything.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      error_(std::exchange(other.error_, -1)),
      pending_(std::move(other.pending_)),
      status_(std::move(other.status_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // gone takes this object's old child and, at the end of the block, kills and reaps it.
    ChildProcess gone(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::exchange(other.input_, -1);
    output_ = std::exchange(other.output_, -1);
    error_ = std::exchange(other.error_, -1);
    pending_ = std::move(other.pending_);
    status_ = std::move(other.status_);
  }
  return *this;
}

void ChildProcess::closeDescriptors() {
  for (int* fd : {&input_, &output_, &error_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void ChildProcess::write(std::string_view text, Clock::time_point deadline) {
  if (input_ < 0) throwSystemError("write to a child's closed input", EPIPE);
  while (!text.empty()) {
    // Partial writes advance the text; EAGAIN, EINTR or a zero-byte write wait for POLLOUT until
    // the deadline.
    const ssize_t n = writeWithoutSigpipe(input_, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) throwSystemError("write to child " + std::to_string(pid_), errno);
    if (Clock::now() >= deadline) throw HostError(kHostDomain, kTimedOut, "the child does not read its input");
    pollfd ready{input_, POLLOUT, 0};
    poll(&ready, 1, millisecondsUntil(deadline));
  }
}

void ChildProcess::closeInput() {
  // The child then reads end of file on its input.
  if (input_ >= 0) close(input_);
  input_ = -1;
}

// Returns each line without its newline. Once output ends, any remaining text without a newline is
// returned once, and after that nullopt.
std::optional<std::string> ChildProcess::readLine(Clock::time_point deadline) {
  while (true) {
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    if (output_ < 0) {
      if (pending_.empty()) return std::nullopt;
      return std::exchange(pending_, "");
    }
    pollfd ready{output_, POLLIN, 0};
    const int left = millisecondsUntil(deadline);
    // A poll that returns 0 before the deadline, because each wait is capped at 60 s, just loops
    // again.
    if (poll(&ready, 1, left) == 0 && Clock::now() >= deadline) {
      throw HostError(kHostDomain, kTimedOut, "no line from child " + std::to_string(pid_));
    }
    // POLLHUP also sets revents; readSome then reads end of file and the descriptor is closed.
    if (ready.revents != 0 && !readSome(output_, pending_)) {
      close(output_);
      output_ = -1;
    }
  }
}

void ChildProcess::readToEnd(Clock::time_point deadline, std::string& output, std::string& error) {
  // Text that readLine already buffered comes first.
  output = std::exchange(pending_, "");
  while (output_ >= 0 || error_ >= 0) {
    // A closed descriptor appears here as -1, which poll ignores.
    pollfd ready[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
    if (poll(ready, 2, millisecondsUntil(deadline)) == 0 && Clock::now() >= deadline) {
      throw HostError(kHostDomain, kTimedOut, "child " + std::to_string(pid_) + " did not finish its output");
    }
    if (ready[0].revents != 0 && !readSome(output_, output)) {
      close(output_);
      output_ = -1;
    }
    if (ready[1].revents != 0 && !readSome(error_, error)) {
      close(error_);
      error_ = -1;
    }
  }
}

ExitStatus ChildProcess::runToExit(Clock::time_point deadline, std::string& output, std::string& error) {
  try {
    readToEnd(deadline, output, error);
  } catch (const HostError&) {
    // With no grace, the child gets SIGTERM and is checked once before SIGKILL.
    terminate(std::chrono::milliseconds(0));
    throw;
  }
  if (const auto status = waitUntil(deadline)) return *status;
  terminate(std::chrono::milliseconds(0));
  throw HostError(kHostDomain, kTimedOut, "child " + std::to_string(pid_) + " did not exit");
}

std::string ChildProcess::remainingError() {
  std::string text;
  if (error_ < 0) return text;
  // Non-blocking, so this returns whatever is already buffered instead of waiting for the child to
  // close its error.
  fcntl(error_, F_SETFL, fcntl(error_, F_GETFL) | O_NONBLOCK);
  while (true) {
    char buffer[4096];
    const ssize_t n = ::read(error_, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

void ChildProcess::signal(int number) {
  // Nothing is sent once the status is known or the pid has been released.
  if (pid_ > 0 && !status_) kill(pid_, number);
}

std::optional<ExitStatus> ChildProcess::waitUntil(Clock::time_point deadline) {
  if (status_ || pid_ <= 0) return status_;
  // The pause between checks doubles, 1, 2, 4, 8, 16 ms, then stays at 20 ms.
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
      status_ = decode(status);
      return status_;
    }
    if (reaped < 0 && errno != EINTR) throwSystemError("waitpid", errno);
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

ExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (status_) return *status_;
  kill(pid_, SIGTERM);
  kill(pid_, SIGCONT);  // a stopped child takes the SIGTERM only once it runs
  if (auto status = waitUntil(Clock::now() + grace)) return *status;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = decode(status);
  return *status_;
}

pid_t ChildProcess::release() {
  // The pipes close, and with pid_ at -1 the destructor neither kills nor reaps the child; reaping
  // it falls to the caller.
  closeDescriptors();
  return std::exchange(pid_, -1);
}

}  // namespace orvo::host
