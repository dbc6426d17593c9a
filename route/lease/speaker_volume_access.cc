/*
 * Binds the SpeakerVolumeAccess table to the process's audio hardware. Volume and mute are read
 * and written on a device's output scope through audioHardware(). Writes and registrations go
 * through check, while reads turn a failed call into an absent value. Property listeners and
 * delayed callbacks both deliver their work on volumeQueue: listeners through the hardware's block
 * registration, and delays through one static timer thread that moves each due callback onto the
 * queue. live() gathers these functions into the table.
 */
#include "route/lease/speaker_volume_access.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/audio_hardware.h"
#include "platform/error_record.h"
#include "route/audio_properties.h"
#include "route/process_values.h"

namespace orvo::route {

using platform::audioHardware;
using platform::kAudioDevicePropertyMute;
using platform::kAudioDevicePropertyVolumeScalar;
using platform::kAudioObjectPropertyElementMain;
using platform::kAudioObjectPropertyScopeGlobal;
using platform::kAudioObjectPropertyScopeOutput;

namespace {

// Every volume, mute and settable address in this file is built here, so all of them use the
// output scope.
AudioObjectPropertyAddress outputAddress(AudioObjectPropertySelector selector, AudioObjectPropertyElement element) {
  return {selector, kAudioObjectPropertyScopeOutput, element};
}

const AudioObjectPropertyAddress volumeForwardedAddress{volumeForwardedSelector, kAudioObjectPropertyScopeGlobal,
                                                        kAudioObjectPropertyElementMain};

// A 4-byte output-scope value; absent when the read fails. The size the read reports is not checked.
template <typename Value>
std::optional<Value> readOutput(AudioObjectID device, AudioObjectPropertySelector selector,
                                AudioObjectPropertyElement element) {
  Value value{};
  std::uint32_t size = sizeof value;
  if (audioHardware().getPropertyData(device, outputAddress(selector, element), &size, &value) != 0) {
    return std::nullopt;
  }
  return value;
}

template <typename Value>
void writeOutput(AudioObjectID device, AudioObjectPropertySelector selector, AudioObjectPropertyElement element,
                 Value value) {
  check(audioHardware().setPropertyData(device, outputAddress(selector, element), sizeof value, &value));
}

// Hands delayed work to volumeQueue from one thread of its own. Made on first use, after volumeQueue,
// so it is destroyed first at exit and never hands work to a queue that is gone; work still waiting
// then is dropped.
class VolumeQueueTimer {
 public:
  // thread_ is declared last, so queue_, mutex_, waiting_ and stopping_ are all initialised before
  // run() starts on the new thread.
  VolumeQueueTimer() : queue_(volumeQueue()), thread_([this] { run(); }) {}
  ~VolumeQueueTimer() {
    {
      std::lock_guard lock(mutex_);
      // stopping_ is set under the mutex so run() cannot miss it between its check and its wait.
      // The notify then wakes either kind of wait.
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  VolumeQueueTimer(const VolumeQueueTimer&) = delete;
  VolumeQueueTimer& operator=(const VolumeQueueTimer&) = delete;

  void add(std::chrono::steady_clock::time_point due, std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      // The multimap keeps entries sorted by due time, and equal times stay in the order they were
      // added. The notify lets run() shorten its wait when this entry is earlier than the current
      // front.
      waiting_.emplace(due, std::move(work));
    }
    wake_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (waiting_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto first = waiting_.begin();
      // The thread sleeps until the earliest due time. A new entry or stop wakes it sooner, and
      // after any wake, spurious ones included, the loop reads the front again.
      if (first->first > std::chrono::steady_clock::now()) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      std::function<void()> work = std::move(first->second);
      waiting_.erase(first);
      // The lock is released while handing work to the queue, so add() is never blocked behind
      // async. The work itself runs later on volumeQueue, not on this thread.
      lock.unlock();
      queue_.async(std::move(work));
      lock.lock();
    }
  }

  platform::SerialQueue& queue_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> waiting_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

void runOnVolumeQueueAfter(std::chrono::milliseconds delay, std::function<void()> callback) {
  // The timer is a function-local static, so it is built once, on the first call, and one thread
  // serves every delay. A delay of 0 makes the callback due at once, so it is handed to the queue
  // on the timer thread's next pass.
  static VolumeQueueTimer timer;
  timer.add(std::chrono::steady_clock::now() + delay, std::move(callback));
}

std::vector<DeviceEntry> deviceEntries() {
  std::vector<DeviceEntry> entries;
  // If uid or stringProperty raises, the exception leaves this function and the partly built list
  // is discarded.
  for (const AudioObjectID device : route::devices()) {
    std::string deviceUID = uid(device);
    entries.push_back({device, std::move(deviceUID), stringProperty(device, platform::kAudioObjectPropertyName)});
  }
  return entries;
}

bool writableOutput(AudioObjectID device, AudioObjectPropertySelector selector, AudioObjectPropertyElement element) {
  bool settable = false;
  // settable starts false, so a successful query that leaves it untouched still gives false, as
  // does any nonzero status.
  return audioHardware().isPropertySettable(device, outputAddress(selector, element), &settable) == 0 && settable;
}

void setVolumeForwarding(AudioObjectID device, std::uint32_t mask) {
  check(audioHardware().setNumberPropertyData(device, volumeForwardedAddress, mask));
}

ListenerRemover observeOnVolumeQueue(AudioObjectID object, const AudioObjectPropertyAddress& where,
                                     std::function<void()> callback) {
  platform::ListenerBlock block;
  // check raises before a remover is built, so a failed registration returns nothing to remove.
  check(audioHardware().addPropertyListenerBlock(object, where, volumeQueue(), std::move(callback), &block));
  // The remover keeps the registered block alive until it has handed it back.
  return [object, where, block = std::move(block)] {
    // The removal status is not passed to check.
    audioHardware().removePropertyListenerBlock(object, where, volumeQueue(), block);
  };
}

SpeakerVolumeAccess SpeakerVolumeAccess::live() {
  return {
      .devices = deviceEntries,
      .supportsOutput =
          [](AudioObjectID device) {
            // hasStreams may raise ErrorRecord. It is caught so that supportsOutput gives false
            // instead, as the table's tests do on failure.
            try {
              return hasStreams(device, kAudioObjectPropertyScopeOutput);
            } catch (const platform::ErrorRecord&) {
              return false;
            }
          },
      .supportsForwarding = [](AudioObjectID device) { return audioHardware().hasProperty(device, volumeForwardedAddress); },
      .writable = writableOutput,
      .readVolume = [](AudioObjectID device,
                       AudioObjectPropertyElement element) { return readOutput<float>(device, kAudioDevicePropertyVolumeScalar, element); },
      .readMute = [](AudioObjectID device,
                     AudioObjectPropertyElement element) { return readOutput<std::uint32_t>(device, kAudioDevicePropertyMute, element); },
      .writeVolume = [](AudioObjectID device, AudioObjectPropertyElement element,
                        float value) { writeOutput(device, kAudioDevicePropertyVolumeScalar, element, value); },
      .writeMute = [](AudioObjectID device, AudioObjectPropertyElement element,
                      std::uint32_t value) { writeOutput(device, kAudioDevicePropertyMute, element, value); },
      .forward = setVolumeForwarding,
      .defaultOutput = [] { return defaultDevice(platform::kAudioHardwarePropertyDefaultOutputDevice); },
      .observe = observeOnVolumeQueue,
      .later = runOnVolumeQueueAfter,
  };
}

}  // namespace orvo::route
