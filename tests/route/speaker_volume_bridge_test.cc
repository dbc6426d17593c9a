/*
 * Tests SpeakerVolumeBridge against FakeAudio, an in-memory audio system that the bridge reaches
 * only through the SpeakerVolumeAccess table it is created with. FakeAudio records every write the
 * bridge makes and holds change notifications in a pending queue until a test calls deliver. Each
 * test therefore changes one side, delivers, and then checks the recorded writes, the active
 * listeners and bridge->report(). Late devices, controls that snap or ignore writes, and timers
 * held back until passTime let tests fix the exact order of echoes and retries. The last test runs
 * the bridge on a real worker thread through TestQueue while another thread keeps changing values.
 */
#include "route/lease/speaker_volume_bridge.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/error_record.h"
#include "platform/json_serialization.h"
#include "platform/serial_queue.h"
#include "route/error_domains.h"
#include "route/process_values.h"

namespace orvo::route {
namespace {

using platform::AudioObjectPropertyScope;
using platform::ErrorRecord;
using platform::kAudioDevicePropertyMute;
using platform::kAudioDevicePropertyVolumeScalar;
using platform::kAudioHardwarePropertyDefaultOutputDevice;
using platform::kAudioHardwarePropertyDevices;
using platform::kAudioObjectPropertyScopeGlobal;
using platform::kAudioObjectPropertyScopeOutput;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every forwarding-mask write uses this selector. FakeAudio::write records it and returns before
// any control lookup, so a mask write never changes a control or fires a listener.
constexpr AudioObjectPropertySelector kForwardedSelector = volumeForwardedSelector;
// FakeAudio::write throws this status when a control exists but is marked not settable. The write
// has already been recorded in `writes` by then.
constexpr platform::OSStatus kNotSettable = platform::kAudioHardwareIllegalOperationError;

// The device ids the fake starts with: the virtual microphone and speaker, then two physical
// outputs. Expected writes and listeners are written against these ids.
constexpr AudioObjectID kMicrophone = 10;
constexpr AudioObjectID kSpeaker = 11;
constexpr AudioObjectID kBuiltIn = 20;
constexpr AudioObjectID kHeadset = 21;

// One volume or mute control of a fake device. A mute control stores 0 or 1 in value, and readMute
// truncates it to an integer. With settable false, writable reports false and a write throws
// kNotSettable.
struct Control {
  float value = 0;
  bool settable = true;
  float step = 0;  // a hardware control that snaps to steps of this size; 0: none
};

// A device as the fake lists it. output and forwarding answer supportsOutput and
// supportsForwarding, and the two maps hold one control per element. Element 0 is the main
// element; the headset has no element 0, only separate channels 1 and 2.
struct FakeDevice {
  AudioObjectID id = 0;
  std::string uid;
  std::string name;
  bool output = true;
  bool forwarding = false;
  std::map<AudioObjectPropertyElement, Control> volume;
  std::map<AudioObjectPropertyElement, Control> mute;
};

// One write the bridge made: a volume, a mute or a forwarding mask.
struct Write {
  AudioObjectID device;
  AudioObjectPropertySelector selector;
  AudioObjectPropertyElement element;
  float value;
  // Defaulted equality lets ElementsAre and EXPECT_EQ compare writes field by field, with floats
  // compared exactly. The stream operator makes a failing expectation print each write readably.
  friend bool operator==(const Write&, const Write&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Write& w) {
    return out << "{" << w.device << ", " << w.selector << ", " << w.element << ", " << w.value << "}";
  }
};

// One listener registered through observe, held by shared_ptr. The remover handed to the bridge
// only clears active and never erases the entry, so callbackOf can still return the callback of a
// removed registration and a test can replay a late delivery.
struct Registration {
  AudioObjectID object;
  AudioObjectPropertyAddress address;
  std::function<void()> callback;
  bool active = true;
};

// The comparable part of an active registration as listened() returns it: object, selector, scope
// and element, without the callback.
struct Listened {
  AudioObjectID object;
  AudioObjectPropertySelector selector;
  AudioObjectPropertyScope scope;
  AudioObjectPropertyElement element;
  friend bool operator==(const Listened&, const Listened&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Listened& l) {
    return out << "{" << l.object << ", " << l.selector << ", " << l.scope << ", " << l.element << "}";
  }
};

// An in-memory audio system behind a SpeakerVolumeAccess table. Like the real one, a listener fires
// only when a value actually changes, whoever changed it; notifications wait in `pending` until the
// test delivers them (or go straight to a queue when one is given), as callbacks wait on
// volumeQueue. Every write the bridge makes is recorded.
class FakeAudio {
 public:
  // Four starting devices. The microphone has no output and no controls. The virtual speaker is
  // the only one with forwarding and holds 0.5 on element 0. The built-in speakers hold 0.6 on
  // element 0. The headset has channels 1 and 2 at 0.8 and 0.4. Every mute starts at 0.
  FakeAudio() {
    devices = {
        {kMicrophone, microphoneUID, "ORVO Microphone", false, false, {}, {}},
        {kSpeaker, speakerUID, "ORVO Speaker", true, true, {{0, {0.5f}}}, {{0, {0}}}},
        {kBuiltIn, "BuiltInSpeakerDevice", "MacBook Pro Speakers", true, false, {{0, {0.6f}}}, {{0, {0}}}},
        {kHeadset, "USB-Headset", "Speakers", true, false, {{1, {0.8f}}, {2, {0.4f}}}, {{1, {0}}, {2, {0}}}},
    };
  }

  // Public so tests can add, edit or remove devices directly. Such edits fire no listener, unlike
  // change, unplug and renumber, which is how tests set values the bridge must discover by
  // reading.
  std::vector<FakeDevice> devices;
  // Returned by defaultOutput. setDefaultOutput changes it and notifies; assigning it directly
  // notifies nobody.
  AudioObjectID defaultOutputDevice = kSpeaker;
  // Each recorded write in order, mask writes included. A write to an unsettable control is
  // recorded even though it then throws, because the record is made before that check.
  std::vector<Write> writes;
  // A write to a listed (device, selector) pair throws the mapped status before anything is
  // recorded.
  std::map<std::pair<AudioObjectID, AudioObjectPropertySelector>, platform::OSStatus> failingWrites;
  // When one of these is set, the device list, observe or defaultOutput throws audioError with
  // that status.
  std::optional<platform::OSStatus> failingDeviceList;
  std::optional<platform::OSStatus> failingObserve;
  std::optional<platform::OSStatus> failingDefaultOutput;
  // Called before each volume read; lets a test change a value between two reads of the bridge.
  std::function<void(AudioObjectID, AudioObjectPropertyElement)> beforeVolumeRead;
  platform::SerialQueue* queue = nullptr;  // when set, callbacks go to this queue
  // Devices that apply the bridge's writes only when the test lands them (land()), as a slow device
  // does; and controls that accept writes and never apply them.
  std::set<AudioObjectID> lateDevices;
  std::set<std::pair<AudioObjectID, AudioObjectPropertySelector>> ignoredWrites;

  // Returns a reference for direct edits and throws out_of_range for an unknown id. It takes no
  // lock, unlike the accessors handed to the bridge.
  FakeDevice& device(AudioObjectID id) {
    for (auto& d : devices) {
      if (d.id == id) return d;
    }
    throw std::out_of_range("no device " + std::to_string(id));
  }

