#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_types.h"

namespace orvo::route {

using platform::AudioObjectID;
using platform::AudioObjectPropertyAddress;
using platform::AudioObjectPropertyElement;
using platform::AudioObjectPropertySelector;

// A device as listed for the choice of the volume target.
struct DeviceEntry {
  AudioObjectID id = 0;
  std::string uid;
  std::string name;

  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

// Unregisters one listener. It owns what it needs to do so and may outlive the table that made it.
using ListenerRemover = std::function<void()>;

// The audio operations through which the speaker volume bridge does all of its work, so that the
// bridge can be driven by an in-memory fake. Volume and mute use the output scope; element 0 is the
// main element, 1 and 2 the first two channels. Reads and tests give absent or false when the
// hardware call fails; the fields marked "raises" raise ErrorRecord("ORVOAudio", status).
struct SpeakerVolumeAccess {
  std::function<std::vector<DeviceEntry>()> devices;  // raises
  std::function<bool(AudioObjectID device)> supportsOutput;
  std::function<bool(AudioObjectID device)> supportsForwarding;
  std::function<bool(AudioObjectID device, AudioObjectPropertySelector, AudioObjectPropertyElement)> writable;
  std::function<std::optional<float>(AudioObjectID device, AudioObjectPropertyElement)> readVolume;
  std::function<std::optional<std::uint32_t>(AudioObjectID device, AudioObjectPropertyElement)> readMute;
  std::function<void(AudioObjectID device, AudioObjectPropertyElement, float)> writeVolume;            // raises
  std::function<void(AudioObjectID device, AudioObjectPropertyElement, std::uint32_t)> writeMute;      // raises
  std::function<void(AudioObjectID device, std::uint32_t mask)> forward;                               // raises
  std::function<AudioObjectID()> defaultOutput;                                                        // raises
  // Registers callback for changes of the property; it runs on volumeQueue. Raises when the
  // registration fails, and then nothing stays registered.
  std::function<ListenerRemover(AudioObjectID object, const AudioObjectPropertyAddress&, std::function<void()> callback)>
      observe;
  // Runs callback on volumeQueue once delay has passed, so that the bridge can look again at a write
  // that has not shown up by then. Never fails.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> callback)> later;

  // The table bound to the process's audio hardware.
  static SpeakerVolumeAccess live();
};

// The forwarding mask bits written to the virtual speaker's volumeForwardedSelector property.
inline constexpr std::uint32_t kForwardVolume = 1;
inline constexpr std::uint32_t kForwardMute = 2;

// The live operations behind SpeakerVolumeAccess::live().
std::vector<DeviceEntry> deviceEntries();
bool writableOutput(AudioObjectID device, AudioObjectPropertySelector selector, AudioObjectPropertyElement element);
// Writes mask to the virtual speaker's volume-forwarded property as a number object.
void setVolumeForwarding(AudioObjectID device, std::uint32_t mask);
ListenerRemover observeOnVolumeQueue(AudioObjectID object, const AudioObjectPropertyAddress& where,
                                     std::function<void()> callback);
void runOnVolumeQueueAfter(std::chrono::milliseconds delay, std::function<void()> callback);

}  // namespace orvo::route
