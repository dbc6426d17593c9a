#include "platform/sim/audio_object_model.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/json_serialization.h"
#include "platform/sim/four_char.h"

namespace orvo::platform::sim {
namespace {

using nlohmann::json;

constexpr std::uint32_t kForwardingSelector = fourCharCode("orvf");

bool truthy(const json& value) { return value.is_boolean() ? value.get<bool>() : value.get<double>() != 0; }

template <typename T>
std::string bytesOf(const T& value) {
  std::string bytes(sizeof(T), '\0');
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// A control's 32-bit float. A number beyond the float's range reads as the infinity of its sign, as
// a driver's minus infinity for silence does.
float controlFloat(const json& value) {
  const double number = value.get<double>();
  if (std::fabs(number) > std::numeric_limits<float>::max()) return number < 0 ? -HUGE_VALF : HUGE_VALF;
  return static_cast<float>(number);
}

PropertyValue missing(OSStatus status) {
  PropertyValue value;
  value.status = status;
  return value;
}

PropertyValue plain(std::string bytes, bool settable = false) {
  PropertyValue value;
  value.bytes = std::move(bytes);
  value.settable = settable;
  return value;
}

PropertyValue unsigned32(std::uint32_t number, bool settable = false) { return plain(bytesOf(number), settable); }

PropertyValue idList(const std::vector<std::uint32_t>& ids) {
  PropertyValue value;
  value.kind = ValueKind::List;
  for (auto id : ids) value.bytes += bytesOf(id);
  return value;
}

PropertyValue stringValue(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return missing(kAudioHardwareUnknownPropertyError);
  PropertyValue value;
  value.kind = ValueKind::String;
  if (!it->is_null()) value.text = it->get<std::string>();
  return value;
}

std::vector<std::uint32_t> idsOf(const json& world, const char* listKey) {
  std::vector<std::uint32_t> ids;
  if (auto list = world.find(listKey); list != world.end()) {
    for (const auto& entry : *list) ids.push_back(entry.at("id").get<std::uint32_t>());
  }
  return ids;
}

bool isGlobalMain(const AudioObjectPropertyAddress& address) {
  return address.mScope == kAudioObjectPropertyScopeGlobal && address.mElement == kAudioObjectPropertyElementMain;
}

const json* findControl(const json& device, const AudioObjectPropertyAddress& address) {
  auto controls = device.find("controls");
  if (controls == device.end()) return nullptr;
  for (const auto& control : *controls) {
    if (codeFromString(control.at("selector").get<std::string>()) == address.mSelector &&
        codeFromString(control.at("scope").get<std::string>()) == address.mScope &&
        control.at("element").get<std::uint32_t>() == address.mElement) {
      return &control;
    }
  }
  return nullptr;
}

json* findControl(json& device, const AudioObjectPropertyAddress& address) {
  return const_cast<json*>(findControl(static_cast<const json&>(device), address));
}

PropertyValue streamFormat(const json& format) {
  AudioStreamBasicDescription description;
  description.mSampleRate = format.at("sampleRate").get<double>();
  description.mFormatID = *codeFromString(format.at("formatID").get<std::string>());
  description.mFormatFlags = format.value("formatFlags", 0u);
  description.mBytesPerPacket = format.value("bytesPerPacket", 0u);
  description.mFramesPerPacket = format.value("framesPerPacket", 0u);
  description.mBytesPerFrame = format.value("bytesPerFrame", 0u);
  description.mChannelsPerFrame = format.value("channelsPerFrame", 0u);
  description.mBitsPerChannel = format.value("bitsPerChannel", 0u);
  return plain(bytesOf(description));
}

PropertyValue systemProperty(const json& world, const AudioObjectPropertyAddress& address) {
  if (!isGlobalMain(address)) return missing(kAudioHardwareUnknownPropertyError);
  switch (address.mSelector) {
    case kAudioHardwarePropertyDevices: return idList(idsOf(world, "devices"));
    case kAudioHardwarePropertyProcessObjectList: return idList(idsOf(world, "processes"));
    case kAudioHardwarePropertyDefaultInputDevice:
      return unsigned32(world.value("defaultInput", 0u), true);
    case kAudioHardwarePropertyDefaultOutputDevice:
      return unsigned32(world.value("defaultOutput", 0u), true);
    default: return missing(kAudioHardwareUnknownPropertyError);
  }
}

PropertyValue deviceProperty(const json& device, const AudioObjectPropertyAddress& address) {
  const auto selector = address.mSelector;
  if (selector == kAudioDevicePropertyVolumeScalar || selector == kAudioDevicePropertyVolumeDecibels ||
      selector == kAudioDevicePropertyMute) {
    const json* control = findControl(device, address);
    if (!control) return missing(kAudioHardwareUnknownPropertyError);
    const auto settableKey = control->find("settable");
    const bool settable = settableKey == control->end() || truthy(*settableKey);
    if (selector == kAudioDevicePropertyMute) return unsigned32(control->at("value").get<std::uint32_t>(), settable);
    return plain(bytesOf(controlFloat(control->at("value"))), settable);
  }
  if (selector == kAudioDevicePropertyStreams) {
    if (address.mElement != kAudioObjectPropertyElementMain) return missing(kAudioHardwareUnknownPropertyError);
    const std::uint32_t inputs = device.value("inputStreams", 0u);
    const std::uint32_t outputs = device.value("outputStreams", 0u);
    // Streams are not objects of the world; their ids only have to be distinct.
    const std::uint32_t base = device.at("id").get<std::uint32_t>() << 8;
    std::vector<std::uint32_t> ids;
    if (address.mScope == kAudioObjectPropertyScopeInput || address.mScope == kAudioObjectPropertyScopeGlobal) {
      for (std::uint32_t k = 0; k < inputs; ++k) ids.push_back(base + 1 + k);
    }
    if (address.mScope == kAudioObjectPropertyScopeOutput || address.mScope == kAudioObjectPropertyScopeGlobal) {
      for (std::uint32_t k = 0; k < outputs; ++k) ids.push_back(base + 1 + inputs + k);
    }
    if (address.mScope != kAudioObjectPropertyScopeInput && address.mScope != kAudioObjectPropertyScopeOutput &&
        address.mScope != kAudioObjectPropertyScopeGlobal) {
      return missing(kAudioHardwareUnknownPropertyError);
    }
    return idList(ids);
  }
  if (selector == kAudioDevicePropertyStreamFormat) {
    auto format = device.find("streamFormat");
    if (address.mScope != kAudioObjectPropertyScopeInput || address.mElement != kAudioObjectPropertyElementMain ||
        format == device.end()) {
      return missing(kAudioHardwareUnknownPropertyError);
    }
    return streamFormat(*format);
  }
  if (!isGlobalMain(address)) return missing(kAudioHardwareUnknownPropertyError);
  switch (selector) {
    case kAudioDevicePropertyDeviceUID: return stringValue(device, "uid");
    case kAudioObjectPropertyName: return stringValue(device, "name");
    case kAudioDevicePropertyTransportType: {
      auto transport = device.find("transport");
      if (transport == device.end()) return missing(kAudioHardwareUnknownPropertyError);
      return unsigned32(*codeFromString(transport->get<std::string>()));
    }
    case kAudioDevicePropertyDeviceIsAlive: {
      auto alive = device.find("alive");
      return unsigned32(alive == device.end() || truthy(*alive) ? 1 : 0);
    }
    case kAudioDevicePropertyDeviceIsRunningSomewhere: {
      auto running = device.find("runningSomewhere");
      return unsigned32(running != device.end() && truthy(*running) ? 1 : 0);
    }
    case kForwardingSelector: {
      auto forwarding = device.find("forwarding");
      if (forwarding == device.end()) return missing(kAudioHardwareUnknownPropertyError);
      PropertyValue value = unsigned32(forwarding->value("mask", 0u), true);
      value.kind = ValueKind::Number;
      return value;
    }
    default: return missing(kAudioHardwareUnknownPropertyError);
  }
}

PropertyValue processProperty(const json& process, const AudioObjectPropertyAddress& address) {
  if (address.mSelector == kAudioProcessPropertyDevices) {
    const char* key = address.mScope == kAudioObjectPropertyScopeInput    ? "inputDevices"
                      : address.mScope == kAudioObjectPropertyScopeOutput ? "outputDevices"
                                                                          : nullptr;
    auto list = key ? process.find(key) : process.end();
    if (address.mElement != kAudioObjectPropertyElementMain || list == process.end()) {
      return missing(kAudioHardwareUnknownPropertyError);
    }
    return idList(list->get<std::vector<std::uint32_t>>());
  }
  if (!isGlobalMain(address)) return missing(kAudioHardwareUnknownPropertyError);
  const char* flagKey = nullptr;
  switch (address.mSelector) {
    case kAudioProcessPropertyBundleID: return stringValue(process, "bundle");
    case kAudioProcessPropertyPID: {
      auto pid = process.find("pid");
      if (pid == process.end()) return missing(kAudioHardwareUnknownPropertyError);
      return unsigned32(pid->get<std::uint32_t>());
    }
    case kAudioProcessPropertyIsRunningInput: flagKey = "runningInput"; break;
    case kAudioProcessPropertyIsRunningOutput: flagKey = "runningOutput"; break;
    default: return missing(kAudioHardwareUnknownPropertyError);
  }
  auto flag = process.find(flagKey);
  if (flag == process.end()) return missing(kAudioHardwareUnknownPropertyError);
  return unsigned32(truthy(*flag) ? 1 : 0);
}

const json* findIn(const json& world, const char* listKey, AudioObjectID id) {
  auto list = world.find(listKey);
  if (list == world.end()) return nullptr;
  for (const auto& entry : *list) {
    if (entry.at("id").get<std::uint32_t>() == id) return &entry;
  }
  return nullptr;
}

}  // namespace

const json* findDevice(const json& world, AudioObjectID id) { return findIn(world, "devices", id); }
const json* findProcess(const json& world, AudioObjectID id) { return findIn(world, "processes", id); }

bool objectExists(const json& world, AudioObjectID id) {
  return id == kAudioObjectSystemObject || findDevice(world, id) || findProcess(world, id);
}

PropertyValue readProperty(const json& world, AudioObjectID object, const AudioObjectPropertyAddress& address) {
  if (object == kAudioObjectSystemObject) return systemProperty(world, address);
  if (const json* device = findDevice(world, object)) return deviceProperty(*device, address);
  if (const json* process = findProcess(world, object)) return processProperty(*process, address);
  return missing(kAudioHardwareBadObjectError);
}

OSStatus writePlainProperty(json& world, AudioObjectID object, const AudioObjectPropertyAddress& address,
                            std::uint32_t size, const void* data) {
  const PropertyValue current = readProperty(world, object, address);
  if (current.status != kAudioHardwareNoError) return current.status;
  if (!current.settable) return kAudioHardwareIllegalOperationError;
  if (current.kind != ValueKind::Plain || size != current.bytes.size() || !data) {
    return kAudioHardwareBadPropertySizeError;
  }
  std::uint32_t number = 0;
  std::memcpy(&number, data, sizeof number);
  if (object == kAudioObjectSystemObject) {
    if (!findDevice(world, number)) return kAudioHardwareBadDeviceError;
    world[address.mSelector == kAudioHardwarePropertyDefaultInputDevice ? "defaultInput" : "defaultOutput"] = number;
    return kAudioHardwareNoError;
  }
  // The only other settable plain values are the volume and mute controls.
  json& device = *const_cast<json*>(findDevice(world, object));
  json& control = *findControl(device, address);
  if (address.mSelector == kAudioDevicePropertyMute) {
    control["value"] = number;
  } else {
    float volume = 0;
    std::memcpy(&volume, data, sizeof volume);
    if (!std::isfinite(volume)) return kAudioHardwareIllegalOperationError;
    // A hardware control that snaps to steps takes the step nearest to the value written.
    if (auto step = control.find("step"); step != control.end()) {
      const double size = step->get<double>();
      volume = static_cast<float>(std::round(double(volume) / size) * size);
    }
    control["value"] = floatNumber(volume);
  }
  return kAudioHardwareNoError;
}

OSStatus writeNumberProperty(json& world, AudioObjectID object, const AudioObjectPropertyAddress& address,
                             std::uint32_t value) {
  const PropertyValue current = readProperty(world, object, address);
  if (current.status != kAudioHardwareNoError) return current.status;
  if (!current.settable) return kAudioHardwareIllegalOperationError;
  if (current.kind != ValueKind::Number) return kAudioHardwareBadPropertySizeError;
  json& device = *const_cast<json*>(findDevice(world, object));
  device["forwarding"] = {{"mask", value}};
  return kAudioHardwareNoError;
}

}  // namespace orvo::platform::sim