  // Builds the table the bridge is created with. Every entry captures this, so the FakeAudio must
  // outlive the bridge and any callback still queued. Reads run under the mutex through locked.
  // Writes go through write, which releases the mutex before notify, because notify locks it again
  // for pending_.
  SpeakerVolumeAccess access() {
    return {
        .devices =
            [this] {
              // Lists every device, the virtual ones and input-only ones included. The selection
              // tests expect the bridge itself to skip those.
              std::lock_guard lock(mutex_);
              if (failingDeviceList) throw audioError(*failingDeviceList);
              std::vector<DeviceEntry> entries;
              for (const auto& d : devices) entries.push_back({d.id, d.uid, d.name});
              return entries;
            },
        .supportsOutput = [this](AudioObjectID id) { return locked([&] { return find(id) && find(id)->output; }); },
        .supportsForwarding = [this](AudioObjectID id) { return locked([&] { return find(id) && find(id)->forwarding; }); },
        .writable =
            [this](AudioObjectID id, AudioObjectPropertySelector selector, AudioObjectPropertyElement element) {
              // False both for a missing control and for one marked unsettable. ChannelTest uses
              // the latter to make an element unusable.
              return locked([&] {
                const Control* c = control(id, selector, element);
                return c && c->settable;
              });
            },
        .readVolume =
            [this](AudioObjectID id, AudioObjectPropertyElement element) -> std::optional<float> {
              // The hook runs before the mutex is taken, so it may itself call change or other
              // locking members without blocking on the mutex.
              if (beforeVolumeRead) beforeVolumeRead(id, element);
              return locked([&]() -> std::optional<float> {
                const Control* c = control(id, kAudioDevicePropertyVolumeScalar, element);
                // A missing control reads as nullopt.
                // APropertyWithASideThatCannotBeReadIsLeftAlone relies on this by clearing the
                // speaker's mute map.
                if (!c) return std::nullopt;
                return c->value;
              });
            },
        .readMute =
            [this](AudioObjectID id, AudioObjectPropertyElement element) -> std::optional<std::uint32_t> {
              return locked([&]() -> std::optional<std::uint32_t> {
                const Control* c = control(id, kAudioDevicePropertyMute, element);
                if (!c) return std::nullopt;
                // Mute is stored as a float and truncated here; the tests store only 0 and 1.
                return static_cast<std::uint32_t>(c->value);
              });
            },
        .writeVolume = [this](AudioObjectID id, AudioObjectPropertyElement element,
                              float value) { write(id, kAudioDevicePropertyVolumeScalar, element, value); },
        .writeMute = [this](AudioObjectID id, AudioObjectPropertyElement element,
                            std::uint32_t value) { write(id, kAudioDevicePropertyMute, element, static_cast<float>(value)); },
        .forward = [this](AudioObjectID id,
                          std::uint32_t mask) { write(id, kForwardedSelector, 0, static_cast<float>(mask)); },
        .defaultOutput =
            [this] {
              return locked([&] {
                if (failingDefaultOutput) throw audioError(*failingDefaultOutput);
                return defaultOutputDevice;
              });
            },
        .observe =
            [this](AudioObjectID object, const AudioObjectPropertyAddress& where, std::function<void()> callback) {
              // The failure status is checked first, then the object. The system object and any
              // listed device are accepted; any other id throws the bad-object status, so a
              // listener cannot be placed on an unplugged device.
              std::lock_guard lock(mutex_);
              if (failingObserve) throw audioError(*failingObserve);
              if (object != platform::kAudioObjectSystemObject && !find(object)) {
                throw audioError(platform::kAudioHardwareBadObjectError);
              }
              // The registration is stored for good. Its index in registrations_ is its
              // registration order, which callbackOf uses.
              auto registration = std::make_shared<Registration>(Registration{object, where, std::move(callback)});
              registrations_.push_back(registration);
              // The remover only clears active under the lock. The tests that expect listened() to
              // be empty after stop, failure or release depend on the bridge running it.
              return ListenerRemover([this, registration] {
                std::lock_guard lock(mutex_);
                registration->active = false;
              });
            },
        .later =
            [this](std::chrono::milliseconds delay, std::function<void()> callback) {
              // Without a delay, the callback queues behind the notifications already waiting.
              if (delay.count() == 0) return notify({std::move(callback)});
              // A delayed callback waits in timers_ until the test calls passTime, whatever the
              // delay. laterDelays keeps each delay so a test can check how long the bridge asked
              // to wait.
              std::lock_guard lock(mutex_);
              laterDelays.push_back(delay);
              timers_.push_back(std::move(callback));
            },
    };
  }

  // The delays asked of `later`, in order.
  std::vector<std::chrono::milliseconds> laterDelays;

  // Applies the oldest write that a late device has not applied yet; false when none is waiting.
  bool land() {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mutex_);
      // Late writes land oldest first, one per call.
      if (inFlight_.empty()) return false;
      const Write w = inFlight_.front();
      inFlight_.pop_front();
      // A write to a device unplugged meanwhile is dropped. set returns listeners only when the
      // landed value differs from what the control holds, and they are notified after the lock is
      // released.
      if (find(w.device)) callbacks = set(w.device, w.selector, w.element, w.value);
    }
    notify(std::move(callbacks));
    return true;
  }
  void landAll() {
    while (land()) deliver();
  }
  // Time passes beyond the bridge's wait for its writes: what it asked to run later runs.
  void passTime() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      // Every due timer is taken at once. A callback that asks for another delay adds to an empty
      // timers_ and waits for the next passTime rather than running in this one.
      due.swap(timers_);
    }
    notify(std::move(due));
    deliver();
  }

  // A change made by someone else (another process, the user).
  void change(AudioObjectID id, AudioObjectPropertySelector selector, AudioObjectPropertyElement element, float value) {
    // Goes through set, so an equal value fires nothing. None of write's rules apply: no failure,
    // settable, step, late or ignore rule, and nothing is recorded in writes.
    notify(locked([&] { return set(id, selector, element, value); }));
  }
  void setDefaultOutput(AudioObjectID id) {
    // The default-output listeners fire even when id equals the current default, since no
    // comparison is made. ADefaultOutputChangeBetweenSidesInStepWritesNothing relies on that.
    notify(locked([&] {
      defaultOutputDevice = id;
      return matching(platform::kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0});
    }));
  }
  void unplug(AudioObjectID id) {
    notify(locked([&] {
      // Removes the device and fires the device-list listeners only. Listeners registered on the
      // removed device stay active and never fire again.
      std::erase_if(devices, [&](const FakeDevice& d) { return d.id == id; });
      return matching(platform::kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0});
    }));
  }

  // The device is unplugged and comes back at once under another id, as after a driver reload.
  void renumber(AudioObjectID id, AudioObjectID newId) {
    notify(locked([&] {
      // Expects id to be listed. The device keeps its controls; registrations under the old id
      // stay active but no longer match it.
      find(id)->id = newId;
      return matching(platform::kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0});
    }));
  }
  // A device-list notification without a change this fake keeps track of.
  void touchDeviceList() {
    notify(locked([&] {
      return matching(platform::kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0});
    }));
  }

  // Runs the waiting callbacks, and those they cause, until none is left. Returns how many ran;
  // a bridge that echoes its own writes back and forth would never get here.
  int deliver() {
    int delivered = 0;
    while (true) {
      std::function<void()> next;
      {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return delivered;
        next = std::move(pending_.front());
        pending_.pop_front();
      }
      // Each callback runs outside the lock. A callback that writes can queue more notifications,
      // and this same loop then runs them.
      next();
      // The cap turns an endless echo between the two sides into a thrown failure rather than a
      // hang.
      if (++delivered > 1000) throw std::runtime_error("listeners keep firing: the two sides echo each other");
    }
  }

  // Runs only the first waiting callback.
  void deliverOne() {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      // ASSERT in a void helper returns from this helper only; the calling test keeps running
      // after the failure is recorded.
      ASSERT_FALSE(pending_.empty());
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    next();
  }

  // The registered listeners (removed ones left out), in registration order.
  std::vector<Listened> listened() {
    // Removed registrations are skipped, so after a stop the expected list is empty.
    std::lock_guard lock(mutex_);
    std::vector<Listened> result;
    for (const auto& r : registrations_) {
      if (r->active) result.push_back({r->object, r->address.mSelector, r->address.mScope, r->address.mElement});
    }
    return result;
  }
  // The callback of the n-th registration ever made, removed or not: what a late delivery would run.
  std::function<void()> callbackOf(size_t n) {
    std::lock_guard lock(mutex_);
    // at throws out_of_range for an index that has not been registered yet.
    return registrations_.at(n)->callback;
  }
  std::vector<Write> writesTo(AudioObjectID id) {
    std::lock_guard lock(mutex_);
    std::vector<Write> result;
    for (const auto& w : writes) {
      if (w.device == id) result.push_back(w);
    }
    return result;
  }
  size_t writeCount() {
    std::lock_guard lock(mutex_);
    return writes.size();
  }
  float value(AudioObjectID id, AudioObjectPropertySelector selector, AudioObjectPropertyElement element) {
    // Requires the control to exist. A mute reads back as 0 or 1.
    return locked([&] { return control(id, selector, element)->value; });
  }

 private:
  template <typename F>
  auto locked(F f) -> decltype(f()) {
    // Runs f under the mutex and returns its result. Callers take the returned callbacks and
    // notify them after the lock is gone.
    std::lock_guard lock(mutex_);
    return f();
  }

  // Linear search. Returns null for an id that is unplugged or has been renumbered away.
  FakeDevice* find(AudioObjectID id) {
    for (auto& d : devices) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }
  Control* control(AudioObjectID id, AudioObjectPropertySelector selector, AudioObjectPropertyElement element) {
    FakeDevice* d = find(id);
    if (!d) return nullptr;
    // Any selector other than mute goes to the volume map. write returns for the mask selector
    // before it gets here.
    auto& controls = selector == kAudioDevicePropertyMute ? d->mute : d->volume;
    const auto it = controls.find(element);
    return it == controls.end() ? nullptr : &it->second;
  }

  std::vector<std::function<void()>> matching(AudioObjectID object, const AudioObjectPropertyAddress& where) {
    std::vector<std::function<void()>> callbacks;
    for (const auto& r : registrations_) {
      // The whole address must match: selector, scope and element. A listener on headset channel 1
      // therefore does not fire for a change of channel 2.
      if (r->active && r->object == object && r->address == where) callbacks.push_back(r->callback);
    }
    return callbacks;
  }

  // Sets a control; returns the callbacks to run when the value changed.
  std::vector<std::function<void()>> set(AudioObjectID id, AudioObjectPropertySelector selector,
                                         AudioObjectPropertyElement element, float value) {
    Control* c = control(id, selector, element);
    // An unknown control throws the unknown-property status.
    if (!c) throw audioError(platform::kAudioHardwareUnknownPropertyError);
    // Equal values return no callbacks. This is what ends an echo once both sides hold the same
    // float.
    if (c->value == value) return {};
    c->value = value;
    // Device listeners are matched in the output scope, the scope the selection registers them in.
    return matching(id, {selector, kAudioObjectPropertyScopeOutput, element});
  }

  void write(AudioObjectID id, AudioObjectPropertySelector selector, AudioObjectPropertyElement element, float value) {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mutex_);
      // The order matters. A configured failure throws before anything else, then a missing device
      // throws, and only then is the write recorded.
      const auto failing = failingWrites.find({id, selector});
      if (failing != failingWrites.end()) throw audioError(failing->second);
      if (!find(id)) throw audioError(platform::kAudioHardwareBadObjectError);
      // The value recorded is the one asked for, before any step rounding. That is why
      // AStepTheTargetSnapsToIsTheWriteLanding sees 0.33 and 0.36 in writes while the control
      // holds 0.3 and 0.4.
      writes.push_back({id, selector, element, value});
      if (selector == kForwardedSelector) return;
      const Control* c = control(id, selector, element);
      if (c && !c->settable) throw audioError(kNotSettable);
      // An ignored control accepts the write, which stays recorded, but the value never changes
      // and no listener fires.
      if (ignoredWrites.contains({id, selector})) return;
      // Example with step 0.1: 0.33 / 0.1 = 3.3, which rounds to 3 and gives 0.3; 0.36 gives 3.6,
      // which rounds to 4 and gives 0.4.
      if (c && c->step > 0) value = std::round(value / c->step) * c->step;
      if (lateDevices.contains(id)) {
        // The value is rounded before it is parked, so a late stepped device lands the snapped
        // value.
        inFlight_.push_back({id, selector, element, value});
        return;
      }
      callbacks = set(id, selector, element, value);
    }
    notify(std::move(callbacks));
  }

  void notify(std::vector<std::function<void()>> callbacks) {
    // With a queue, callbacks run on the queue's thread in this order. Otherwise they wait in
    // pending_ for deliver or deliverOne. The lock is taken per callback, so the caller must not
    // hold it.
    for (auto& callback : callbacks) {
      if (queue) {
        queue->async(std::move(callback));
      } else {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(callback));
      }
    }
  }

  std::mutex mutex_;
  // Never shrinks, so indexes stay stable for callbackOf.
  std::vector<std::shared_ptr<Registration>> registrations_;
  std::deque<std::function<void()>> pending_;
  // Writes a late device has accepted but not applied, already rounded, oldest first.
  std::deque<Write> inFlight_;
  // Callbacks given to later with a nonzero delay; passTime runs them.
  std::vector<std::function<void()>> timers_;
};

