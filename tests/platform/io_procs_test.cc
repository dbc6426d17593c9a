/*
 * Drives the backend audio hardware's IO procedure against a simulated microphone, device 4, with
 * three 32-bit float channels at 48 kHz. Each test writes a world file through TestWorld and
 * points ORVO_SIM_WORLD at it. It then registers record as the IO procedure with a Recording as
 * its client data, starts the device, waits for callbacks and stops it. record copies each cycle's
 * time stamp and input samples under a mutex; the cycles are inspected after deviceStop has
 * returned. Some tests edit the world while the device runs, to check that faults, removal and
 * death end or fail the IO.
 */
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/audio_hardware.h"
#include "tests/support/temp_dir.h"

namespace orvo::platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The signal test expects every cycle's host time to lie between two readings of this clock, so it
// must be the clock the simulated device stamps with.
std::uint64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

// One IO callback's copy of its time stamp and its interleaved input samples.
struct Cycle {
  double sampleTime;
  std::uint64_t hostTime;
  std::uint32_t flags;
  std::uint32_t channels;
  std::vector<float> samples;
};

// What the IO procedure saw; written on the IO thread, read after deviceStop has returned.
struct Recording {
  std::mutex mutex;
  std::vector<Cycle> cycles;
  // Polled by the test thread without the mutex, hence atomic; inside shows whether a callback is
  // running at the moment it is read.
  std::atomic<int> count{0};
  std::atomic<bool> inside{false};
  // Sleep added to every callback, to keep the IO thread busy while stop is called.
  std::chrono::milliseconds work{0};
};

OSStatus record(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input, const AudioTimeStamp* time,
                AudioBufferList*, const AudioTimeStamp*, void* clientData) {
  auto& recording = *static_cast<Recording*>(clientData);
  recording.inside = true;
  // Only the first buffer is copied; the float count is the byte size over 4, e.g. 256 frames × 3
  // channels × 4 bytes = 3072 bytes gives 768 floats.
  const AudioBuffer& buffer = input->mBuffers[0];
  const auto* data = static_cast<const float*>(buffer.mData);
  {
    std::lock_guard lock(recording.mutex);
    recording.cycles.push_back({time->mSampleTime, time->mHostTime, time->mFlags, buffer.mNumberChannels,
                                std::vector<float>(data, data + buffer.mDataByteSize / 4)});
  }
  if (recording.work.count() > 0) std::this_thread::sleep_for(recording.work);
  // Counted only after the copy and the sleep, so waitForCycles(n) means n callbacks have fully
  // finished.
  recording.count.fetch_add(1);
  recording.inside = false;
  return 0;
}

// 12 bytes per frame is 3 channels of 32 bits each, which matches the three samples per frame that
// the tests index.
json microphone(json input) {
  return {{"id", 4},
          {"uid", "mic"},
          {"name", "ORVO Microphone"},
          {"alive", true},
          {"inputStreams", 1},
          {"streamFormat",
           {{"sampleRate", 48000}, {"formatID", "lpcm"}, {"formatFlags", 9}, {"bytesPerPacket", 12},
            {"framesPerPacket", 1}, {"bytesPerFrame", 12}, {"channelsPerFrame", 3}, {"bitsPerChannel", 32}}},
          {"input", std::move(input)}};
}

class IOProcsTest : public ::testing::Test {
 protected:
  // Assigning the unique_ptr destroys the previous TestWorld; setenv with overwrite set points the
  // backend at the newest file.
  void useWorld(json input) {
    world = std::make_unique<test::TestWorld>(json{{"devices", {microphone(std::move(input))}}});
    setenv("ORVO_SIM_WORLD", world->path().c_str(), 1);
  }

  // Creates and starts the IO procedure on device 4.
  void start() {
    ASSERT_EQ(hardware.createIOProcID(4, record, &recording, &procID), 0);
    ASSERT_EQ(hardware.deviceStart(4, procID), 0);
  }

  void stop() {
    EXPECT_EQ(hardware.deviceStop(4, procID), 0);
    EXPECT_EQ(hardware.destroyIOProcID(4, procID), 0);
  }

