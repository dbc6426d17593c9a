#import <AppKit/AppKit.h>

#include "platform/macos/running_applications.h"

namespace orvo::platform {

std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier) {
  std::vector<RunningApplication> found;
  @autoreleasepool {
    NSString* identifier = [[NSString alloc] initWithBytes:bundleIdentifier.data()
                                                    length:bundleIdentifier.size()
                                                  encoding:NSUTF8StringEncoding];
    if (identifier == nil) return found;
    NSArray<NSRunningApplication*>* applications =
        [NSRunningApplication runningApplicationsWithBundleIdentifier:identifier];
    for (NSRunningApplication* application in applications) {
      // -1: the application has no process, so there is nothing to ask for its windows.
      if (application.processIdentifier == -1) continue;
      found.push_back(RunningApplication{application.processIdentifier});
    }
  }
  return found;
}

}  // namespace orvo::platform
