/*
 * Stands in for the audio hardware in route tests. A FakeRouteDevices holds the devices and the
 * two defaults, and its physicalOutput, builtIn, activation and restore methods wrap its
 * operations in the access structs that the code under test takes. Each operation first records
 * its text, which may throw a configured failure, then acts, then calls afterOperation. A test can
 * therefore inject a fault at one exact step and change the state between steps. Pending late
 * writes wait in landing_ until readDefault applies them, and laptopDevices with the k constants
 * give the usual starting machine.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_types.h"
#include "route/device_selection.h"
#include "route/error_domains.h"
#include "route/route_activation.h"
#include "route/route_restore.h"

// An in-memory set of devices behind the function values of device selection, activation and
// restore. Every operation is written to `log` in order ("readDefault dIn ", "writeDefault dOut 4",
// "findDevice usb", "readUID 4", "supportsStreams 4 outp", "listDevices", "readProperty 4 tran",
// "findFallback dOut"); an operation whose text is a key of `failures` raises ("ORVOAudio", that
// code) instead.
namespace orvo::route::test {

using platform::fourCharCode;

// Takes the most significant byte first; char() keeps the low 8 bits of each shifted value.
inline std::string codeText(std::uint32_t code) {
  return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// By default a device is a live USB device with no streams in either direction; alive is the raw
// value that readProperty returns.
struct FakeDevice {
  AudioObjectID id = 0;
  std::string uid;
  std::uint32_t transport = fourCharCode("usb ");
  std::uint32_t alive = 1;
  bool inputStreams = false;
  bool outputStreams = false;
};

class FakeRouteDevices {
 public:
  std::vector<FakeDevice> devices;
  AudioObjectID defaultInput = 0;
  AudioObjectID defaultOutput = 0;
  std::vector<std::string> log;
  // Keyed by an operation's exact text, e.g. "readUID 4"; the value is the status of the
  // audioError that record throws when it meets that text.
  std::map<std::string, std::int64_t> failures;
  // Writes with these texts are accepted but leave the default as it was.
  std::vector<std::string> ignoredWrites;
  // Writes with these texts are accepted and take effect only after that many further reads of their
  // default: a platform that applies writes late.
  std::map<std::string, int> lateWrites;
  // Runs after each operation that did not fail, with its text: another program acting meanwhile.
  std::function<void(const std::string&)> afterOperation;
  // Answers findFallback; by default the first qualifying built-in device of these devices.
  std::function<std::optional<AudioObjectID>(AudioObjectPropertySelector)> fallback;

  // Any selector other than the default-input one addresses defaultOutput, not only the
  // default-output selector.
  AudioObjectID& defaultFor(AudioObjectPropertySelector selector) {
    return selector == platform::kAudioHardwarePropertyDefaultInputDevice ? defaultInput : defaultOutput;
  }

  AudioObjectID readDefault(AudioObjectPropertySelector selector) {
    const std::string op = "readDefault " + codeText(selector);
    record(op);
    // A pending late write counts down on each read of its default and lands when its count is
    // already zero. With a lateWrites value of 2, the first two reads return the old device and
    // the third returns the new one. A read that record fails never reaches this point, so it does
    // not count.
    if (auto late = landing_.find(selector); late != landing_.end() && late->second.readsLeft-- == 0) {
      defaultFor(selector) = late->second.device;
      landing_.erase(late);
    }
    const AudioObjectID value = defaultFor(selector);
    after(op);
    return value;
  }

  void writeDefault(AudioObjectPropertySelector selector, AudioObjectID device) {
    const std::string op = "writeDefault " + codeText(selector) + " " + std::to_string(device);
    record(op);
    // lateWrites is checked before ignoredWrites, so a text listed in both is delayed rather than
    // dropped. A second late write to the same default replaces the one still pending.
    if (auto late = lateWrites.find(op); late != lateWrites.end()) {
      landing_[selector] = {device, late->second};
    } else if (std::find(ignoredWrites.begin(), ignoredWrites.end(), op) == ignoredWrites.end()) {
      defaultFor(selector) = device;
    }
    after(op);
  }

  std::optional<AudioObjectID> findDevice(const std::string& uid) {
    const std::string op = "findDevice " + uid;
    record(op);
    std::optional<AudioObjectID> found;
    // If uids repeat, the first matching device wins; no match gives nullopt.
    for (const FakeDevice& d : devices) {
      if (d.uid == uid) {
        found = d.id;
        break;
      }
    }
    after(op);
    return found;
  }

  std::string readUID(AudioObjectID id) {
    const std::string op = "readUID " + std::to_string(id);
    record(op);
    const FakeDevice* d = device(id);
    after(op);
    // An unknown id reads as the empty uid instead of failing.
    return d ? d->uid : "";
  }

  bool supportsStreams(AudioObjectID id, AudioObjectPropertyScope scope) {
    const std::string op = "supportsStreams " + std::to_string(id) + " " + codeText(scope);
    record(op);
    const FakeDevice* d = device(id);
    after(op);
    if (!d) return false;
    // Any scope other than input is answered from outputStreams.
    return scope == platform::kAudioObjectPropertyScopeInput ? d->inputStreams : d->outputStreams;
  }

  std::vector<AudioObjectID> listDevices() {
    record("listDevices");
    std::vector<AudioObjectID> ids;
    for (const FakeDevice& d : devices) ids.push_back(d.id);
    after("listDevices");
    return ids;
  }

  std::uint32_t readProperty(AudioObjectID id, AudioObjectPropertySelector selector) {
    const std::string op = "readProperty " + std::to_string(id) + " " + codeText(selector);
    record(op);
    const FakeDevice* d = device(id);
    after(op);
    // Only the transport type and alive selectors are answered. An unknown device or any other
    // selector throws an audio error, and afterOperation has already run by then.
    if (!d) throw audioError(platform::kAudioHardwareBadObjectError);
    if (selector == platform::kAudioDevicePropertyTransportType) return d->transport;
    if (selector == platform::kAudioDevicePropertyDeviceIsAlive) return d->alive;
    throw audioError(platform::kAudioHardwareUnknownPropertyError);
  }

  std::optional<AudioObjectID> findFallback(AudioObjectPropertySelector selector) {
    const std::string op = "findFallback " + codeText(selector);
    record(op);
    // The default answer goes through builtIn(), so its listDevices, readProperty and
    // supportsStreams calls are logged after this findFallback entry. Those calls can also be
    // failed through failures.
    const auto found = fallback ? fallback(selector) : builtInDevice(selector, false, builtIn());
    after(op);
    return found;
  }

  // Each lambda captures this, so the returned structs must not outlive this fake or be used after
  // it moves.
  PhysicalOutputAccess physicalOutput() {
    return {.findDevice = [this](const std::string& uid) { return findDevice(uid); },
            .supportsStreams = [this](AudioObjectID id, AudioObjectPropertyScope scope) {
              return supportsStreams(id, scope);
            }};
  }

  BuiltInAccess builtIn() {
    return {.listDevices = [this] { return listDevices(); },
            .readProperty = [this](AudioObjectID id, AudioObjectPropertySelector s) { return readProperty(id, s); },
            .supportsStreams = [this](AudioObjectID id, AudioObjectPropertyScope scope) {
              return supportsStreams(id, scope);
            }};
  }

  ActivationAccess activation() {
    return {.readDefault = [this](AudioObjectPropertySelector s) { return readDefault(s); },
            .writeDefault = [this](AudioObjectPropertySelector s, AudioObjectID id) { writeDefault(s, id); },
            .findDevice = [this](const std::string& uid) { return findDevice(uid); },
            .readUID = [this](AudioObjectID id) { return readUID(id); },
            .supportsStreams = [this](AudioObjectID id, AudioObjectPropertyScope scope) {
              return supportsStreams(id, scope);
            }};
  }

  RestoreAccess restore() {
    return {.readDefault = [this](AudioObjectPropertySelector s) { return readDefault(s); },
            .writeDefault = [this](AudioObjectPropertySelector s, AudioObjectID id) { writeDefault(s, id); },
            .findDevice = [this](const std::string& uid) { return findDevice(uid); },
            .readUID = [this](AudioObjectID id) { return readUID(id); },
            .findFallback = [this](AudioObjectPropertySelector s) { return findFallback(s); }};
  }

  // Only the writes of the log.
  std::vector<std::string> writes() const {
    std::vector<std::string> found;
    for (const std::string& op : log) {
      // rfind from position 0 is a prefix test.
      if (op.rfind("writeDefault", 0) == 0) found.push_back(op);
    }
    return found;
  }

 private:
  // A delayed write: the device it will set and how many reads must still pass before it does.
  struct Landing {
    AudioObjectID device;
    int readsLeft;
  };
  std::map<AudioObjectPropertySelector, Landing> landing_;

  const FakeDevice* device(AudioObjectID id) const {
    for (const FakeDevice& d : devices) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }
  // Logs before checking failures, so a failed operation still appears in log. It throws before
  // the operation acts or calls afterOperation.
  void record(const std::string& op) {
    log.push_back(op);
    if (const auto failure = failures.find(op); failure != failures.end()) throw audioError(failure->second);
  }
  void after(const std::string& op) {
    if (afterOperation) afterOperation(op);
  }
};

// The machine most tests start from: both virtual devices, a built-in microphone and speakers, a USB
// headset with both directions, a USB microphone.
inline constexpr AudioObjectID kMicrophone = 2;
inline constexpr AudioObjectID kSpeaker = 3;
inline constexpr AudioObjectID kBuiltInMicrophone = 4;
inline constexpr AudioObjectID kBuiltInSpeakers = 5;
inline constexpr AudioObjectID kHeadset = 6;
inline constexpr AudioObjectID kUSBMicrophone = 7;

// The headset and the USB microphone keep FakeDevice's default transport, and every device reads
// as alive. Ids follow the k constants above.
inline std::vector<FakeDevice> laptopDevices() {
  const std::uint32_t builtIn = fourCharCode("bltn");
  const std::uint32_t virtualTransport = fourCharCode("virt");
  return {
      {.id = kMicrophone, .uid = "ORVO Microphone_UID", .transport = virtualTransport, .inputStreams = true},
      {.id = kSpeaker, .uid = "ORVO Speaker_UID", .transport = virtualTransport, .outputStreams = true},
      {.id = kBuiltInMicrophone, .uid = "BuiltInMicrophone", .transport = builtIn, .inputStreams = true},
      {.id = kBuiltInSpeakers, .uid = "BuiltInSpeakers", .transport = builtIn, .outputStreams = true},
      {.id = kHeadset, .uid = "Headset", .inputStreams = true, .outputStreams = true},
      {.id = kUSBMicrophone, .uid = "USBMicrophone", .inputStreams = true},
  };
}

}  // namespace orvo::route::test
