#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/audio_types.h"
#include "platform/sim/audio_object_model.h"

// Core Audio keeps a process's view of the device list, the default devices and the devices' alive
// flags up to date through its notifications. A process that has not given it a notification thread
// of its own (useOwnNotificationThread) gets them only through a main run loop, which these programs
// never run, so it keeps reading those values as they were when it first looked at the machine, even
// after its own writes. Kept per world file: tests switch worlds within one process.
namespace orvo::platform::sim {

// Every world the process's audio hardware reads or is about to change goes past here: the first one
// of each world file is what the process keeps seeing until it has a notification thread.
void noteWorldSeen(const std::string& worldPath, const nlohmann::json& world);

// The value the process still sees at that address of that world, when it has no notification thread
// and never hears of the address's changes; std::nullopt: the world answers.
std::optional<PropertyValue> staleValue(const std::string& worldPath, AudioObjectID object,
                                        const AudioObjectPropertyAddress& address);

// The process has a notification thread from now on: every read answers from the world.
void hearChanges();

}  // namespace orvo::platform::sim