// Builders of expected Write records. Mute and mask values are floats because Write stores every
// value as one.
Write volumeWrite(AudioObjectID device, AudioObjectPropertyElement element, float value) {
  return {device, kAudioDevicePropertyVolumeScalar, element, value};
}
Write muteWrite(AudioObjectID device, AudioObjectPropertyElement element, float value) {
  return {device, kAudioDevicePropertyMute, element, value};
}
Write maskWrite(AudioObjectID device, float mask) { return {device, kForwardedSelector, 0, mask}; }

// The JSON that select and report are expected to return. volume goes through
// platform::floatNumber, as every expected volume in these tests does.
nlohmann::json report(bool supported, const std::string& targetUID, bool hardwareVolume, bool hardwareMute, float volume,
                      bool muted) {
  return {{"supported", supported},         {"targetUID", targetUID}, {"hardwareVolume", hardwareVolume},
          {"hardwareMute", hardwareMute},   {"volume", platform::floatNumber(volume)}, {"muted", muted}};
}

// Passes only when f throws an ErrorRecord equal to expected. No throw adds a failure, and an
// exception of another type is not caught here.
void expectError(const std::function<void()>& f, const ErrorRecord& expected) {
  try {
    f();
    ADD_FAILURE() << "no error raised";
  } catch (const ErrorRecord& e) {
    EXPECT_EQ(e, expected) << e.domain() << " " << e.code();
  }
}

class SpeakerVolumeBridgeTest : public ::testing::Test {
 protected:
  FakeAudio audio;
  std::shared_ptr<SpeakerVolumeBridge> bridge;

  // The bridge is made on first select, so a test can change devices and failure settings before
  // the bridge reads anything.
  void makeBridge() { bridge = SpeakerVolumeBridge::create(audio.access()); }
  nlohmann::json select(const std::string& name) {
    if (!bridge) makeBridge();
    return bridge->select(name);
  }
};

// Selection by name.

struct SelectionCase {
  const char* description;
  // Appended to the four starting devices before the bridge is made.
  std::vector<FakeDevice> extraDevices;
  std::string requested;
  std::optional<std::string> expectedUID;  // absent: ("ORVOVolume", 404)
};

class SelectionTest : public SpeakerVolumeBridgeTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionTest, ChoosesTheOnePhysicalOutputWithThatNameOrLabel) {
  for (const auto& d : GetParam().extraDevices) audio.devices.push_back(d);
  if (GetParam().expectedUID) {
    EXPECT_EQ(select(GetParam().requested)["targetUID"], *GetParam().expectedUID);
  } else {
    // A failed selection must come before any write or registration.
    expectError([&] { select(GetParam().requested); }, volumeError(404));
    EXPECT_THAT(audio.writes, IsEmpty());
    EXPECT_THAT(audio.listened(), IsEmpty());
  }
}

// Extra devices for single cases: an exact "Speakers (USB)" name, a second device named "Speakers"
// like the headset, an empty name, and an input-only device.
const std::vector<FakeDevice> kLabelled = {{30, "USB-Labelled", "Speakers (USB)", true, false, {}, {}}};
const std::vector<FakeDevice> kTwin = {{31, "USB-Twin", "Speakers", true, false, {}, {}}};
const std::vector<FakeDevice> kNameless = {{32, "Nameless", "", true, false, {}, {}}};
const std::vector<FakeDevice> kInputOnly = {{33, "Input-Only", "Line In", false, false, {}, {}}};

