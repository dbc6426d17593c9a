#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace orvo::test {

// Full path of one of the project's programs in the build tree ("orvo-audio-route", "orvo-sim", ...).
std::string binaryPath(const std::string& program);

struct ProcessResult {
  int exitStatus = -1;  // the exit status, or 128 + signal number when a signal ended the process
  std::string standardOutput;
  std::string standardError;
};

// Runs program (a path) with args, the current environment plus `environment`, standardInput on its
// standard input (then closed), and waits for it. A process still running after `timeout` is killed
// and the test fails. Every line on standard output must match the schema of its program and
// command word (see outputSchema), or the test fails.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& standardInput = "",
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs program like runProcess, with nothing on its standard input, its standard output on the
// test's descriptor standardOutput (-1: closed) instead of a pipe, and SIGPIPE at its default action
// whatever the test's is. The result's standardOutput stays empty.
ProcessResult runProcessWithOutput(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& environment, int standardOutput,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A child process with pipes to its standard input and output, for conversations (the lease). Lines
// read from its standard output are checked against their schema like runProcess's.
class InteractiveProcess {
 public:
  InteractiveProcess(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& environment = {});
  ~InteractiveProcess();
  InteractiveProcess(const InteractiveProcess&) = delete;
  InteractiveProcess& operator=(const InteractiveProcess&) = delete;

  int pid() const { return pid_; }
  void writeLine(const std::string& line);  // appends "\n"
  // The next line of standard output without its "\n"; "" with `timedOut` set when none came in time
  // or the output ended.
  std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10), bool* timedOut = nullptr);
  void closeInput();
  // Waits for the exit (killing the process after timeout) and returns what wait() gives as above.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string remainingOutput();  // everything left on standard output (after wait)
  std::string standardError();    // everything written on standard error (after wait)

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  std::string pending_;
  std::string schema_;  // of the lines on standard output (see outputSchema)
  int exitStatus_ = -1;
  bool exited_ = false;
};

}  // namespace orvo::test
