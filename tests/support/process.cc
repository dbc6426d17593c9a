/*
 * Runs the project's programs as child processes for tests, with posix_spawn and O_CLOEXEC pipes
 * whose child-side ends the parent closes right after spawning, so that end of file arrives when
 * the child exits. runProcess feeds standard input and collects standard output and error in one
 * poll loop under a deadline, then reaps the child, killing it if it is late, and checks standard
 * output against its schema. runProcessWithOutput pipes only standard error. InteractiveProcess
 * keeps the pipes open for a line-by-line conversation, holding partial output in pending_ until a
 * line feed arrives.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/output_schemas.h"

// Source of the environment that mergedEnvironment copies.
extern char** environ;

namespace orvo::test {
namespace {

using Clock = std::chrono::steady_clock;

// Copies environ into a map so that extra overrides any variable of the same name; the result is
// sorted by name, and entries without '=' are dropped.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [key, value] : extra) merged[key] = value;
  std::vector<std::string> result;
  for (const auto& [key, value] : merged) result.push_back(key + "=" + value);
  return result;
}

// The pointers point into strings, so they stay valid only while those strings live unchanged; the
// trailing null ends the list as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Shell convention: exit code as is, a signal as 128 plus its number (SIGKILL gives 137), anything
// else -1.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void makePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

// Spawns with standard input, output and error on the given descriptors (-1: closed); with
// sigpipeAtDefault, SIGPIPE starts at its default action whatever the test's is. Returns the pid.
int spawn(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& environment, int in, int out, int err,
          bool sigpipeAtDefault = false) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = mergedEnvironment(environment);
  auto argvPointers = pointers(argv);
  auto envPointers = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int descriptors[3] = {in, out, err};
  for (int target = 0; target < 3; ++target) {
    // A descriptor of -1 leaves that standard stream closed in the child.
    if (descriptors[target] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, descriptors[target], target);
    } else {
      posix_spawn_file_actions_addclose(&actions, target);
    }
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // An ignored signal stays ignored across exec, so without this the child would inherit the
  // test's ignored SIGPIPE.
  if (sigpipeAtDefault) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: program must be a path, as binaryPath gives.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("spawn " + program + ": " + std::strerror(rc));
  return pid;
}

// One read of up to 64 KiB; end of file or any error other than EINTR or EAGAIN marks the stream
// closed.
void readAvailable(int fd, std::string& into, bool& open) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

// Reads until end of file, so it blocks while any writer still holds the pipe; a descriptor of -1
// gives "".
std::string drain(int fd) {
  std::string text;
  bool open = fd >= 0;
  while (open) readAvailable(fd, text, open);
  return text;
}

// Polls every 2 ms without blocking; past the deadline it fails the test, kills, and reaps, which
// gives 137; a waitpid error other than EINTR gives -1.
int waitWithTimeout(int pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return decodeStatus(status);
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "process " << pid << " did not end in time; killed";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return decodeStatus(status);
    }
    usleep(2000);
  }
}

}  // namespace

std::string binaryPath(const std::string& program) { return std::string(ORVO_BIN_DIR) + "/" + program; }

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment, const std::string& standardInput,
                         std::chrono::milliseconds timeout) {
  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  const int pid = spawn(program, args, environment, in[0], out[1], err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);

  ProcessResult result;
  size_t written = 0;
  int input = in[1];
  // Empty input is closed at once so the child sees end of file; otherwise the write end is made
  // non-blocking, so a full pipe cannot stall the loop that must also drain the child's output.
  if (standardInput.empty()) {
    close(input);
    input = -1;
  } else {
    fcntl(input, F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  const auto deadline = Clock::now() + timeout;
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {input, POLLOUT, 0}};
    // With no input left only the first two entries are polled; the 50 ms limit makes the loop
    // check the deadline often.
    if (poll(fds, input >= 0 ? 3 : 2, 50) < 0 && errno != EINTR) break;
    if (fds[0].revents) readAvailable(out[0], result.standardOutput, outOpen);
    if (fds[1].revents) readAvailable(err[0], result.standardError, errOpen);
    if (input >= 0 && fds[2].revents) {
      const ssize_t n = write(input, standardInput.data() + written, standardInput.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // Input is closed once fully written, so the child sees end of file, or given up on after a
      // write error.
      if (n < 0 || written == standardInput.size()) {
        close(input);
        input = -1;
      }
    }
  }
  if (input >= 0) close(input);
  // Clamped at zero, so a child still running at the deadline is killed on waitWithTimeout's first
  // check.
  const auto remaining = std::max(deadline - Clock::now(), Clock::duration::zero());
  result.exitStatus = waitWithTimeout(pid, std::chrono::duration_cast<std::chrono::milliseconds>(remaining));
  close(out[0]);
  close(err[0]);
  // Checked after the run, over the whole collected output.
  expectOutputMatchesSchema(outputSchema(program, args), result.standardOutput);
  return result;
}

ProcessResult runProcessWithOutput(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& environment, int standardOutput,
                                   std::chrono::milliseconds timeout) {
  int err[2];
  makePipe(err);
  // The child gets /dev/null as input and its own copy of the given output descriptor, so both can
  // be closed here right after spawning.
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nothing < 0) throw std::runtime_error(std::string("/dev/null: ") + std::strerror(errno));
  const int pid = spawn(program, args, environment, nothing, standardOutput, err[1], true);
  close(nothing);
  close(err[1]);

  ProcessResult result;
  bool errOpen = true;
  const auto deadline = Clock::now() + timeout;
  // Ends at end of file on standard error, at the deadline, or on a poll error.
  while (errOpen && Clock::now() < deadline) {
    pollfd fds[1] = {{err[0], POLLIN, 0}};
    if (poll(fds, 1, 50) < 0 && errno != EINTR) break;
    if (fds[0].revents) readAvailable(err[0], result.standardError, errOpen);
  }
  const auto remaining = std::max(deadline - Clock::now(), Clock::duration::zero());
  result.exitStatus = waitWithTimeout(pid, std::chrono::duration_cast<std::chrono::milliseconds>(remaining));
  close(err[0]);
  return result;
}

InteractiveProcess::InteractiveProcess(const std::string& program, const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& environment) {
  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  pid_ = spawn(program, args, environment, in[0], out[1], err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  input_ = in[1];
  output_ = out[0];
  error_ = err[0];
  // Computed once, for the lines readLine and remainingOutput check later.
  schema_ = outputSchema(program, args);
}

InteractiveProcess::~InteractiveProcess() {
  // Input is closed first so that a child reading it sees end of file; without a prior wait the
  // child is killed and reaped, whether or not it already exited.
  closeInput();
  if (!exited_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  if (output_ >= 0) close(output_);
  if (error_ >= 0) close(error_);
}

void InteractiveProcess::writeLine(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    // A blocking write; a failure fails the test and drops the rest of the line.
    const ssize_t n = write(input_, text.data() + done, text.size() - done);
    if (n <= 0) {
      ADD_FAILURE() << "writing to the child failed: " << std::strerror(errno);
      return;
    }
    done += static_cast<size_t>(n);
  }
}

std::string InteractiveProcess::readLine(std::chrono::milliseconds timeout, bool* timedOut) {
  const auto deadline = Clock::now() + timeout;
  bool open = true;
  while (true) {
    // Complete lines already buffered are returned before any new read, and each is schema-checked
    // on return.
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      expectOutputMatchesSchema(schema_, line + "\n");
      if (timedOut) *timedOut = false;
      return line;
    }
    // Whole milliseconds: less than 1 ms left counts as 0 and ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // After end of file or the deadline, a partial last line stays in pending_ for
    // remainingOutput.
    if (!open || left <= 0) break;
    pollfd fd{output_, POLLIN, 0};
    // A poll that times out or fails only loops back to check the deadline again.
    if (poll(&fd, 1, static_cast<int>(left)) > 0) readAvailable(output_, pending_, open);
  }
  if (timedOut) *timedOut = true;
  return "";
}

void InteractiveProcess::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

int InteractiveProcess::wait(std::chrono::milliseconds timeout) {
  // Only the first call waits; later calls return the stored status, which is 137 when the wait
  // killed the child.
  if (!exited_) {
    exitStatus_ = waitWithTimeout(pid_, timeout);
    exited_ = true;
  }
  return exitStatus_;
}

std::string InteractiveProcess::remainingOutput() {
  // drain blocks until end of file, hence its use after wait; the schema check covers only
  // complete lines.
  std::string rest = pending_ + drain(output_);
  pending_.clear();
  expectOutputMatchesSchema(schema_, rest);
  return rest;
}

// Reads to end of file, so a second call returns "".
std::string InteractiveProcess::standardError() { return drain(error_); }

}  // namespace orvo::test