INSTANTIATE_TEST_SUITE_P(
    Names, SelectionTest,
    ::testing::Values(SelectionCase{"exact name", {}, "MacBook Pro Speakers", "BuiltInSpeakerDevice"},
                      SelectionCase{"label of a device's name", {}, "Speakers (USB)", "USB-Headset"},
                      SelectionCase{"exact name wins over the label rule", kLabelled, "Speakers (USB)", "USB-Labelled"},
                      SelectionCase{"name compared case-sensitively", {}, "speakers", std::nullopt},
                      SelectionCase{"label needs the space and parentheses", {}, "Speakers(USB)", std::nullopt},
                      SelectionCase{"the virtual speaker is never chosen", {}, "ORVO Speaker", std::nullopt},
                      SelectionCase{"the virtual microphone is never chosen", {}, "ORVO Microphone", std::nullopt},
                      SelectionCase{"a nameless device is never chosen", kNameless, " (x)", std::nullopt},
                      SelectionCase{"a device without output is never chosen", kInputOnly, "Line In", std::nullopt},
                      SelectionCase{"two devices with the name", kTwin, "Speakers", std::nullopt},
                      SelectionCase{"no device with the name", {}, "Headphones", std::nullopt}),
    [](const auto& info) {
      // Replaces every non-alphanumeric character of the description with an underscore, so "exact
      // name" becomes exact_name. The unsigned char cast keeps isalnum defined for negative char
      // values.
      std::string name = info.param.description;
      for (auto& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST_F(SpeakerVolumeBridgeTest, AFailedSelectionLeavesTheBridgeAsItWas) {
  select("MacBook Pro Speakers");
  const auto before = bridge->report();
  const auto listenersBefore = audio.listened();
  const size_t writesBefore = audio.writeCount();
  // The twin makes "Speakers" ambiguous, so this second selection fails after a first one
  // succeeded.
  audio.devices.push_back(kTwin.front());

  expectError([&] { select("Speakers"); }, volumeError(404));

  EXPECT_EQ(bridge->report(), before);
  EXPECT_EQ(audio.listened(), listenersBefore);
  EXPECT_EQ(audio.writeCount(), writesBefore);
}

TEST_F(SpeakerVolumeBridgeTest, SelectionFailsWithoutTheVirtualSpeaker) {
  audio.unplug(kSpeaker);
  expectError([&] { select("MacBook Pro Speakers"); }, volumeError(404));
  // Idle shape of the report: not supported, no target, and volume 1.0.
  EXPECT_EQ(bridge->report(), report(false, "", false, false, 1.0f, false));
}

TEST_F(SpeakerVolumeBridgeTest, ADeviceListFailurePassesThrough) {
  audio.failingDeviceList = -50;
  expectError([&] { select("MacBook Pro Speakers"); }, audioError(-50));
}

// What a selection sets up.

TEST_F(SpeakerVolumeBridgeTest, SelectionCopiesTheTargetOntoTheSpeakerAndListensToBothSides) {
  // Set directly, so no listener fires; the selection must read the value and copy it onto the
  // speaker.
  audio.device(kBuiltIn).mute[0].value = 1;

  const auto result = select("MacBook Pro Speakers");

  EXPECT_EQ(result, report(true, "BuiltInSpeakerDevice", true, true, 0.6f, true));
  // Order expected: volume, then mute, then the mask. The mask is 3 here, where the target has a
  // usable volume and mute; ChannelTest shows 1 for volume alone and 0 for neither. Listeners come
  // in this order: speaker, target, then the system object's default-output and device-list
  // properties.
  EXPECT_THAT(audio.writes,
              ElementsAre(volumeWrite(kSpeaker, 0, 0.6f), muteWrite(kSpeaker, 0, 1), maskWrite(kSpeaker, 3)));
  const auto out = kAudioObjectPropertyScopeOutput;
  const auto glob = kAudioObjectPropertyScopeGlobal;
  EXPECT_THAT(audio.listened(), ElementsAre(Listened{kSpeaker, kAudioDevicePropertyVolumeScalar, out, 0},
                                            Listened{kSpeaker, kAudioDevicePropertyMute, out, 0},
                                            Listened{kBuiltIn, kAudioDevicePropertyVolumeScalar, out, 0},
                                            Listened{kBuiltIn, kAudioDevicePropertyMute, out, 0},
                                            Listened{system, kAudioHardwarePropertyDefaultOutputDevice, glob, 0},
                                            Listened{system, kAudioHardwarePropertyDevices, glob, 0}));
}

struct ChannelCase {
  const char* description;
  // Replaces the built-in speaker's volume controls. Its mute map is cleared, so only the volume
  // part of the report and the mask varies.
  std::map<AudioObjectPropertyElement, Control> volume;
  std::vector<AudioObjectPropertyElement> expectedChannels;
  float expectedVolume;  // copied onto the virtual speaker
};

class ChannelTest : public SpeakerVolumeBridgeTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelTest, FindsTheSettableVolumeElementsAndWritesTheMask) {
  audio.device(kBuiltIn).volume = GetParam().volume;
  audio.device(kBuiltIn).mute.clear();

  const auto result = select("MacBook Pro Speakers");

  // Hardware volume is expected exactly when some element is usable, and the mask then is 1, else
  // 0.
  const bool hardwareVolume = !GetParam().expectedChannels.empty();
  EXPECT_EQ(result, report(true, "BuiltInSpeakerDevice", hardwareVolume, false, GetParam().expectedVolume, false));
  EXPECT_THAT(audio.writes, ElementsAre(volumeWrite(kSpeaker, 0, GetParam().expectedVolume), muteWrite(kSpeaker, 0, 0),
                                        maskWrite(kSpeaker, hardwareVolume ? 1 : 0)));
  std::vector<AudioObjectPropertyElement> listenedChannels;
  for (const auto& l : audio.listened()) {
    if (l.object == kBuiltIn) listenedChannels.push_back(l.element);
  }
  EXPECT_EQ(listenedChannels, GetParam().expectedChannels);
}

// Worked cases. With element 0 settable, only element 0 is used at 0.3, though channels 1 and 2
// are settable too. With element 0 unsettable, channels 1 and 2 at 0.7 and 0.4 are both listened
// to and 0.7 is copied. With nothing settable, 1.0 is copied and nothing on the target is listened
// to.
INSTANTIATE_TEST_SUITE_P(
    Controls, ChannelTest,
    ::testing::Values(ChannelCase{"main element", {{0, {0.3f}}, {1, {0.9f}}, {2, {0.9f}}}, {0}, 0.3f},
                      ChannelCase{"two channels, loudest taken", {{0, {0.2f, false}}, {1, {0.7f}}, {2, {0.4f}}}, {1, 2}, 0.7f},
                      ChannelCase{"second channel only", {{1, {0.7f, false}}, {2, {0.4f}}}, {2}, 0.4f},
                      ChannelCase{"nothing settable", {{0, {0.2f, false}}}, {}, 1.0f}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(SpeakerVolumeBridgeTest, ASpeakerWithoutTheForwardingPropertyIsNotSupported) {
  audio.device(kSpeaker).forwarding = false;

  // Without forwarding support, select returns a reason rather than throwing. It makes no write
  // and no registration, but report keeps the chosen target's UID.
  EXPECT_EQ(select("MacBook Pro Speakers"),
            (nlohmann::json{{"supported", false}, {"reason", "driver-update-required"}, {"targetUID", "BuiltInSpeakerDevice"}}));
  EXPECT_EQ(bridge->report(), report(false, "BuiltInSpeakerDevice", false, false, 1.0f, false));
  EXPECT_THAT(audio.writes, IsEmpty());
  EXPECT_THAT(audio.listened(), IsEmpty());
}

TEST_F(SpeakerVolumeBridgeTest, SelectingTheSameTargetAgainChangesNothing) {
  const auto first = select("MacBook Pro Speakers");
  const size_t writes = audio.writeCount();

  EXPECT_EQ(select("MacBook Pro Speakers"), first);
  EXPECT_EQ(audio.writeCount(), writes);
  // Six listeners, the count of one selection, so a repeat registers nothing twice.
  EXPECT_EQ(audio.listened().size(), 6u);
}

TEST_F(SpeakerVolumeBridgeTest, SelectingAnotherTargetStopsTheFirst) {
  select("MacBook Pro Speakers");
  select("Speakers");

  EXPECT_EQ(bridge->report()["targetUID"], "USB-Headset");
  for (const auto& l : audio.listened()) EXPECT_NE(l.object, kBuiltIn);
  // The first forwarding was cleared before the second was written.
  const auto masks = audio.writesTo(kSpeaker);
  // The first selection made three writes to the speaker. After them the old mask is cleared
  // before the headset's loudest channel, 0.8, its mute and the new mask are written.
  EXPECT_THAT(std::vector<Write>(masks.begin() + 3, masks.end()),
              ElementsAre(maskWrite(kSpeaker, 0), volumeWrite(kSpeaker, 0, 0.8f), muteWrite(kSpeaker, 0, 0),
                          maskWrite(kSpeaker, 3)));
}

TEST_F(SpeakerVolumeBridgeTest, AFailedWriteDuringSelectionLeavesTheBridgeIdle) {
  // The mute write is the selection's second. After it throws, the speaker's last write is a
  // cleared mask.
  audio.failingWrites[{kSpeaker, kAudioDevicePropertyMute}] = -66;
  expectError([&] { select("MacBook Pro Speakers"); }, audioError(-66));
  EXPECT_EQ(bridge->report()["supported"], false);
  EXPECT_EQ(bridge->report()["targetUID"], "");
  EXPECT_EQ(audio.writesTo(kSpeaker).back(), maskWrite(kSpeaker, 0));
}

TEST_F(SpeakerVolumeBridgeTest, AFailedRegistrationLeavesTheBridgeIdleWithNoListener) {
  audio.failingObserve = -67;
  expectError([&] { select("MacBook Pro Speakers"); }, audioError(-67));
  EXPECT_EQ(bridge->report()["supported"], false);
  EXPECT_THAT(audio.listened(), IsEmpty());
}

// Forwarding.

TEST_F(SpeakerVolumeBridgeTest, ScalesSeparateChannelsByTheLoudest) {
  // Worked example: the channels hold 0.8 and 0.4, a ratio of 1 to 0.5. A speaker volume of 0.25
  // sets the loudest channel to 0.25 and the other to 0.125.
  select("Speakers");  // channels 1 and 2 at 0.8 and 0.4
  audio.writes.clear();

  audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.25f);
  audio.deliver();

  EXPECT_THAT(audio.writes, ElementsAre(volumeWrite(kHeadset, 1, 0.25f), volumeWrite(kHeadset, 2, 0.125f)));
  EXPECT_EQ(bridge->report()["volume"], 0.25);
}

// Turned down to 0 and back up, separate channels come back with the balance they had.
TEST_F(SpeakerVolumeBridgeTest, ChannelsKeepTheirBalanceThroughZero) {
  select("Speakers");  // channels 1 and 2 at 0.8 and 0.4
  audio.writes.clear();

  audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0);
  audio.deliver();
  audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.5f);
  audio.deliver();

  // 0 and 0 alone cannot give the ratio back, yet 0.5 restores channels 1 and 2 to 0.5 and 0.25,
  // the 1 to 0.5 balance from the selection.
  EXPECT_THAT(audio.writes, ElementsAre(volumeWrite(kHeadset, 1, 0), volumeWrite(kHeadset, 2, 0),
                                        volumeWrite(kHeadset, 1, 0.5f), volumeWrite(kHeadset, 2, 0.25f)));
}

// A balance the user sets on the target itself is the one kept from then on.
TEST_F(SpeakerVolumeBridgeTest, ABalanceSetOnTheTargetIsKept) {
  select("Speakers");
  // Channel 2 at 0.2 against channel 1 at 0.8 makes the balance 1 to 0.25. A speaker volume of 0.4
  // then gives 0.4 and 0.1, in exactly two writes.
  audio.change(kHeadset, kAudioDevicePropertyVolumeScalar, 2, 0.2f);
  audio.deliver();
  audio.writes.clear();

  audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.4f);
  audio.deliver();

  ASSERT_EQ(audio.writes.size(), 2u);
  EXPECT_FLOAT_EQ(audio.value(kHeadset, kAudioDevicePropertyVolumeScalar, 1), 0.4f);
  EXPECT_FLOAT_EQ(audio.value(kHeadset, kAudioDevicePropertyVolumeScalar, 2), 0.1f);
}

