/*
 * Records, per world path, what the device list, the default devices and the alive flags looked
 * like the first time the process saw that world, and serves those frozen values back until
 * hearChanges is called. noteWorldSeen captures a FirstSight, and staleValue answers from it only
 * for global-scope, main-element addresses. hearChanges discards every capture and switches both
 * calls off for good. changesHeard is checked before locking, so once it is set, neither call
 * takes the mutex.
 */
#include "platform/sim/stale_reads.h"

#include <atomic>
#include <map>
#include <mutex>

namespace orvo::platform::sim {
namespace {

// What a process without a notification thread saw of one world when it first looked.
struct FirstSight {
  PropertyValue devices;
  PropertyValue defaultInput;
  PropertyValue defaultOutput;
  std::map<AudioObjectID, PropertyValue> alive;  // by device id; devices added later read the world
};

constexpr AudioObjectPropertyAddress globalMain(AudioObjectPropertySelector selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

std::atomic<bool> changesHeard{false};
std::mutex sightsMutex;
std::map<std::string, FirstSight> sights;  // by world path

}  // namespace

void noteWorldSeen(const std::string& worldPath, const nlohmann::json& world) {
  if (changesHeard.load()) return;
  std::lock_guard lock(sightsMutex);
  // Checked again under the lock, because hearChanges may have run, or another thread may have
  // recorded this world, between the first check and taking the lock. The first recording of a
  // path is kept.
  if (changesHeard.load() || sights.contains(worldPath)) return;
  FirstSight sight;
  sight.devices = readProperty(world, kAudioObjectSystemObject, globalMain(kAudioHardwarePropertyDevices));
  sight.defaultInput =
      readProperty(world, kAudioObjectSystemObject, globalMain(kAudioHardwarePropertyDefaultInputDevice));
  sight.defaultOutput =
      readProperty(world, kAudioObjectSystemObject, globalMain(kAudioHardwarePropertyDefaultOutputDevice));
  if (auto devices = world.find("devices"); devices != world.end()) {
    for (const auto& device : *devices) {
      const auto id = device.at("id").get<AudioObjectID>();
      // A device with no "id" makes at() throw out of here before sights.emplace, so nothing is
      // recorded for this world.
      sight.alive.emplace(id, readProperty(world, id, globalMain(kAudioDevicePropertyDeviceIsAlive)));
    }
  }
  sights.emplace(worldPath, std::move(sight));
}

std::optional<PropertyValue> staleValue(const std::string& worldPath, AudioObjectID object,
                                        const AudioObjectPropertyAddress& address) {
  if (changesHeard.load() || address.mScope != kAudioObjectPropertyScopeGlobal ||
      address.mElement != kAudioObjectPropertyElementMain) {
    return std::nullopt;
  }
  const bool systemList = object == kAudioObjectSystemObject && (address.mSelector == kAudioHardwarePropertyDevices ||
                                                                 address.mSelector == kAudioHardwarePropertyDefaultInputDevice ||
                                                                 address.mSelector == kAudioHardwarePropertyDefaultOutputDevice);
  // The list and default-device selectors are frozen only on the system object, while the alive
  // flag is frozen on any object; the switch below leaves the alive case to the alive map.
  if (!systemList && address.mSelector != kAudioDevicePropertyDeviceIsAlive) return std::nullopt;
  std::lock_guard lock(sightsMutex);
  const auto sight = sights.find(worldPath);
  if (sight == sights.end()) return std::nullopt;
  switch (address.mSelector) {
    case kAudioHardwarePropertyDevices: return sight->second.devices;
    case kAudioHardwarePropertyDefaultInputDevice: return sight->second.defaultInput;
    case kAudioHardwarePropertyDefaultOutputDevice: return sight->second.defaultOutput;
    default: break;
  }
  const auto alive = sight->second.alive.find(object);
  if (alive == sight->second.alive.end()) return std::nullopt;
  return alive->second;
}

void hearChanges() {
  std::lock_guard lock(sightsMutex);
  changesHeard.store(true);
  sights.clear();
}

}  // namespace orvo::platform::sim
