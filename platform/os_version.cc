#include "platform/os_version.h"

namespace orvo::platform {

bool isOperatingSystemAtLeast(const OperatingSystemVersion& wanted) {
  const OperatingSystemVersion running = operatingSystemVersion();
  if (running.majorVersion != wanted.majorVersion) return running.majorVersion > wanted.majorVersion;
  if (running.minorVersion != wanted.minorVersion) return running.minorVersion > wanted.minorVersion;
  return running.patchVersion >= wanted.patchVersion;
}

}  // namespace orvo::platform
