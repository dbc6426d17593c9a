/*
 * Picks the devices a route may make system defaults, reading them only through the injected
 * access structs. physicalOutputDevice checks one named UID step by step and raises 404 at the
 * first failing step; builtInDevice scans the device list, keeping devices that pass qualifies.
 */
#include "route/device_selection.h"

#include "route/error_domains.h"
#include "route/process_values.h"

namespace orvo::route {

using platform::kAudioHardwarePropertyDefaultInputDevice;
using platform::kAudioHardwarePropertyDefaultOutputDevice;

AudioObjectID physicalOutputDevice(const std::string& uid, const PhysicalOutputAccess& access) {
  // The UID test comes before any device read, so a non-physical UID costs nothing.
  if (!isPhysicalUID(uid)) throw audioError(kDeviceUnavailable);
  const std::optional<AudioObjectID> device = access.findDevice(uid);
  if (!device) throw audioError(kDeviceUnavailable);
  if (!access.supportsStreams(*device, platform::kAudioObjectPropertyScopeOutput)) {
    throw audioError(kDeviceUnavailable);
  }
  return *device;
}

namespace {

// Each test is made only for devices that passed the earlier ones, so a non-built-in device costs
// one read.
bool qualifies(AudioObjectID device, AudioObjectPropertyScope scope, const BuiltInAccess& access) {
  // Failures are caught per device, so an unreadable device only drops out of the scan.
  try {
    if (access.readProperty(device, platform::kAudioDevicePropertyTransportType) !=
        platform::kAudioDeviceTransportTypeBuiltIn) {
      return false;
    }
    if (access.readProperty(device, platform::kAudioDevicePropertyDeviceIsAlive) != 1) return false;
    return access.supportsStreams(device, scope);
  } catch (const platform::ErrorRecord&) {
    return false;
  }
}

}  // namespace

std::optional<AudioObjectID> builtInDevice(AudioObjectPropertySelector selector, bool requireUnique,
                                           const BuiltInAccess& access) {
  AudioObjectPropertyScope scope;
  if (selector == kAudioHardwarePropertyDefaultInputDevice) {
    scope = platform::kAudioObjectPropertyScopeInput;
  } else if (selector == kAudioHardwarePropertyDefaultOutputDevice) {
    scope = platform::kAudioObjectPropertyScopeOutput;
  } else {
    // Only these two selectors have a direction; any other returns before listDevices is called.
    return std::nullopt;
  }

  std::optional<AudioObjectID> found;
  for (const AudioObjectID device : access.listDevices()) {
    if (!qualifies(device, scope, access)) continue;
    if (!requireUnique) return device;
    // A second qualifying device makes the answer ambiguous: with built-in devices A and B both
    // alive, the result is absent.
    if (found) return std::nullopt;
    found = device;
  }
  return found;
}

}  // namespace orvo::route
