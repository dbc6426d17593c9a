#pragma once

#include <string>

#include "platform/audio_types.h"
#include "platform/serial_queue.h"

// The route tool's process-wide values.
namespace orvo::route {

inline constexpr platform::AudioObjectID system = platform::kAudioObjectSystemObject;
inline const std::string microphoneUID = "ORVO Microphone_UID";
inline const std::string speakerUID = "ORVO Speaker_UID";
// The virtual speaker's custom property that tells the driver which controls are forwarded.
inline constexpr platform::AudioObjectPropertySelector volumeForwardedSelector = platform::fourCharCode("orvf");

// The private serial queue on which all volume-forwarding state lives. Created by the first call
// (the entry point makes it at start-up); creating it starts no thread.
platform::SerialQueue& volumeQueue();

inline bool isVirtualUID(const std::string& uid) { return uid == microphoneUID || uid == speakerUID; }
inline bool isPhysicalUID(const std::string& uid) { return !uid.empty() && !isVirtualUID(uid); }

}  // namespace orvo::route
