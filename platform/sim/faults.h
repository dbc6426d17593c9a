#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/audio_types.h"

namespace orvo::platform::sim {

struct Fault {
  OSStatus status = 0;
  bool ignore = false;  // a write that answers 0 and changes nothing
};

// The first entry of the world's "faults" for that operation ("size", "read", "write", "settable",
// "listen") on that object and address. A fault without "scope" or "element" matches every scope or
// element.
std::optional<Fault> findPropertyFault(const nlohmann::json& world, AudioObjectID object,
                                       const AudioObjectPropertyAddress& address, const char* operation);

// The first fault for an IO operation ("createIOProc", "start", "stop") on that device.
std::optional<OSStatus> findIOFault(const nlohmann::json& world, AudioObjectID device, const char* operation);

}  // namespace orvo::platform::sim
