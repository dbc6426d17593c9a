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
      found.push_back(RunningApplication{application.processIdentifier});
    }
  }
  return found;
}

}  // namespace orvo::platform
