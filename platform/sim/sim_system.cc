#include <cstdio>

#include "platform/host_time.h"
#include "platform/os_version.h"
#include "platform/sim/world_store.h"

namespace orvo::platform {

// Audio host times on the simulated machine are CLOCK_MONOTONIC nanoseconds.
HostTimebase hostTimebase() { return {1, 1}; }

// The world's "osVersion"; 0.0.0 (after one diagnostic) when the world cannot be used or has none.
OperatingSystemVersion operatingSystemVersion() {
  sim::WorldStore& store = sim::WorldStore::current();
  try {
    const sim::World world = store.read();
    auto version = world->find("osVersion");
    if (version == world->end()) {
      sim::reportWorldProblem(
          sim::WorldError("simulated machine: the world file " + store.path() + " has no \"osVersion\""));
      return {};
    }
    OperatingSystemVersion result;
    std::sscanf(version->get<std::string>().c_str(), "%d.%d.%d", &result.majorVersion, &result.minorVersion,
                &result.patchVersion);
    return result;
  } catch (const sim::WorldError& e) {
    sim::reportWorldProblem(e);
    return {};
  }
}

}  // namespace orvo::platform
