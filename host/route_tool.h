#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/program_launcher.h"
#include "host/route_reports.h"

namespace orvo::host {

// orvo-audio-route's one-shot commands: one run, one JSON report. A run that fails with its
// "Audio routing failed: CODE" line throws HostError(kRouteDomain, CODE); one that does not answer in
// time is killed and gives HostError(kTimedOut); any other ending or output gives
// HostError(kUnexpectedOutput).
class RouteTool {
 public:
  explicit RouteTool(const ProgramLauncher& launcher, std::chrono::milliseconds timeout = std::chrono::seconds(10))
      : launcher_(launcher), timeout_(timeout) {}

  RouteStatus status() const;
  // The virtual microphone as the default input; outputUID (empty: the current default output) as
  // the default output. Returns the route it replaced.
  SavedRoute activate(const std::string& outputUID = "") const;
  RestoreReport restore(const SavedRoute& saved) const;

  // Any command line; its report.
  nlohmann::json run(const std::vector<std::string>& args) const;

 private:
  const ProgramLauncher& launcher_;
  std::chrono::milliseconds timeout_;
};

}  // namespace orvo::host
