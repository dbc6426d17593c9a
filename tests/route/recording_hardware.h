/*
 * Stands in for the platform AudioHardware with three maps keyed by object and full property
 * address: 4-byte values, strings and id lists, filled by the set helpers. Size, read and write
 * calls pass through enter, which logs the call, runs beforeCall and may answer with a preset
 * status instead. Reads then look in the id lists before the 4-byte values, and a write can only
 * change a value already seeded. Tests install it with setAudioHardware, remove it with
 * setAudioHardware(nullptr), and check calls and value afterwards.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/audio_hardware.h"

// An in-memory audio hardware for logic that calls the hardware layer itself: 4-byte values and
// string references keyed by object and address, per-address statuses, and a log of every call in
// order ("has 5 orvf glob", "read 5 volm inpt", "write 5 volm inpt 3f800000", "size 1 dev#").
// Unknown addresses answer 'who?' like the real layer.
namespace orvo::route::test {

using namespace orvo::platform;

class RecordingHardware : public AudioHardware {
 public:
  // Each entry is the operation, the object id and the selector and scope codes; writes add size
  // and bits, and the refused methods log only their name.
  std::vector<std::string> calls;
  // Keys are matched without the write detail, so one entry fails every write to that address
  // whatever its size or value.
  std::map<std::string, OSStatus> statuses;  // "write 5 volm outp" etc. → status returned instead
  // Runs before each call is answered, with its log entry: another program changing the hardware
  // meanwhile.
  std::function<void(const std::string&)> beforeCall;

  void setValue(AudioObjectID object, AudioObjectPropertyAddress where, std::uint32_t value) {
    values_[key(object, where)] = value;
  }
  // Stores the float's bit pattern, so 1.0f is held as 0x3f800000 and a 4-byte read gives the
  // float back.
  void setFloat(AudioObjectID object, AudioObjectPropertyAddress where, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    setValue(object, where, bits);
  }
  void setString(AudioObjectID object, AudioObjectPropertyAddress where, std::string value) {
    strings_[key(object, where)] = std::move(value);
  }
  void setIds(AudioObjectID object, AudioObjectPropertyAddress where, std::vector<AudioObjectID> ids) {
    lists_[key(object, where)] = std::move(ids);
  }
  std::optional<std::uint32_t> value(AudioObjectID object, AudioObjectPropertyAddress where) const {
    const auto it = values_.find(key(object, where));
    return it == values_.end() ? std::nullopt : std::optional(it->second);
  }

  OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& where,
                               std::uint32_t* size) override {
    if (const auto status = enter("size", object, where)) return *status;
    const auto list = lists_.find(key(object, where));
    if (list == lists_.end()) return kAudioHardwareUnknownPropertyError;
    *size = static_cast<std::uint32_t>(list->second.size() * 4);
    return 0;
  }
  OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& where, std::uint32_t* size,
                           void* data) override {
    if (const auto status = enter("read", object, where)) return *status;
    if (const auto list = lists_.find(key(object, where)); list != lists_.end()) {
      *size = std::min<std::uint32_t>(*size, static_cast<std::uint32_t>(list->second.size() * 4));
      if (*size) std::memcpy(data, list->second.data(), *size);
      return 0;
    }
    const auto found = values_.find(key(object, where));
    if (found == values_.end()) return kAudioHardwareUnknownPropertyError;
    // A 4-byte value accepts only a read of exactly 4 bytes.
    if (*size != 4) return kAudioHardwareBadPropertySizeError;
    std::memcpy(data, &found->second, 4);
    return 0;
  }
  OSStatus getStringPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& where,
                                 StringReference* value) override {
    if (const auto status = enter("read", object, where)) return *status;
    const auto found = strings_.find(key(object, where));
    if (found == strings_.end()) return kAudioHardwareUnknownPropertyError;
    *value = found->second;
    return 0;
  }
  OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& where, std::uint32_t size,
                           const void* data) override {
    // Bits stay zero unless size is 4, so a write of 1.0f to object 5 logs as "write 5 volm inpt
    // 4:3f800000" and an 8-byte write logs "8:00000000".
    std::uint32_t bits = 0;
    if (size == 4) std::memcpy(&bits, data, 4);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", bits);
    if (const auto status = enter("write", object, where, " " + std::to_string(size) + ":" + hex)) return *status;
    const auto found = values_.find(key(object, where));
    // The write is logged before this check, and an unknown address is reported before a bad size.
    if (found == values_.end()) return kAudioHardwareUnknownPropertyError;
    if (size != 4) return kAudioHardwareBadPropertySizeError;
    found->second = bits;
    return 0;
  }
  // Logs the query but skips statuses and beforeCall; it is true if any of the three maps holds
  // the address.
  bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& where) override {
    calls.push_back(text("has", object, where));
    const Key k = key(object, where);
    return values_.count(k) || strings_.count(k) || lists_.count(k);
  }

  // Not used by the route switching logic.
  OSStatus setNumberPropertyData(AudioObjectID, const AudioObjectPropertyAddress&, std::uint32_t) override {
    return unused("setNumber");
  }
  OSStatus isPropertySettable(AudioObjectID, const AudioObjectPropertyAddress&, bool*) override {
    return unused("settable");
  }
  OSStatus useOwnNotificationThread() override { return unused("notificationThread"); }
  OSStatus addPropertyListenerBlock(AudioObjectID, const AudioObjectPropertyAddress&, SerialQueue&,
                                    std::function<void()>, ListenerBlock*) override {
    return unused("listen");
  }
  OSStatus removePropertyListenerBlock(AudioObjectID, const AudioObjectPropertyAddress&, SerialQueue&,
                                       const ListenerBlock&) override {
    return unused("unlisten");
  }
  OSStatus createIOProcID(AudioObjectID, AudioDeviceIOProc, void*, AudioDeviceIOProcID*) override {
    return unused("createIOProc");
  }
  OSStatus deviceStart(AudioObjectID, AudioDeviceIOProcID) override { return unused("start"); }
  OSStatus deviceStop(AudioObjectID, AudioDeviceIOProcID) override { return unused("stop"); }
  OSStatus destroyIOProcID(AudioObjectID, AudioDeviceIOProcID) override { return unused("destroyIOProc"); }

 private:
  using Key = std::tuple<AudioObjectID, std::uint32_t, std::uint32_t, std::uint32_t>;
  // Keys include the element, which the log text omits, so addresses that differ only in element
  // are stored apart but share log entries and statuses keys.
  std::map<Key, std::uint32_t> values_;
  std::map<Key, std::string> strings_;
  std::map<Key, std::vector<AudioObjectID>> lists_;

  static Key key(AudioObjectID object, const AudioObjectPropertyAddress& where) {
    return {object, where.mSelector, where.mScope, where.mElement};
  }
  // Spells a four-character code most significant byte first.
  static std::string code(std::uint32_t c) { return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)}; }
  static std::string text(const char* operation, AudioObjectID object, const AudioObjectPropertyAddress& where) {
    return std::string(operation) + " " + std::to_string(object) + " " + code(where.mSelector) + " " +
           code(where.mScope);
  }
  std::optional<OSStatus> enter(const char* operation, AudioObjectID object, const AudioObjectPropertyAddress& where,
                                const std::string& detail = "") {
    const std::string entry = text(operation, object, where);
    calls.push_back(entry + detail);
    // beforeCall runs after logging and before the status lookup, so it can alter the maps or
    // statuses that this very call then sees.
    if (beforeCall) beforeCall(entry + detail);
    const auto status = statuses.find(entry);
    if (status == statuses.end()) return std::nullopt;
    return status->second;
  }
  // Logs the bare operation name and refuses with the illegal-operation error.
  OSStatus unused(const char* operation) {
    calls.push_back(operation);
    return kAudioHardwareIllegalOperationError;
  }
};

}  // namespace orvo::route::test
