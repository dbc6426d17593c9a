#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "host/child_process.h"
#include "host/program_launcher.h"

namespace orvo::host {

struct RecordingOptions {
  double maxSeconds = 3600;  // more than 0, at most 3600
  // A cap on each file's size in bytes (RLIMIT_FSIZE): the recording then ends with exit status 4
  // ("audio_write", EFBIG) and a file that holds whole samples under a truthful header.
  std::optional<std::uint64_t> fileSizeLimit;
};

// One run of orvo-demo-recorder, watching this process as its parent: if the host dies, the
// recording stops by itself within about a second of the host being reaped. The child ignores
// SIGXFSZ, so a file-size limit ends the recording cleanly instead of killing it.
//
// The destructor stops a recording still running (SIGTERM, then SIGKILL after the grace) and reaps it.
class RecorderProcess {
 public:
  // Both paths must not exist yet. Throws HostError (POSIX) when the program cannot be started; the
  // recorder's own failures come as its exit status and event log.
  RecorderProcess(const ProgramLauncher& launcher, std::string wavPath, std::string eventsPath,
                  const RecordingOptions& options = {});
  ~RecorderProcess();
  RecorderProcess(const RecorderProcess&) = delete;
  RecorderProcess& operator=(const RecorderProcess&) = delete;

  pid_t pid() const { return child_.pid(); }
  const std::string& wavPath() const { return wavPath_; }
  const std::string& eventsPath() const { return eventsPath_; }

  // The exit status once the recorder has ended by itself (limit, failure, parent gone).
  std::optional<ExitStatus> exited() { return child_.waitUntil(Clock::now()); }
  std::optional<ExitStatus> waitFor(std::chrono::milliseconds timeout) {
    return child_.waitUntil(Clock::now() + timeout);
  }
  // SIGTERM: the recorder drains, writes the final header, "stopping" and "stopped". Killed after
  // grace when it does not end; the status tells which.
  ExitStatus stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  std::string wavPath_;
  std::string eventsPath_;
  ChildProcess child_;
};

}  // namespace orvo::host