  // Polls every 5 ms for up to 1000 rounds, about 5 s, before failing.
  void waitForCycles(int n) {
    for (int i = 0; i < 1000 && recording.count < n; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GE(recording.count, n);
  }

  AudioHardware& hardware = backendAudioHardware();
  std::unique_ptr<test::TestWorld> world;
  Recording recording;
  AudioDeviceIOProcID procID = nullptr;
};

TEST_F(IOProcsTest, DeliversTheSignalWithSampleTimesJumpsAndStall) {
  useWorld({{"bufferFrames", 256},
            {"channels", {{{"waveform", "sine"}, {"frequency", 1000}, {"amplitude", 0.5}},
                          {{"waveform", "constant"}, {"value", 0.25}}}},
            {"speed", 40},
            {"stallAfterFrames", 1024},
            {"sampleTimeJumps", {{{"afterFrames", 512}, {"by", 100}}}}});
  const std::uint64_t before = monotonicNanoseconds();
  start();
  waitForCycles(4);
  std::this_thread::sleep_for(100ms);  // 40 more cycles' worth of time: the stalled device stays quiet
  const std::uint64_t after = monotonicNanoseconds();
  stop();

  ASSERT_EQ(recording.cycles.size(), 4u);
  // Cycles start at 0 and 256; the jump after 512 frames adds 100, giving 612 and then 868; the
  // stall after 1024 frames leaves exactly four cycles.
  const double expectedSampleTimes[] = {0, 256, 612, 868};
  std::uint64_t previousHost = before;
  for (std::size_t k = 0; k < 4; ++k) {
    const Cycle& cycle = recording.cycles[k];
    EXPECT_EQ(cycle.sampleTime, expectedSampleTimes[k]);
    EXPECT_EQ(cycle.flags, kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid);
    EXPECT_GE(cycle.hostTime, previousHost);
    EXPECT_LE(cycle.hostTime, after);
    previousHost = cycle.hostTime;
    ASSERT_EQ(cycle.channels, 3u);
    ASSERT_EQ(cycle.samples.size(), 256u * 3);
    for (std::size_t i = 0; i < 256; ++i) {
      // The waveform is indexed by frames delivered, not by sample time: cycle 2 starts at n = 512
      // even though its sample time is 612.
      const double n = double(k * 256 + i);
      EXPECT_EQ(cycle.samples[i * 3], float(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / 48000.0))) << n;
      EXPECT_EQ(cycle.samples[i * 3 + 1], 0.25f);
      EXPECT_EQ(cycle.samples[i * 3 + 2], 0.0f);  // beyond the listed channels: silence
    }
  }
}

TEST_F(IOProcsTest, TimeStampFlagsFollowTheWorld) {
  // Only host time is marked valid, so the flags must carry that bit alone.
  useWorld({{"bufferFrames", 64}, {"speed", 20}, {"sampleTimeValid", false}, {"hostTimeValid", true}});
  start();
  waitForCycles(2);
  stop();
  EXPECT_EQ(recording.cycles[0].flags, kAudioTimeStampHostTimeValid);
}

TEST_F(IOProcsTest, CallbacksStopWhenTheDeviceGoesOrDies) {
  // The device leaving the world entirely and the device being marked dead must both stop the
  // callbacks.
  const std::function<void(json&)> endings[] = {
      [](json& w) { w["devices"] = json::array(); },
      [](json& w) { w["devices"][0]["alive"] = false; },
  };
  for (const auto& ending : endings) {
    // The same Recording is reused for both endings, so its count starts again from zero.
    recording.count = 0;
    useWorld({{"bufferFrames", 480}});  // a cycle every 10 ms
    start();
    waitForCycles(3);
    world->update(ending);
    // After the ending, a 200 ms window with no new callbacks shows the IO thread has stopped
    // calling.
    std::this_thread::sleep_for(300ms);  // the IO thread notices within 100 ms
    const int seen = recording.count;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recording.count, seen);
    // Stop and destroy still succeed for a device that has gone or died.
    EXPECT_EQ(hardware.deviceStop(4, procID), 0);
    EXPECT_EQ(hardware.destroyIOProcID(4, procID), 0);
  }
}

TEST_F(IOProcsTest, StopReturnsAfterTheLastCallbackHasReturned) {
  useWorld({{"bufferFrames", 48}, {"speed", 10}});
  recording.work = 20ms;  // the callback is busy most of the time
  start();
  waitForCycles(2);
  stop();
  // A callback is busy for 20 ms of each cycle, so inside being false right after stop shows that
  // stop waited for it to return.
  EXPECT_FALSE(recording.inside);
  const int seen = recording.count;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recording.count, seen);
}

// Faults are matched by object id and operation and return their status; id 77 is unknown, and id
// 9 is a process, not a device.
TEST_F(IOProcsTest, FaultsAndUnknownDevicesFailTheIOOperations) {
  useWorld({{"bufferFrames", 512}});
  world->update([](json& w) {
    w["devices"].push_back({{"id", 5}, {"uid", "other"}});
    w["processes"] = {{{"id", 9}}};
    w["faults"] = {{{"object", 5}, {"operation", "createIOProc"}, {"status", -1}},
                   {{"object", 4}, {"operation", "start"}, {"status", -2}}};
  });
  AudioDeviceIOProcID id = nullptr;
  EXPECT_EQ(hardware.createIOProcID(5, record, &recording, &id), -1);
  EXPECT_EQ(hardware.createIOProcID(77, record, &recording, &id), kAudioHardwareBadObjectError);
  EXPECT_EQ(hardware.createIOProcID(9, record, &recording, &id), kAudioHardwareBadDeviceError);
  ASSERT_EQ(hardware.createIOProcID(4, record, &recording, &id), 0);
  EXPECT_EQ(hardware.deviceStart(4, id), -2);
  // Replacing the second fault moves it from start to stop, so the next start succeeds and the
  // stop fails with -3.
  world->update([](json& w) { w["faults"][1] = {{"object", 4}, {"operation", "stop"}, {"status", -3}}; });
  ASSERT_EQ(hardware.deviceStart(4, id), 0);
  EXPECT_EQ(hardware.deviceStop(4, id), -3);  // the fault leaves the device running
  waitForCycles(1);
  world->update([](json& w) { w["faults"] = json::array(); });
  EXPECT_EQ(hardware.deviceStop(4, id), 0);
  EXPECT_EQ(hardware.destroyIOProcID(4, id), 0);
  // The IO procedure is already destroyed, so its id is no longer a known object.
  EXPECT_EQ(hardware.destroyIOProcID(4, id), kAudioHardwareBadObjectError);
}

}  // namespace
}  // namespace orvo::platform
