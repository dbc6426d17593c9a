#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/audio_hardware.h"
#include "platform/audio_types.h"

// The audio objects of a world: which properties each object has, their values, and how writes change
// the world. Faults are not applied here (see faults.h); the hardware applies them first.
namespace orvo::platform::sim {

enum class ValueKind {
  Plain,   // bytes read with getPropertyData
  List,    // 4-byte ids, read as far as the buffer holds
  String,  // a string reference (8 bytes), read with getStringPropertyData
  Number,  // a number object (8 bytes); plain reads give the held unsigned 32-bit value
};

struct PropertyValue {
  OSStatus status = kAudioHardwareNoError;  // '!obj' or 'who?' when there is no such value
  ValueKind kind = ValueKind::Plain;
  std::string bytes;
  StringReference text;
  bool settable = false;

  // Same value as far as listeners care (settability is not part of the value).
  bool sameValue(const PropertyValue& other) const {
    return status == other.status && kind == other.kind && bytes == other.bytes && text == other.text;
  }
};

const nlohmann::json* findDevice(const nlohmann::json& world, AudioObjectID id);
const nlohmann::json* findProcess(const nlohmann::json& world, AudioObjectID id);
bool objectExists(const nlohmann::json& world, AudioObjectID id);

// The property's value in world.
PropertyValue readProperty(const nlohmann::json& world, AudioObjectID object, const AudioObjectPropertyAddress& address);

// Writes a plain value of size bytes; world changes only when the answer is 0.
OSStatus writePlainProperty(nlohmann::json& world, AudioObjectID object, const AudioObjectPropertyAddress& address,
                            std::uint32_t size, const void* data);

// Writes a number object holding value ('orvf'); world changes only when the answer is 0.
OSStatus writeNumberProperty(nlohmann::json& world, AudioObjectID object, const AudioObjectPropertyAddress& address,
                             std::uint32_t value);

}  // namespace orvo::platform::sim
