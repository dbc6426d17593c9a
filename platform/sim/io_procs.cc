/*
 * Runs simulated IO procedures. createIOProc puts a shared registration into a process-wide
 * registry, and the registration's address is the procedure ID. startIOProc copies the device's
 * delivery settings from the world and starts a thread running deliver. That thread paces buffers
 * on the steady clock, fills an interleaved float buffer with each channel's signal and calls the
 * procedure. While it runs, it rereads the world now and then to learn whether the device is
 * stalled or gone. stopIOProc and destroyIOProc use halt, which raises stopRequested and joins the
 * thread, or detaches it when called on that thread. Create, start and stop first apply any
 * matching IO fault from the world; destroy never reads the world.
 */
#include "platform/sim/io_procs.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sim/audio_object_model.h"
#include "platform/sim/faults.h"

namespace orvo::platform {

namespace {

std::uint64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // This nanosecond count is what each callback receives as mHostTime.
  return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

struct ChannelSignal {
  bool sine = false;
  double frequency = 0;
  double amplitude = 0;
  float value = 0;  // constant channels
};

struct SampleTimeJump {
  std::uint64_t afterFrames = 0;
  double by = 0;
};

// What one start of the device delivers, taken from the world when it starts.
struct Delivery {
  double sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bufferFrames = 512;
  double speed = 1.0;
  bool stalls = false;
  std::uint64_t stallAfterFrames = 0;
  std::vector<ChannelSignal> signals;  // at most `channels`; the rest are silent
  std::vector<SampleTimeJump> jumps;   // ordered by afterFrames
  bool sampleTimeValid = true;
  bool hostTimeValid = true;
};

// Booleans are taken as they are, and any other value is read as a number, with nonzero meaning
// true. nlohmann's get<double> throws for a value that is neither.
bool truthy(const nlohmann::json& value) { return value.is_boolean() ? value.get<bool>() : value.get<double>() != 0; }

}  // namespace

struct IOProcRegistration {
  AudioObjectID device = 0;
  AudioDeviceIOProc proc = nullptr;
  void* clientData = nullptr;
  sim::WorldStore* store = nullptr;

  // Guarded by the registry mutex.
  bool running = false;
  std::thread ioThread;

