#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/audio_types.h"
#include "route/audio_properties.h"

// Moving the system's route onto the virtual microphone.
namespace orvo::route {

// The reads and writes of an activation; the defaults are the live property functions.
struct ActivationAccess {
  std::function<AudioObjectID(AudioObjectPropertySelector)> readDefault = defaultDevice;
  std::function<void(AudioObjectPropertySelector, AudioObjectID)> writeDefault = setDefault;
  std::function<std::optional<AudioObjectID>(const std::string&)> findDevice = find;
  std::function<std::string(AudioObjectID)> readUID = uid;
  std::function<bool(AudioObjectID, AudioObjectPropertyScope)> supportsStreams = hasStreams;
};

// Makes the virtual microphone the default input and keeps (outputUID empty) or makes (outputUID
// given) a physical device with output streams the default output. Returns the route that was in
// place before, {"inputUID", "outputUID"}, which the host hands back to "restore".
// Raises ("ORVOAudio", 404) when a virtual device is missing or the output device is unusable; read
// and write failures pass through. When the output write fails the default input is put back first
// and the output write's failure is raised. After a successful activation it waits, at most
// writeLandingLimit, until the defaults read back as written.
nlohmann::json activateRoute(const std::string& outputUID = "", const ActivationAccess& access = {});

}  // namespace orvo::route