TEST_F(SpeakerVolumeBridgeTest, ForwardsBothWaysWithoutEcho) {
  select("MacBook Pro Speakers");
  audio.writes.clear();

  audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.3f);
  audio.change(kSpeaker, kAudioDevicePropertyMute, 0, 1);
  // Both changes are queued before delivery. deliver would throw if the forwarded values echoed
  // back and forth, and the writes would show extra entries.
  audio.deliver();
  EXPECT_THAT(audio.writes, ElementsAre(volumeWrite(kBuiltIn, 0, 0.3f), muteWrite(kBuiltIn, 0, 1)));

  audio.writes.clear();
  audio.change(kBuiltIn, kAudioDevicePropertyVolumeScalar, 0, 0.9f);
  audio.change(kBuiltIn, kAudioDevicePropertyMute, 0, 0);
  audio.deliver();
  EXPECT_THAT(audio.writes, ElementsAre(volumeWrite(kSpeaker, 0, 0.9f), muteWrite(kSpeaker, 0, 0)));
  EXPECT_EQ(bridge->report(), report(true, "BuiltInSpeakerDevice", true, true, 0.9f, false));
}

// The echo of a write to the target can arrive after the virtual speaker has changed again (a slider
// being dragged); it must not put the older value back.
TEST_F(SpeakerVolumeBridgeTest, ALateEchoDoesNotUndoANewerChange) {
  select("MacBook Pro Speakers");
  audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.3f);
  audio.change(kSpeaker, kAudioDevicePropertyMute, 0, 1);
  audio.deliverOne();  // forwards 0.3 and the mute; their echoes now wait on the queue
  audio.deliverOne();
  // These changes wait behind the echoes of the first forwards. When the echoes are handled, the
  // target shows 0.3 and muted while the speaker already holds 0.4 and unmuted.
  audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.4f);
  audio.change(kSpeaker, kAudioDevicePropertyMute, 0, 0);

  audio.deliver();

  for (const AudioObjectID device : {kSpeaker, kBuiltIn}) {
    EXPECT_FLOAT_EQ(audio.value(device, kAudioDevicePropertyVolumeScalar, 0), 0.4f) << device;
    EXPECT_EQ(audio.value(device, kAudioDevicePropertyMute, 0), 0) << device;
  }
}

// A target that applies writes late: until a write lands the target shows its old value, and the
// landing of an older write after the user moved on must not be taken for a change of the target.
// Whatever the order, the last value a user set ends on both sides, and the target is never written
// an older value after a newer one.
struct LateTargetCase {
  const char* description;
  AudioObjectPropertySelector selector;
  std::function<void(FakeAudio&)> actions;
  float last;  // the value the user set last
  // The values written to the built-in speaker for the selector, in order.
  std::vector<float> targetWrites;
};

class LateTargetTest : public SpeakerVolumeBridgeTest, public ::testing::WithParamInterface<LateTargetCase> {};

TEST_P(LateTargetTest, TheUsersLastChangeWins) {
  const LateTargetCase& c = GetParam();
  select("MacBook Pro Speakers");  // 0.6, unmuted
  audio.deliver();
  audio.writes.clear();
  // Set after the selection so the selection's own writes apply at once. From here the built-in
  // speaker parks each write until it is landed.
  audio.lateDevices = {kBuiltIn};

  c.actions(audio);
  // Every parked write lands, with delivery between landings, and then pending timers run, so the
  // bridge gets its delayed checks before the values are compared.
  audio.landAll();
  audio.passTime();

  EXPECT_FLOAT_EQ(audio.value(kSpeaker, c.selector, 0), c.last);
  EXPECT_FLOAT_EQ(audio.value(kBuiltIn, c.selector, 0), c.last);
  std::vector<float> written;
  for (const auto& w : audio.writesTo(kBuiltIn)) {
    if (w.selector == c.selector) written.push_back(w.value);
  }
  EXPECT_EQ(written, c.targetWrites);
  const auto reported = bridge->report()[c.selector == kAudioDevicePropertyMute ? "muted" : "volume"];
  // Mute is reported as a boolean and volume as a number.
  EXPECT_EQ(reported, c.selector == kAudioDevicePropertyMute ? nlohmann::json(c.last != 0) : platform::floatNumber(c.last));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, LateTargetTest,
    ::testing::Values(
        LateTargetCase{"mutedAndUnmutedBeforeTheFirstLands", kAudioDevicePropertyMute,
                       [](FakeAudio& a) {
                         // Mute 1 is parked, then unmute 0 is parked behind it. When 1 lands, the
                         // target shows muted although the speaker is already back at 0.
                         a.change(kSpeaker, kAudioDevicePropertyMute, 0, 1);
                         a.deliver();
                         a.change(kSpeaker, kAudioDevicePropertyMute, 0, 0);
                         a.deliver();
                       },
                       0, {1, 0}},
        LateTargetCase{"threeVolumesWithALandingBetween", kAudioDevicePropertyVolumeScalar,
                       [](FakeAudio& a) {
                         // 0.1 and 0.2 are parked and 0.1 lands while the speaker holds 0.2. 0.3
                         // then follows, and the writes must never go back to an older value.
                         a.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.1f);
                         a.deliver();
                         a.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.2f);
                         a.deliver();
                         a.land();
                         a.deliver();
                         a.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.3f);
                         a.deliver();
                       },
                       0.3f, {0.1f, 0.2f, 0.3f}},
        // The user turns the target itself while the speaker's value is on its way to it: the late
        // write lands over the user's value, and the user's value is written once more.
        LateTargetCase{"theTargetTurnedWhileAWriteIsOnItsWay", kAudioDevicePropertyVolumeScalar,
                       [](FakeAudio& a) {
                         a.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.2f);
                         a.deliver();
                         a.change(kBuiltIn, kAudioDevicePropertyVolumeScalar, 0, 0.7f);
                         a.deliver();
                       },
                       0.7f, {0.2f, 0.7f}}),
    [](const auto& info) { return std::string(info.param.description); });

