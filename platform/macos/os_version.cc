#include <sys/sysctl.h>

#include <cstdio>

#include "platform/os_version.h"

namespace orvo::platform {

// The kernel's copy of the product version ("14.2.1", "13.0"), set from SystemVersion.plist at boot:
// the same answer as Foundation's NSProcessInfo, without loading Foundation into a program that needs
// nothing else of it. Unreadable, it is 0.0.0, older than every release.
OperatingSystemVersion operatingSystemVersion() {
  char text[32] = {};
  std::size_t size = sizeof text - 1;
  if (sysctlbyname("kern.osproductversion", text, &size, nullptr, 0) != 0) return {};
  OperatingSystemVersion version;
  if (std::sscanf(text, "%d.%d.%d", &version.majorVersion, &version.minorVersion, &version.patchVersion) < 1) {
    return {};
  }
  return version;
}

}  // namespace orvo::platform
