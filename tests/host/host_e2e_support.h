#pragma once

// The simulated machine for the host library's end-to-end tests: a world of its own per test, a
// launcher that starts the build's programs on it, and a check of every line the library reads
// against its output schema.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/child_process.h"
#include "host/program_launcher.h"
#include "host/route_reports.h"
#include "tests/support/temp_dir.h"

namespace orvo::host {

// How GoogleTest shows the library's values in a failure.
inline void PrintTo(const ExitStatus& status, std::ostream* out) { *out << status.describe(); }
inline void PrintTo(const SavedRoute& route, std::ostream* out) { *out << toJson(route).dump(); }
inline void PrintTo(const RestoreReport& r, std::ostream* out) {
  *out << "restored " << r.restored << " input " << r.inputRestored << " output " << r.outputRestored << " fallback "
       << r.fallbackUsed << " input fallback " << r.inputFallback << " output fallback " << r.outputFallback;
}

}  // namespace orvo::host

namespace orvo::test {

class HostMachine {
 public:
  // The default world (a laptop, the ORVO driver, a USB headset and a meeting open in Chrome), or world.
  HostMachine();
  explicit HostMachine(const nlohmann::json& world);

  const TestWorld& world() const { return world_; }
  const host::ProgramLauncher& programs() const { return programs_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& directory() const { return dir_.path(); }

  // The UIDs of the default input and output devices now.
  std::pair<std::string, std::string> defaults() const;
  // orvo-sim with args on this world; the test fails when it does not succeed.
  void sim(const std::vector<std::string>& args) const;
  // Writes steps as a scenario file for orvo-sim play; returns its path.
  std::string writeScenario(const std::string& name, const nlohmann::json& steps) const;

 private:
  TempDir dir_;
  TestWorld world_;
  host::ProgramLauncher programs_;
};

// Whether another process could take the lock on path now.
bool lockIsFree(const std::string& path);

// Waits up to timeout for condition.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The event log's records as "event/reason/status", in order.
std::vector<std::string> eventSequence(const std::string& path);

// The domain and code of the HostError that action throws, for comparing whole; {"no error", 0} when
// it throws none.
std::pair<std::string, std::int64_t> errorOf(const std::function<void()>& action);

}  // namespace orvo::test