// Both sides changed before the bridge could look at either: the later change wins, whichever
// notification the bridge happens to handle first.
TEST_F(SpeakerVolumeBridgeTest, WhenBothSidesChangedTheLaterChangeWins) {
  // Runs both orders, each with a fresh FakeAudio and bridge, which shadow the fixture's members.
  for (const bool speakerLast : {false, true}) {
    SCOPED_TRACE(speakerLast ? "speaker last" : "target last");
    FakeAudio audio;
    auto bridge = SpeakerVolumeBridge::create(audio.access());
    bridge->select("MacBook Pro Speakers");
    audio.deliver();
    const AudioObjectID first = speakerLast ? kBuiltIn : kSpeaker, last = speakerLast ? kSpeaker : kBuiltIn;

    // Both changes happen before delivery, so whichever notification the bridge handles first, it
    // finds 0.2 on one side and 0.7 on the other already in place.
    audio.change(first, kAudioDevicePropertyVolumeScalar, 0, 0.2f);
    audio.change(last, kAudioDevicePropertyVolumeScalar, 0, 0.7f);
    audio.deliver();

    EXPECT_FLOAT_EQ(audio.value(kSpeaker, kAudioDevicePropertyVolumeScalar, 0), 0.7f);
    EXPECT_FLOAT_EQ(audio.value(kBuiltIn, kAudioDevicePropertyVolumeScalar, 0), 0.7f);
    EXPECT_EQ(bridge->report()["volume"], platform::floatNumber(0.7f));
  }
}

// A control that snaps to steps never reads back what was written: the step it lands on is that
// write landing, not a change to copy back onto the speaker.
TEST_F(SpeakerVolumeBridgeTest, AStepTheTargetSnapsToIsTheWriteLanding) {
  // Step 0.1: writing 0.33 leaves 0.3 on the target, and 0.36 leaves 0.4. Each is within 0.05 of
  // what the user set, while the speaker keeps the exact value.
  audio.device(kBuiltIn).volume[0].step = 0.1f;
  select("MacBook Pro Speakers");
  audio.deliver();
  audio.writes.clear();

  for (const float user : {0.33f, 0.36f}) {
    audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, user);
    audio.deliver();
    // Running the delayed callbacks too shows that no later check copies the snapped value back
    // onto the speaker.
    audio.passTime();
    EXPECT_FLOAT_EQ(audio.value(kSpeaker, kAudioDevicePropertyVolumeScalar, 0), user);
    EXPECT_NEAR(audio.value(kBuiltIn, kAudioDevicePropertyVolumeScalar, 0), user, 0.05f);
    EXPECT_EQ(bridge->report()["volume"], platform::floatNumber(user));
  }
  EXPECT_THAT(audio.writes, ElementsAre(volumeWrite(kBuiltIn, 0, 0.33f), volumeWrite(kBuiltIn, 0, 0.36f)));

  // A step taken on the target itself is a change like any other.
  audio.change(kBuiltIn, kAudioDevicePropertyVolumeScalar, 0, 0.5f);
  audio.deliver();
  // change bypasses stepping, and a change made on the target is copied to the speaker.
  EXPECT_EQ(audio.writes.back(), volumeWrite(kSpeaker, 0, 0.5f));
}

// A target that accepts a write and never applies it: once the write has had its time, the speaker
// takes what the target really holds, and so does the report.
TEST_F(SpeakerVolumeBridgeTest, AWriteTheTargetIgnoresGivesWayToWhatItHolds) {
  for (const auto selector : {kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyMute}) {
    FakeAudio audio;
    // Each selector gets a fresh fake whose built-in control swallows writes for that selector.
    audio.ignoredWrites = {{kBuiltIn, selector}};
    auto bridge = SpeakerVolumeBridge::create(audio.access());
    bridge->select("MacBook Pro Speakers");  // 0.6, unmuted
    audio.deliver();
    audio.writes.clear();

    audio.change(kSpeaker, selector, 0, selector == kAudioDevicePropertyMute ? 1 : 0.3f);
    audio.deliver();
    audio.passTime();

    // The target still holds 0.6 and unmuted. After the timers run, the speaker is set back: two
    // writes, the forward to the target and the correction of the speaker.
    const float held = selector == kAudioDevicePropertyMute ? 0 : 0.6f;
    EXPECT_FLOAT_EQ(audio.value(kSpeaker, selector, 0), held);
    EXPECT_EQ(audio.writes.size(), 2u);
    EXPECT_EQ(bridge->report(), report(true, "BuiltInSpeakerDevice", true, true, 0.6f, false));
    // Every wait asked of later must be at least two seconds.
    for (const auto delay : audio.laterDelays) EXPECT_GE(delay, std::chrono::seconds(2));
  }
}

// Without a settable volume or mute on the target nothing is forwarded, and the report tells what the
// speaker holds.
TEST_F(SpeakerVolumeBridgeTest, WithoutTargetControlsTheReportShowsTheSpeaker) {
  // Both target controls unsettable: nothing is forwarded and the report falls back to the
  // speaker's own values. After stop, support and target UID go, but 0.3 and muted stay.
  audio.device(kBuiltIn).volume[0].settable = false;
  audio.device(kBuiltIn).mute[0].settable = false;
  select("MacBook Pro Speakers");
  audio.writes.clear();

  audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.3f);
  audio.change(kSpeaker, kAudioDevicePropertyMute, 0, 1);
  audio.deliver();

  EXPECT_THAT(audio.writes, IsEmpty());
  EXPECT_EQ(bridge->report(), report(true, "BuiltInSpeakerDevice", false, false, 0.3f, true));
  bridge->stop();
  EXPECT_EQ(bridge->report(), report(false, "", false, false, 0.3f, true));
}

TEST_F(SpeakerVolumeBridgeTest, ChangesWithinTheToleranceAreNotForwarded) {
  select("MacBook Pro Speakers");  // 0.6 on both sides
  audio.writes.clear();

  // 0.60005 differs from 0.6 by 0.00005, inside the bridge's tolerance, so nothing is written.
  audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.60005f);
  audio.deliver();

  EXPECT_THAT(audio.writes, IsEmpty());
}

TEST_F(SpeakerVolumeBridgeTest, MuteOfSeparateChannelsCountsOnlyWhenAllAreMuted) {
  select("Speakers");
  audio.writes.clear();

  // Channel 1 muted alone does not make the headset muted. Muting channel 2 as well does, and that
  // is copied. Unmuting the speaker then writes 0 to each channel.
  audio.change(kHeadset, kAudioDevicePropertyMute, 1, 1);
  audio.deliver();
  EXPECT_THAT(audio.writes, IsEmpty());

  audio.change(kHeadset, kAudioDevicePropertyMute, 2, 1);
  audio.deliver();
  EXPECT_THAT(audio.writes, ElementsAre(muteWrite(kSpeaker, 0, 1)));

  audio.writes.clear();
  audio.change(kSpeaker, kAudioDevicePropertyMute, 0, 0);
  audio.deliver();
  EXPECT_THAT(audio.writes, ElementsAre(muteWrite(kHeadset, 1, 0), muteWrite(kHeadset, 2, 0)));
}

TEST_F(SpeakerVolumeBridgeTest, NoForwardingWhileAnotherDeviceIsTheDefaultOutput) {
  select("MacBook Pro Speakers");
  // The built-in speaker now plays, and the speaker's values are left to drift from the target's.
  audio.setDefaultOutput(kBuiltIn);
  audio.deliver();
  audio.writes.clear();

  // The speaker's change reaches nothing that plays: the speaker takes the target's volume back.
  audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.1f);
  audio.deliver();
  EXPECT_THAT(audio.writes, ElementsAre(volumeWrite(kSpeaker, 0, 0.6f)));
  EXPECT_FLOAT_EQ(audio.value(kBuiltIn, kAudioDevicePropertyVolumeScalar, 0), 0.6f);

  // When the default output changes, the virtual speaker takes the target's values.
  audio.writes.clear();
  // Set directly, so nothing fires. The default-output change must make the bridge read this
  // value; the volume is 0.6 on both sides, so only the mute is written.
  audio.device(kBuiltIn).mute[0].value = 1;
  audio.setDefaultOutput(kSpeaker);
  audio.deliver();
  EXPECT_THAT(audio.writes, ElementsAre(muteWrite(kSpeaker, 0, 1)));
}

// The two sides reached the same value on their own, the speaker while another device played: that
// value is in step, and a change of either side from there is copied onto the other, never undone.
struct InStepCase {
  const char* description;
  AudioObjectPropertySelector selector;
  float sameValue;   // both sides are set to it while the target plays
  AudioObjectID changed;
  float changedTo;  // then the speaker plays, and one side changes to this
};

class InStepTest : public SpeakerVolumeBridgeTest, public ::testing::WithParamInterface<InStepCase> {};

