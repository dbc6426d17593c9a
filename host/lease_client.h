#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/child_process.h"
#include "host/program_launcher.h"
#include "host/route_reports.h"

namespace orvo::host {

// How a lease ended: the route tool's exit status and, when it failed, the code of its
// "Audio routing failed: CODE" line (32: the reply could not be written).
struct LeaseEnding {
  ExitStatus status;
  std::optional<std::int64_t> failureCode;
};

// One `orvo-audio-route lease LOCKPATH`: the exclusive hold on the audio route, and its requests.
//
// Errors: a request the lease refuses gives HostError(kRouteDomain, CODE) with the code of its
// {"error":CODE} reply, and the lease goes on. A lease that has gone (killed, crashed, or ended
// because a reply could not be written) gives HostError(kLeaseEnded), then and for every later
// request; ending() tells how it ended. A request not answered within the timeout gives
// HostError(kTimedOut) and ends the lease: a reply arriving later would be taken for the answer to
// the next request.
class LeaseClient {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(10);

  // Starts the lease and waits for its lock. Throws HostError(kLeaseBusy) when another process holds
  // the lock; HostError(kRouteDomain, errno) when the lock file cannot be opened or locked (40 on
  // Linux, 62 on macOS: LOCKPATH is a symbolic link).
  LeaseClient(const ProgramLauncher& launcher, const std::string& lockPath,
              std::chrono::milliseconds timeout = kDefaultTimeout);
  // Ends a lease still held, as end() does (killing it if it does not end in time).
  ~LeaseClient();
  LeaseClient(const LeaseClient&) = delete;
  LeaseClient& operator=(const LeaseClient&) = delete;

  // "activate" with the volume target's device as the output (or the current default output when
  // no target was chosen). The returned route is what the host must keep to restore later.
  SavedRoute activate();
  RestoreReport restore(const SavedRoute& saved);
  // Moves every default still on a virtual device to the single built-in device (the input too).
  RestoreReport recover();
  RouteStatus status();
  // Makes that physical output the default output and keeps the ORVO Speaker's volume in step with it.
  VolumeReport volumeTarget(const std::string& deviceName);
  VolumeReport volumeStatus();

  // Any request: the value of its {"result":...} reply.
  nlohmann::json request(const std::vector<std::string>& words);

  // Closes the lease's input and waits for it to end; the route stays as the last request left it.
  // A lease that has already ended reports how.
  LeaseEnding end(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  bool held() const { return !ending_; }
  const std::optional<LeaseEnding>& ending() const { return ending_; }
  pid_t pid() const { return pid_; }

 private:
  [[noreturn]] void lost(const std::string& why);
  LeaseEnding collectEnding(Clock::time_point deadline);

  const ProgramLauncher& launcher_;
  std::vector<std::string> args_;
  std::chrono::milliseconds timeout_;
  ChildProcess child_;
  pid_t pid_;
  std::optional<LeaseEnding> ending_;
};

}  // namespace orvo::host
