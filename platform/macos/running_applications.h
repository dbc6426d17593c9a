#pragma once

#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace orvo::platform {

// AppKit's running-application list for a bundle identifier, in the platform's order.
std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier);

}  // namespace orvo::platform
