#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_types.h"
#include "route/audio_properties.h"

// Which devices a route may put into the system defaults: only physical ones, never the virtual
// microphone or speaker.
namespace orvo::route {

// The device reads behind physicalOutputDevice; the defaults are the live property functions.
struct PhysicalOutputAccess {
  std::function<std::optional<AudioObjectID>(const std::string&)> findDevice = find;
  std::function<bool(AudioObjectID, AudioObjectPropertyScope)> supportsStreams = hasStreams;
};

// The device that an activation may keep or make the default output: a physical UID naming a present
// device with at least one output stream. Raises ("ORVOAudio", 404) otherwise; failures of the reads
// pass through unchanged.
AudioObjectID physicalOutputDevice(const std::string& uid, const PhysicalOutputAccess& access = {});

// The device reads behind builtInDevice; the defaults are the live property functions.
struct BuiltInAccess {
  std::function<std::vector<AudioObjectID>()> listDevices = devices;
  std::function<std::uint32_t(AudioObjectID, AudioObjectPropertySelector)> readProperty = uint32Property;
  std::function<bool(AudioObjectID, AudioObjectPropertyScope)> supportsStreams = hasStreams;
};

// The built-in device for the direction of selector ('dIn ' or 'dOut'): built-in transport, alive,
// and with a stream in the direction's scope. Without requireUnique the first such device in list
// order; with it, the only one (absent when two qualify). Any other selector gives absent without
// reading anything. Raises only what listDevices raises: a failing read of one device rules that
// device out.
std::optional<AudioObjectID> builtInDevice(AudioObjectPropertySelector selector, bool requireUnique,
                                           const BuiltInAccess& access = {});

}  // namespace orvo::route