  std::mutex signalMutex;
  std::condition_variable signal;
  // Set under signalMutex by halt, so a thread entering wait cannot miss the notify.
  std::atomic<bool> stopRequested{false};
  // Once set, the IO thread delivers nothing more and just waits for a stop.
  std::atomic<bool> deviceGone{false};
  std::atomic<bool> stalled{false};  // "input"."stalled" as the IO thread last read it
  Delivery delivery;
};

namespace sim {
namespace {

// Guards registry and each registration's running flag and ioThread.
std::mutex registryMutex;
// The threads hold their registration too, so one detached by a stop from inside the callback can
// finish even after the procedure was destroyed.
std::map<IOProcRegistration*, std::shared_ptr<IOProcRegistration>> registry;

// Whether the device's signal is held up for now: no callbacks until it resumes.
bool deviceStalled(const nlohmann::json& world, AudioObjectID id) {
  const nlohmann::json* device = findDevice(world, id);
  if (!device) return false;
  auto input = device->find("input");
  if (input == device->end() || !input->is_object()) return false;
  auto stalled = input->find("stalled");
  return stalled != input->end() && truthy(*stalled);
}

bool deviceAlive(const nlohmann::json& world, AudioObjectID id) {
  const nlohmann::json* device = findDevice(world, id);
  if (!device) return false;
  auto alive = device->find("alive");
  return alive == device->end() || truthy(*alive);
}

// Waits until the deadline or a stop request; true when stopped.
bool waitUntil(IOProcRegistration& r, std::chrono::steady_clock::time_point deadline) {
  if (r.stopRequested.load(std::memory_order_acquire)) return true;
  if (std::chrono::steady_clock::now() >= deadline) return false;
  std::unique_lock lock(r.signalMutex);
  // The predicate covers spurious wake-ups, and it covers a stop raised just before the lock was
  // taken. The result is true only when the wait ended on a stop.
  return r.signal.wait_until(lock, deadline, [&] { return r.stopRequested.load(std::memory_order_acquire); });
}

void waitForStop(IOProcRegistration& r) {
  std::unique_lock lock(r.signalMutex);
  // Used once delivery has ended, so that the thread still exists for halt to join when stop is
  // called.
  r.signal.wait(lock, [&] { return r.stopRequested.load(std::memory_order_acquire); });
}

// How often the IO thread looks whether its device is still in the world and alive. It looks when it
// wakes for a cycle anyway, so a device at its usual buffer sizes costs no extra wake-up; a slow one
// is still looked at within kWorldCheckLimit.
constexpr auto kWorldCheckPeriod = std::chrono::milliseconds(50);
// The limit is above the period, so a wake for a buffer that lands just after 50 ms has passed can
// do the check without an extra wake.
constexpr auto kWorldCheckLimit = std::chrono::milliseconds(90);

void checkWorld(IOProcRegistration& r) {
  try {
    const World world = r.store->read();
    r.stalled.store(deviceStalled(*world, r.device), std::memory_order_release);
    if (!deviceAlive(*world, r.device)) r.deviceGone.store(true, std::memory_order_release);
  } catch (const WorldError& e) {
    // When the world cannot be read, stalled and deviceGone keep their last values.
    reportWorldProblem(e);  // keep the device as it was until the world can be read again
  }
}

void deliver(IOProcRegistration& r) {
  const Delivery& d = r.delivery;
  // Samples are interleaved: frame i of channel c is at i * channels + c. For example, 512 frames
  // of 2 channels gives 1024 floats, reported as 4096 bytes.
  std::vector<float> samples(std::size_t(d.bufferFrames) * d.channels, 0.0f);
  AudioBufferList input;
  input.mNumberBuffers = 1;
  input.mBuffers[0].mNumberChannels = d.channels;
  input.mBuffers[0].mDataByteSize = std::uint32_t(samples.size() * sizeof(float));
  input.mBuffers[0].mData = samples.data();
  // Signals beyond the channel count are ignored. Channels without a signal are never written, so
  // they stay 0.
  const std::size_t signalCount = std::min<std::size_t>(d.signals.size(), d.channels);

  // For example, 512 frames at 48000 Hz and speed 1 gives about 10.67 ms per buffer, and speed 2
  // halves that.
  const auto period = std::chrono::duration<double>(double(d.bufferFrames) / d.sampleRate / d.speed);
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t frames = 0;
  double jumped = 0;
  std::size_t nextJump = 0;
  auto lastCheck = start;
  for (std::uint64_t cycle = 1;; ++cycle) {
    // Deadlines are counted from start rather than from the previous callback, so a late cycle
    // does not push every later one back.
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * double(cycle));
    for (;;) {
      // The thread sleeps until the buffer is due or until a world check is due, whichever comes
      // first.
      if (waitUntil(r, std::min(deadline, lastCheck + kWorldCheckLimit))) return;
      const auto now = std::chrono::steady_clock::now();
      // With 10.67 ms buffers, the first wake at or after 50 ms does the check, which is about
      // every fifth buffer.
      if (now - lastCheck >= kWorldCheckPeriod) {
        checkWorld(r);
        lastCheck = now;
      }
      // A wake caused only by a check before the deadline loops back and waits again.
      if (now >= deadline || r.deviceGone.load(std::memory_order_acquire)) break;
    }
    // frames counts what was delivered before this cycle. With stallAfterFrames 1000 and 512-frame
    // buffers, callbacks run at frames 0, 512 and 1024, and then delivery ends. With 0, no
    // callback runs at all.
    if (r.deviceGone.load(std::memory_order_acquire) || (d.stalls && frames >= d.stallAfterFrames)) {
      waitForStop(r);
      return;
    }
    // A stalled cycle does not advance frames, so the sample time resumes where it stopped while
    // deadlines keep moving.
    if (r.stalled.load(std::memory_order_acquire)) continue;
    while (nextJump < d.jumps.size() && d.jumps[nextJump].afterFrames <= frames) jumped += d.jumps[nextJump++].by;
    for (std::size_t c = 0; c < signalCount; ++c) {
      const ChannelSignal& s = d.signals[c];
      for (std::uint32_t i = 0; i < d.bufferFrames; ++i) {
        // n is the absolute frame index, so a sine continues smoothly across buffers. Sample-time
        // jumps do not shift its phase.
        const double n = double(frames + i);
        samples[std::size_t(i) * d.channels + c] =
            s.sine ? float(s.amplitude * std::sin(2.0 * std::numbers::pi * s.frequency * n / d.sampleRate)) : s.value;
      }
    }
    AudioTimeStamp now;
    now.mHostTime = monotonicNanoseconds();
    // Jumps whose afterFrames has been reached are added up just above. For example, a jump
    // {afterFrames 1024, by 100} makes the third callback's sample time 1124.
    now.mSampleTime = double(frames) + jumped;
    now.mRateScalar = 1.0;
    now.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    AudioTimeStamp inputTime = now;
    // Only the input timestamp's valid flags follow the world; the current-time stamp always
    // claims both.
    inputTime.mFlags = (d.sampleTimeValid ? kAudioTimeStampSampleTimeValid : 0u) |
                       (d.hostTimeValid ? kAudioTimeStampHostTimeValid : 0u);
    // The current time also serves as the output time, and no output buffers are passed.
    r.proc(r.device, &now, &input, &inputTime, nullptr, &now, r.clientData);
    frames += d.bufferFrames;
  }
}

Delivery deliveryOf(const nlohmann::json& device) {
  Delivery d;
  // at throws without "streamFormat", so startIOProc checks that key first.
  const auto& format = device.at("streamFormat");
  d.sampleRate = format.at("sampleRate").get<double>();
  d.channels = format.value("channelsPerFrame", 0u);
  auto input = device.find("input");
  // Without an "input" block, the delivery is 512 silent frames per buffer at speed 1 with no
  // stall or jumps.
  if (input == device.end()) return d;
  d.bufferFrames = input->value("bufferFrames", 512u);
  d.speed = input->value("speed", 1.0);
  // null, like an absent key, means the device never stalls.
  if (auto stall = input->find("stallAfterFrames"); stall != input->end() && !stall->is_null()) {
    d.stalls = true;
    d.stallAfterFrames = stall->get<std::uint64_t>();
  }
  if (auto valid = input->find("sampleTimeValid"); valid != input->end()) d.sampleTimeValid = truthy(*valid);
  if (auto valid = input->find("hostTimeValid"); valid != input->end()) d.hostTimeValid = truthy(*valid);
  if (auto channels = input->find("channels"); channels != input->end()) {
    for (const auto& channel : *channels) {
      ChannelSignal s;
      // Any waveform other than "sine" gives a constant channel.
      s.sine = channel.at("waveform") == "sine";
      // Only the keys of the channel's own waveform are part of the world format.
      if (s.sine) {
        s.frequency = channel.value("frequency", 0.0);
        s.amplitude = channel.value("amplitude", 1.0);
      } else {
        s.value = channel.value("value", 0.0f);
      }
      d.signals.push_back(s);
    }
  }
  if (auto jumps = input->find("sampleTimeJumps"); jumps != input->end()) {
    for (const auto& jump : *jumps) d.jumps.push_back({jump.at("afterFrames").get<std::uint64_t>(), jump.at("by").get<double>()});
    // deliver relies on this order. The sort is stable, so jumps with equal afterFrames keep their
    // world order and their amounts still all add up.
    std::stable_sort(d.jumps.begin(), d.jumps.end(),
                     [](const SampleTimeJump& a, const SampleTimeJump& b) { return a.afterFrames < b.afterFrames; });
  }
  return d;
}

std::shared_ptr<IOProcRegistration> registered(AudioObjectID device, AudioDeviceIOProcID procID) {
  auto it = registry.find(procID);
  // An ID registered for a different device counts as unknown.
  return it != registry.end() && it->second->device == device ? it->second : nullptr;
}

// Stops r's threads. The caller holds registryMutex.
void halt(IOProcRegistration& r) {
  // Stopping a procedure that is not running does nothing and still answers success.
  if (!r.running) return;
  {
    std::lock_guard lock(r.signalMutex);
    r.stopRequested.store(true, std::memory_order_release);
  }
  r.signal.notify_all();
  const auto self = std::this_thread::get_id();
  // Stopping from inside the callback: the IO thread ends when the callback returns.
  if (r.ioThread.get_id() == self) {
    // The detached thread keeps its own shared_ptr, so the registration outlives a destroy that
    // follows.
    r.ioThread.detach();
  } else {
    r.ioThread.join();
  }
  r.running = false;
}

OSStatus withWorld(WorldStore& store, const std::function<OSStatus(const nlohmann::json&)>& body) {
  try {
    return body(*store.read());
  } catch (const WorldError& e) {
    reportWorldProblem(e);
    // Any failure to read the world becomes kAudioHardwareUnspecifiedError for the caller.
    return kAudioHardwareUnspecifiedError;
  }
}

}  // namespace

OSStatus createIOProc(WorldStore& store, AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                      AudioDeviceIOProcID* outProcID) {
  return withWorld(store, [&](const nlohmann::json& world) {
    // Faults are checked before existence, so a fault can answer even for an unknown device.
    if (auto fault = findIOFault(world, device, "createIOProc")) return *fault;
    if (!objectExists(world, device)) return kAudioHardwareBadObjectError;
    // The object exists but is not a device, for example process 7.
    if (!findDevice(world, device)) return kAudioHardwareBadDeviceError;
    if (!proc || !outProcID) return kAudioHardwareIllegalOperationError;
    auto r = std::make_shared<IOProcRegistration>();
    r->device = device;
    r->proc = proc;
    r->clientData = clientData;
    r->store = &store;
    std::lock_guard lock(registryMutex);
    registry.emplace(r.get(), r);
    *outProcID = r.get();
    return kAudioHardwareNoError;
  });
}

OSStatus startIOProc(WorldStore& store, AudioObjectID device, AudioDeviceIOProcID procID) {
  return withWorld(store, [&](const nlohmann::json& world) {
    if (auto fault = findIOFault(world, device, "start")) return *fault;
    std::lock_guard lock(registryMutex);
    const auto r = registered(device, procID);
    if (!r) return kAudioHardwareBadObjectError;
    // Starting a procedure that is already running succeeds without restarting it.
    if (r->running) return kAudioHardwareNoError;
    const nlohmann::json* entry = findDevice(world, device);
    if (!entry) return kAudioHardwareBadDeviceError;
    // A positive sample rate is needed because deliver divides by it. A zero, negative or NaN rate
    // fails this test.
    if (!entry->contains("streamFormat") || !(entry->at("streamFormat").at("sampleRate").get<double>() > 0)) {
      return kAudioHardwareIllegalOperationError;
    }
    r->delivery = deliveryOf(*entry);
    // Cleared so that a start after a stop runs again instead of returning at once.
    r->stopRequested.store(false);
    // A device already dead at start gets a thread that goes straight to waiting for a stop.
    r->deviceGone.store(!deviceAlive(world, device));
    r->stalled.store(deviceStalled(world, device));
    r->running = true;
    // The thread captures the shared_ptr, so the registration stays alive as long as the thread
    // runs.
    r->ioThread = std::thread([r] { deliver(*r); });
    return kAudioHardwareNoError;
  });
}

OSStatus stopIOProc(WorldStore& store, AudioObjectID device, AudioDeviceIOProcID procID) {
  return withWorld(store, [&](const nlohmann::json& world) {
    if (auto fault = findIOFault(world, device, "stop")) return *fault;
    std::lock_guard lock(registryMutex);
    const auto r = registered(device, procID);
    if (!r) return kAudioHardwareBadObjectError;
    halt(*r);
    return kAudioHardwareNoError;
  });
}

// The world is not read here, so no fault or world error can stop a destroy.
OSStatus destroyIOProc(WorldStore&, AudioObjectID device, AudioDeviceIOProcID procID) {
  std::lock_guard lock(registryMutex);
  const auto r = registered(device, procID);
  if (!r) return kAudioHardwareBadObjectError;
  halt(*r);
  // This drops only the registry's reference; a detached IO thread may still hold its own.
  registry.erase(r.get());
  return kAudioHardwareNoError;
}

}  // namespace sim
}  // namespace orvo::platform
