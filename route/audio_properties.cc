#include "route/audio_properties.h"

#include <algorithm>

#include "platform/audio_hardware.h"
#include "route/error_domains.h"
#include "route/process_values.h"

namespace orvo::route {

using platform::audioHardware;
using platform::kAudioObjectPropertyElementMain;
using platform::kAudioObjectPropertyScopeGlobal;

platform::AudioObjectPropertyAddress address(AudioObjectPropertySelector selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

void check(platform::OSStatus status) {
  if (status != 0) throw audioError(status);
}

std::string stringProperty(AudioObjectID object, AudioObjectPropertySelector selector) {
  platform::StringReference value;
  if (audioHardware().getStringPropertyData(object, address(selector), &value) != 0 || !value) return "";
  return *value;
}

std::string uid(AudioObjectID device) { return stringProperty(device, platform::kAudioDevicePropertyDeviceUID); }

namespace {
// Reads an id list of byteSize bytes into a list of byteSize ÷ 4 zeroed ids, and keeps only the ids
// the read returned: a device unplugged between the size query and the read shortens the list, and
// the slots left over are not devices.
platform::OSStatus readIds(AudioObjectID object, const platform::AudioObjectPropertyAddress& where,
                           std::uint32_t byteSize, std::vector<AudioObjectID>& ids) {
  ids.assign(byteSize / sizeof(AudioObjectID), 0);
  std::uint32_t size = static_cast<std::uint32_t>(ids.size() * sizeof(AudioObjectID));
  const auto status = audioHardware().getPropertyData(object, where, &size, ids.data());
  if (status != 0) {
    ids.clear();
  } else {
    ids.resize(std::min<std::size_t>(ids.size(), size / sizeof(AudioObjectID)));
  }
  return status;
}
}  // namespace

std::vector<AudioObjectID> devices() {
  const auto where = address(platform::kAudioHardwarePropertyDevices);
  std::uint32_t size = 0;
  check(audioHardware().getPropertyDataSize(system, where, &size));
  std::vector<AudioObjectID> ids;
  check(readIds(system, where, size, ids));
  return ids;
}

AudioObjectID defaultDevice(AudioObjectPropertySelector selector) {
  AudioObjectID device = platform::kAudioObjectUnknown;
  std::uint32_t size = sizeof device;
  check(audioHardware().getPropertyData(system, address(selector), &size, &device));
  return device;
}

void setDefault(AudioObjectPropertySelector selector, AudioObjectID device) {
  check(audioHardware().setPropertyData(system, address(selector), sizeof device, &device));
}

std::optional<AudioObjectID> find(const std::string& wanted) {
  for (const AudioObjectID device : devices()) {
    if (uid(device) == wanted) return device;
  }
  return std::nullopt;
}

std::uint32_t uint32Property(AudioObjectID object, AudioObjectPropertySelector selector) {
  std::uint32_t value = 0;
  std::uint32_t size = sizeof value;
  check(audioHardware().getPropertyData(object, address(selector), &size, &value));
  return value;
}

bool hasStreams(AudioObjectID device, AudioObjectPropertyScope scope) {
  std::uint32_t size = 0;
  check(audioHardware().getPropertyDataSize(
      device, {platform::kAudioDevicePropertyStreams, scope, kAudioObjectPropertyElementMain}, &size));
  return size >= sizeof(AudioObjectID);
}

std::vector<AudioObjectID> idsProperty(AudioObjectID object, AudioObjectPropertySelector selector,
                                       AudioObjectPropertyScope scope) {
  const platform::AudioObjectPropertyAddress where{selector, scope, kAudioObjectPropertyElementMain};
  std::uint32_t size = 0;
  std::vector<AudioObjectID> ids;
  if (audioHardware().getPropertyDataSize(object, where, &size) != 0 || size == 0) return ids;
  readIds(object, where, size, ids);
  return ids;
}

}  // namespace orvo::route
