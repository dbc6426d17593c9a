#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/audio_types.h"
#include "route/audio_properties.h"
#include "route/device_selection.h"

// Moving the default input and output back off the virtual devices.
namespace orvo::route {

// The reads and writes of a restore; the defaults are the live property functions, and the fallback
// is the first qualifying built-in device of the direction.
struct RestoreAccess {
  std::function<AudioObjectID(AudioObjectPropertySelector)> readDefault = defaultDevice;
  std::function<void(AudioObjectPropertySelector, AudioObjectID)> writeDefault = setDefault;
  std::function<std::optional<AudioObjectID>(const std::string&)> findDevice = find;
  std::function<std::string(AudioObjectID)> readUID = uid;
  std::function<std::optional<AudioObjectID>(AudioObjectPropertySelector)> findFallback =
      [](AudioObjectPropertySelector selector) { return builtInDevice(selector, false); };
};

// Puts the saved input and output devices back as the defaults, each only while that default is a
// virtual device, falling back to a built-in device when the saved one is gone (or, with
// allowMissingSaved, when no physical UID was saved). Each write is made after reading the default
// again and is confirmed by reading the default back, for at most writeLandingLimit. Never raises: a
// failure only leaves its direction unrestored. The result's six Booleans ("restored",
// "inputRestored", "outputRestored", "fallbackUsed", "inputFallback", "outputFallback") tell which
// directions ended up off the virtual devices and where a fallback device did it.
nlohmann::json restoreRoute(const std::string& inputUID, const std::string& outputUID, bool allowMissingSaved = false,
                            const RestoreAccess& access = {});

}  // namespace orvo::route
