#import <Foundation/Foundation.h>

#include "platform/os_version.h"

namespace orvo::platform {

OperatingSystemVersion operatingSystemVersion() {
  const NSOperatingSystemVersion version = NSProcessInfo.processInfo.operatingSystemVersion;
  return {static_cast<int>(version.majorVersion), static_cast<int>(version.minorVersion),
          static_cast<int>(version.patchVersion)};
}

}  // namespace orvo::platform
