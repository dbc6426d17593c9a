#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::host {

using Clock = std::chrono::steady_clock;

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  int code = 0;
  int signal = 0;  // 0 when the child exited

  bool exited() const { return signal == 0; }
  bool exitedWith(int expected) const { return signal == 0 && code == expected; }
  std::string describe() const;  // "exit 4", "signal 9"
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct SpawnOptions {
  // Set in the child's environment on top of (or instead of) the host's own variables.
  std::map<std::string, std::string> environment;
  bool pipeInput = false;   // otherwise standard input is /dev/null
  bool pipeOutput = true;   // otherwise /dev/null
  bool pipeError = true;    // otherwise /dev/null
  // RLIMIT_FSIZE for the child, in bytes: no file it writes grows beyond it.
  std::optional<std::uint64_t> fileSizeLimit;
};

// One child process, started with every signal at its default action and SIGXFSZ ignored (so a write
// past a file-size limit fails with EFBIG instead of killing the child), its signal mask empty, and no
// descriptor beyond its three standard ones, whatever the host left open.
//
// The destructor never leaves a running child or a zombie behind: a child still running is killed
// (SIGKILL) and reaped. release() hands the child over instead.
class ChildProcess {
 public:
  // Starts program (a path) with args. Throws HostError (POSIX domain) when it cannot be started,
  // including exec's own failure (ENOENT, EACCES).
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of text on the child's standard input. A child that closed it (or has gone) gives
  // HostError(POSIX, EPIPE), never a SIGPIPE to the host; a child that reads nothing until the
  // deadline gives HostError(kHostDomain, kTimedOut).
  void write(std::string_view text, Clock::time_point deadline);
  void closeInput();

  // The next line of standard output without its line feed; nothing once the output has ended (a
  // last line without a line feed is still returned). HostError(kTimedOut) at the deadline.
  std::optional<std::string> readLine(Clock::time_point deadline);
  // Everything the child writes on standard output and standard error until both end.
  void readToEnd(Clock::time_point deadline, std::string& output, std::string& error);
  // readToEnd, then the exit status, both by the deadline. A child that has not finished its output or
  // exited by then is killed (and reaped) and gives HostError(kHostDomain, kTimedOut).
  ExitStatus runToExit(Clock::time_point deadline, std::string& output, std::string& error);
  // What is left on standard error, read without waiting for more (for a child that has exited).
  std::string remainingError();

  void signal(int number);
  // The exit status once the child has ended; nothing when it still runs at the deadline.
  std::optional<ExitStatus> waitUntil(Clock::time_point deadline);
  std::optional<ExitStatus> exitStatus() const { return status_; }
  // SIGTERM, then SIGKILL when the child is still there after grace; always reaps it.
  ExitStatus terminate(std::chrono::milliseconds grace);

  // Leaves the child running and forgets it; the caller now reaps it. Returns its pid.
  pid_t release();

 private:
  void closeDescriptors();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  std::string pending_;  // output read past the last line returned
  std::optional<ExitStatus> status_;
};

}  // namespace orvo::host