TEST_P(InStepTest, AValueBothSidesReachedIsInStep) {
  const InStepCase& c = GetParam();
  // Both sides reach sameValue while the target plays, then the speaker plays again. The one side
  // that changes must carry the other along, not be reset to sameValue.
  select("MacBook Pro Speakers");  // volume 0.6, unmuted on both sides
  audio.setDefaultOutput(kBuiltIn);
  audio.deliver();
  audio.change(kBuiltIn, c.selector, 0, c.sameValue);
  audio.change(kSpeaker, c.selector, 0, c.sameValue);
  audio.deliver();
  audio.setDefaultOutput(kSpeaker);
  audio.deliver();

  audio.change(c.changed, c.selector, 0, c.changedTo);
  audio.deliver();

  EXPECT_FLOAT_EQ(audio.value(kSpeaker, c.selector, 0), c.changedTo);
  EXPECT_FLOAT_EQ(audio.value(kBuiltIn, c.selector, 0), c.changedTo);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, InStepTest,
    ::testing::Values(InStepCase{"speakerUnmuted", kAudioDevicePropertyMute, 1, kSpeaker, 0},
                      InStepCase{"targetUnmuted", kAudioDevicePropertyMute, 1, kBuiltIn, 0},
                      InStepCase{"speakerTurnedBackUp", kAudioDevicePropertyVolumeScalar, 0.3f, kSpeaker, 0.6f},
                      InStepCase{"targetTurnedBackUp", kAudioDevicePropertyVolumeScalar, 0.3f, kBuiltIn, 0.6f}),
    [](const auto& info) { return std::string(info.param.description); });

TEST_F(SpeakerVolumeBridgeTest, AFailedForwardingWriteStopsTheBridge) {
  select("MacBook Pro Speakers");
  // The failing write happens inside a delivered callback, where it cannot throw to the test. The
  // bridge must stop, remove its listeners and clear the mask.
  audio.failingWrites[{kBuiltIn, kAudioDevicePropertyVolumeScalar}] = -70;

  audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.2f);
  audio.deliver();

  EXPECT_EQ(bridge->report()["supported"], false);
  EXPECT_THAT(audio.listened(), IsEmpty());
  EXPECT_EQ(audio.writesTo(kSpeaker).back(), maskWrite(kSpeaker, 0));
}

// The default output becoming the virtual speaker and a change of the speaker's volume or mute
// landing just after it, before the default-output notification is handled: the change must reach
// the target, not be overwritten by the target's older values.
TEST_F(SpeakerVolumeBridgeTest, AChangeRightAfterTheDefaultOutputMovesIsForwarded) {
  select("MacBook Pro Speakers");
  audio.setDefaultOutput(kBuiltIn);
  audio.deliver();
  audio.writes.clear();

  // The default-output notification waits behind nothing, but by the time it is handled the
  // speaker already holds 0.3 and muted.
  audio.setDefaultOutput(kSpeaker);
  audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.3f);
  audio.change(kSpeaker, kAudioDevicePropertyMute, 0, 1);
  audio.deliver();

  EXPECT_THAT(audio.writes, ElementsAre(volumeWrite(kBuiltIn, 0, 0.3f), muteWrite(kBuiltIn, 0, 1)));
  EXPECT_EQ(bridge->report(), report(true, "BuiltInSpeakerDevice", true, true, 0.3f, true));
}

TEST_F(SpeakerVolumeBridgeTest, ADefaultOutputChangeBetweenSidesInStepWritesNothing) {
  select("Speakers");
  audio.writes.clear();

  // Both notifications are handled after the default is back on the speaker, whose values already
  // agree with the headset's.
  audio.setDefaultOutput(kBuiltIn);
  audio.setDefaultOutput(kSpeaker);
  audio.deliver();

  EXPECT_THAT(audio.writes, IsEmpty());
}

struct SelectedMuteCase {
  const char* description;
  float channelOne, channelTwo;
  bool muted;
};

class SelectedMuteTest : public SpeakerVolumeBridgeTest, public ::testing::WithParamInterface<SelectedMuteCase> {};

TEST_P(SelectedMuteTest, SeparateChannelsAreMutedOnlyWhenAllAre) {
  audio.device(kHeadset).mute = {{1, {GetParam().channelOne}}, {2, {GetParam().channelTwo}}};
  EXPECT_EQ(select("Speakers")["muted"], GetParam().muted);
  // The second speaker write of a selection is the mute copied from the target.
  EXPECT_EQ(audio.writesTo(kSpeaker).at(1), muteWrite(kSpeaker, 0, GetParam().muted ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Channels, SelectedMuteTest,
                         ::testing::Values(SelectedMuteCase{"none", 0, 0, false}, SelectedMuteCase{"first", 1, 0, false},
                                           SelectedMuteCase{"second", 0, 1, false}, SelectedMuteCase{"both", 1, 1, true}),
                         [](const auto& info) { return std::string(info.param.description); });

// What the bridge cannot know, it does not copy.
TEST_F(SpeakerVolumeBridgeTest, WithoutTheDefaultOutputASpeakerChangeIsNotForwarded) {
  select("MacBook Pro Speakers");
  audio.writes.clear();
  // With defaultOutput throwing, the bridge cannot tell what plays, so nothing is forwarded and it
  // stays supported.
  audio.failingDefaultOutput = -50;

  audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.2f);
  audio.deliver();

  EXPECT_THAT(audio.writes, IsEmpty());
  EXPECT_EQ(bridge->report()["supported"], true);
}

TEST_F(SpeakerVolumeBridgeTest, APropertyWithASideThatCannotBeReadIsLeftAlone) {
  select("MacBook Pro Speakers");
  audio.writes.clear();
  // readMute now returns nullopt for the speaker, yet the volume is still forwarded.
  audio.device(kSpeaker).mute.clear();

  audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, 0.2f);
  audio.deliver();

  EXPECT_THAT(audio.writes, ElementsAre(volumeWrite(kBuiltIn, 0, 0.2f)));
  EXPECT_EQ(bridge->report()["supported"], true);
}

// The forwarding lasts only while both of its ends are where select found them.
struct DeviceListCase {
  const char* description;
  std::function<void(FakeAudio&)> change;
  bool stops;
  bool watchesForTheSpeaker = false;  // the speaker left with its mask set: the device list is watched
};

class DeviceListTest : public SpeakerVolumeBridgeTest, public ::testing::WithParamInterface<DeviceListCase> {};

TEST_P(DeviceListTest, StopsWhenEitherEndIsGone) {
  select("Speakers");
  audio.writes.clear();
  const auto listeners = audio.listened();

  GetParam().change(audio);
  // After the change, listeners are all gone when the bridge stops. When the speaker left with its
  // mask set, only the device-list listener stays. Otherwise listeners and writes are unchanged.
  audio.deliver();

  EXPECT_EQ(bridge->report()["supported"], !GetParam().stops);
  std::vector<Listened> expected = GetParam().stops ? std::vector<Listened>{} : listeners;
  if (GetParam().watchesForTheSpeaker) {
    expected = {{system, kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0}};
  }
  EXPECT_EQ(audio.listened(), expected);
  if (GetParam().stops) {
    EXPECT_EQ(bridge->report()["targetUID"], "");
  } else {
    EXPECT_THAT(audio.writes, IsEmpty());
  }
}

// A renumbered device counts as gone: the id the bridge holds is no longer listed, even though the
// device with the same UID is.
INSTANTIATE_TEST_SUITE_P(
    Changes, DeviceListTest,
    ::testing::Values(DeviceListCase{"targetUnplugged", [](FakeAudio& a) { a.unplug(kHeadset); }, true},
                      DeviceListCase{"targetUnderANewId", [](FakeAudio& a) { a.renumber(kHeadset, 40); }, true},
                      DeviceListCase{"speakerUnplugged", [](FakeAudio& a) { a.unplug(kSpeaker); }, true, true},
                      DeviceListCase{"speakerUnderANewId", [](FakeAudio& a) { a.renumber(kSpeaker, 41); }, true},
                      DeviceListCase{"listUnreadable",
                                     [](FakeAudio& a) {
                                       a.failingDeviceList = -50;
                                       a.touchDeviceList();
                                     },
                                     true},
                      DeviceListCase{"anotherDeviceUnplugged", [](FakeAudio& a) { a.unplug(kBuiltIn); }, false}),
    [](const auto& info) { return std::string(info.param.description); });

// A speaker that comes back is not taken up again behind the host's back, and does not keep the
// forwarding mask it left with: its driver would leave its volume to a target nobody forwards to.
TEST_F(SpeakerVolumeBridgeTest, ARepluggedSpeakerIsNotForwardedUntilSelectedAgain) {
  struct Case {
    const char* description;
    AudioObjectID backAs;
  };
  for (const Case& c : {Case{"same id", kSpeaker}, Case{"new id", 41}}) {
    SCOPED_TRACE(c.description);
    FakeAudio audio;
    auto bridge = SpeakerVolumeBridge::create(audio.access());
    bridge->select("MacBook Pro Speakers");
    // The copy keeps the speaker's forwarding flag and controls. It is pushed back directly, and
    // touchDeviceList then announces it.
    FakeDevice speaker = audio.device(kSpeaker);
    audio.unplug(kSpeaker);
    audio.deliver();
    audio.writes.clear();
    speaker.id = c.backAs;
    audio.devices.push_back(speaker);
    audio.touchDeviceList();
    audio.deliver();
    // The returned speaker's mask is cleared under whichever id it came back as, and no listener
    // is left, not even the device-list watch.
    EXPECT_THAT(audio.writes, ElementsAre(maskWrite(c.backAs, 0)));
    EXPECT_THAT(audio.listened(), IsEmpty());

    audio.writes.clear();
    audio.change(c.backAs, kAudioDevicePropertyVolumeScalar, 0, 0.2f);
    audio.deliver();
    EXPECT_THAT(audio.writes, IsEmpty());
    EXPECT_EQ(bridge->report()["supported"], false);
  }
}

