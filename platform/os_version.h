#pragma once

namespace orvo::platform {

struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;
};

// The running operating system's version (on the simulated machine: the world's "osVersion").
OperatingSystemVersion operatingSystemVersion();

// True when the running version is `version` or later, comparing major, minor and patch in turn.
bool isOperatingSystemAtLeast(const OperatingSystemVersion& version);

}  // namespace orvo::platform
