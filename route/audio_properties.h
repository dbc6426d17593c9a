#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_types.h"

// Reads and writes of audio object properties. Strict functions raise ErrorRecord("ORVOAudio",
// status) on any non-zero status; lenient ones (stringProperty, uid, idsProperty) never raise and
// give "" or an empty list instead. Nothing is cached: every call asks the hardware again.
namespace orvo::route {

using platform::AudioObjectID;
using platform::AudioObjectPropertyScope;
using platform::AudioObjectPropertySelector;

// (selector, global scope, main element).
platform::AudioObjectPropertyAddress address(AudioObjectPropertySelector selector);

// Raises ("ORVOAudio", status) for a non-zero status.
void check(platform::OSStatus status);

// A string-reference property in global scope; "" on failure or a null reference.
std::string stringProperty(AudioObjectID object, AudioObjectPropertySelector selector);
std::string uid(AudioObjectID device);

std::vector<AudioObjectID> devices();
AudioObjectID defaultDevice(AudioObjectPropertySelector selector);
void setDefault(AudioObjectPropertySelector selector, AudioObjectID device);

// The first device whose UID equals uid (whole, case-sensitive). Raises only what devices() raises.
std::optional<AudioObjectID> find(const std::string& uid);

std::uint32_t uint32Property(AudioObjectID object, AudioObjectPropertySelector selector);

// True when the device's stream list in that scope holds at least one stream.
bool hasStreams(AudioObjectID device, AudioObjectPropertyScope scope);

std::vector<AudioObjectID> idsProperty(AudioObjectID object, AudioObjectPropertySelector selector,
                                       AudioObjectPropertyScope scope = platform::kAudioObjectPropertyScopeGlobal);

}  // namespace orvo::route