// Stopping.

TEST_F(SpeakerVolumeBridgeTest, StopCompletesWhenTheMaskCannotBeCleared) {
  select("MacBook Pro Speakers");
  // Clearing the mask throws, yet stop must still finish.
  audio.failingWrites[{kSpeaker, kForwardedSelector}] = -60;

  bridge->stop();

  EXPECT_EQ(bridge->report()["supported"], false);
  EXPECT_EQ(bridge->report()["targetUID"], "");
  EXPECT_THAT(audio.listened(), IsEmpty());
}

// A lease killed outright leaves its mask in the driver; the next one clears it before anything else.
struct LeftoverCase {
  const char* description;
  std::function<void(FakeAudio&)> setUp;
  // Every write expected from clearLeftoverForwarding; only the first case writes anything.
  std::vector<Write> writes;
};

class LeftoverForwardingTest : public SpeakerVolumeBridgeTest, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverForwardingTest, IsClearedWhereItCanBe) {
  GetParam().setUp(audio);
  makeBridge();

  bridge->clearLeftoverForwarding();

  EXPECT_EQ(audio.writes, GetParam().writes);
  EXPECT_THAT(audio.listened(), IsEmpty());
  EXPECT_EQ(bridge->report(), report(false, "", false, false, 1.0f, false));
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LeftoverForwardingTest,
    ::testing::Values(LeftoverCase{"withTheProperty", [](FakeAudio&) {}, {maskWrite(kSpeaker, 0)}},
                      LeftoverCase{"withoutTheProperty", [](FakeAudio& a) { a.device(kSpeaker).forwarding = false; }, {}},
                      LeftoverCase{"withoutTheSpeaker", [](FakeAudio& a) { a.unplug(kSpeaker); }, {}},
                      LeftoverCase{"listUnreadable", [](FakeAudio& a) { a.failingDeviceList = -50; }, {}},
                      LeftoverCase{"maskWriteFails",
                                   [](FakeAudio& a) { a.failingWrites[{kSpeaker, kForwardedSelector}] = -60; },
                                   {}}),
    [](const auto& info) { return std::string(info.param.description); });


TEST_F(SpeakerVolumeBridgeTest, CallbacksFromBeforeStopDoNothing) {
  select("MacBook Pro Speakers");
  // Registrations 0 to 5 belong to the first selection, in the order
  // SelectionCopiesTheTargetOntoTheSpeakerAndListensToBothSides expects. 0 is the speaker's
  // volume, 2 is the target's volume, and 6 below is the first listener of the second selection.
  const auto lateVirtual = audio.callbackOf(0);   // delivered late, after the selection below
  const auto latePhysical = audio.callbackOf(2);
  bridge->stop();
  select("MacBook Pro Speakers");
  // Both sides are edited directly, so a stale callback that read them would find differences to
  // copy.
  audio.device(kSpeaker).volume[0].value = 0.1f;
  audio.device(kBuiltIn).mute[0].value = 1;
  audio.writes.clear();

  lateVirtual();
  latePhysical();
  EXPECT_THAT(audio.writes, IsEmpty());

  // Nor from a bridge that has been released.
  const auto orphan = audio.callbackOf(6);
  bridge.reset();
  // The test still holds this callback after the bridge is gone, and running it must write
  // nothing.
  orphan();
  EXPECT_THAT(audio.writes, IsEmpty());
}

TEST_F(SpeakerVolumeBridgeTest, StopKeepsTheLastSelectionsValues) {
  select("Speakers");
  bridge->stop();
  // stop drops support and the target UID but keeps the headset's hardware flags and its 0.8
  // volume.
  EXPECT_EQ(bridge->report(), report(false, "", true, true, 0.8f, false));
  EXPECT_THAT(audio.listened(), IsEmpty());
}

TEST_F(SpeakerVolumeBridgeTest, UnpluggingTheTargetStopsTheBridge) {
  select("Speakers");
  audio.writes.clear();

  audio.unplug(kHeadset);
  audio.deliver();

  EXPECT_THAT(audio.writes, ElementsAre(maskWrite(kSpeaker, 0)));
  EXPECT_EQ(bridge->report()["supported"], false);
  EXPECT_EQ(bridge->report()["targetUID"], "");
  EXPECT_THAT(audio.listened(), IsEmpty());
}

TEST_F(SpeakerVolumeBridgeTest, AnotherDeviceListChangeKeepsForwarding) {
  select("Speakers");
  audio.writes.clear();
  audio.unplug(kBuiltIn);
  audio.deliver();
  EXPECT_THAT(audio.writes, IsEmpty());
  EXPECT_EQ(bridge->report()["supported"], true);
}

TEST_F(SpeakerVolumeBridgeTest, ReleasingTheBridgeUnregistersWhatStopDidNotGetTo) {
  select("Speakers");
  bridge.reset();
  EXPECT_THAT(audio.listened(), IsEmpty());
}

// A serial queue of the test's own, standing in for volumeQueue.
class TestQueue : public platform::SerialQueue {
 public:
  // One worker thread runs the work in submission order, as a serial queue does.
  TestQueue() : thread_([this] { run(); }) {}
  // done_ is set under the lock before waking the worker. run returns only once work_ is empty, so
  // work queued before destruction still runs before the join.
  ~TestQueue() override {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ready_.notify_all();
    thread_.join();
  }
  // Blocks until work has run on the worker and rethrows its exception on the caller. work and the
  // promise are taken by reference, which holds because this call waits for the result. Called
  // from the worker itself it would never return.
  void sync(const std::function<void()>& work) override {
    std::promise<void> finished;
    async([&] {
      try {
        work();
        finished.set_value();
      } catch (...) {
        finished.set_exception(std::current_exception());
      }
    });
    finished.get_future().get();
  }
  void async(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      work_.push_back(std::move(work));
    }
    ready_.notify_one();
  }

 private:
  void run() {
    while (true) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return done_ || !work_.empty(); });
        // Reached with an empty queue only when done_ is set.
        if (work_.empty()) return;
        next = std::move(work_.front());
        work_.pop_front();
      }
      next();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> work_;
  bool done_ = false;
  std::thread thread_;
};

// Changes keep arriving from another thread while the lease selects, reports and stops on the queue:
// the bridge's state is touched only on the queue, and nothing reaches the target after the last stop.
TEST(SpeakerVolumeBridgeOnQueueTest, LateCallbacksAfterStopNeverWrite) {
  // The fake is declared before the queue, so the queue is destroyed first. Its thread is joined
  // while the fake that queued callbacks capture still exists.
  FakeAudio audio;
  TestQueue queue;
  audio.queue = &queue;
  auto bridge = SpeakerVolumeBridge::create(audio.access());

  std::atomic<bool> changing{true};
  // Each notification goes straight to the queue and interleaves with select, report and stop.
  // Volumes cycle through 0.00 to 0.99 in hundredths, and the mute alternates between 0 and 1.
  std::thread user([&] {
    for (int i = 0; changing; ++i) {
      audio.change(kSpeaker, kAudioDevicePropertyVolumeScalar, 0, static_cast<float>(i % 100) / 100.0f);
      audio.change(kBuiltIn, kAudioDevicePropertyMute, 0, static_cast<float>(i % 2));
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 200; ++round) {
    queue.sync([&] { bridge->select(round % 2 ? "Speakers" : "MacBook Pro Speakers"); });
    queue.sync([&] { (void)bridge->report(); });
    queue.sync([&] { bridge->stop(); });
  }
  // Counted after the last stop has run. Callbacks still queued or arriving later may run, but
  // must write nothing.
  const size_t writesAtStop = audio.writeCount();
  changing = false;
  user.join();
  // Serial order means an empty task runs only after everything queued before it.
  queue.sync([] {});  // whatever was queued before has run

  EXPECT_EQ(audio.writeCount(), writesAtStop);
  // Released on the queue, like every other use of the bridge here.
  queue.sync([&] { bridge.reset(); });
}

}  // namespace
}  // namespace orvo::route
