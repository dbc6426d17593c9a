// The route lease as the app uses it, over pipes against the simulated machine:
// - the round trip of one "volume-status" request (write the line, read the reply);
// - the time from a change of the virtual speaker's volume, made by this process, to the volume
//   target showing it (the simulated machine's cross-process listener delivery plus the bridge);
// - with a target that applies volume writes a second late, the time from the last of a user's quick
//   changes to the last change of either side, both then holding it ("settled"), and that time over
//   the device's delay.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "platform/audio_hardware.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using platform::AudioObjectPropertyAddress;

constexpr platform::AudioObjectID kVirtualSpeaker = 5;
constexpr platform::AudioObjectID kTarget = 3;

nlohmann::json control(const char* selector, nlohmann::json value) {
  return {{"selector", selector}, {"scope", "outp"}, {"element", 0}, {"value", std::move(value)}, {"settable", true}};
}

nlohmann::json outputDevice(int id, const char* uid, const char* name, const char* transport) {
  return {{"id", id}, {"uid", uid}, {"name", name}, {"transport", transport}, {"alive", true}, {"inputStreams", 0},
          {"outputStreams", 1}, {"controls", {control("volm", 0.5), control("mute", 0u)}}};
}

nlohmann::json world(int targetDelayMs = 0) {
  nlohmann::json speaker = outputDevice(kVirtualSpeaker, "ORVO Speaker_UID", "ORVO Speaker", "virt");
  speaker["forwarding"] = {{"mask", 0}};
  return {{"osVersion", "14.5.0"},
          {"defaultInput", 0},
          {"defaultOutput", kVirtualSpeaker},
          {"devices", {outputDevice(kTarget, "BuiltInSpeaker", "MacBook Pro Speakers", "bltn"), speaker}},
          {"processes", nlohmann::json::array()},
          {"faults", nlohmann::json::array()},
          {"accessibility", {{"trusted", true}, {"applications", nlohmann::json::array()}}},
          {"postedEvents", nlohmann::json::array()},
          {"lateWrites", targetDelayMs == 0 ? nlohmann::json::array()
                                            : nlohmann::json::array({{{"object", kTarget},
                                                                      {"selector", "volm"},
                                                                      {"delayMs", targetDelayMs}}})}};
}

// One lease on a fresh world, shared by the benchmarks of this process. This process reaches the same
// world through the platform layer.
struct Lease {
  TestWorld machine;
  TempDir dir;
  std::unique_ptr<InteractiveProcess> process;

  explicit Lease(int targetDelayMs = 0) : machine(world(targetDelayMs)) {
    use();
    process = std::make_unique<InteractiveProcess>(binaryPath("orvo-audio-route"),
                                                   std::vector<std::string>{"lease", dir.file("lease.lock")},
                                                   machine.environment());
    process->readLine();
  }
  // This process's platform calls go to this lease's world.
  void use() { setenv("ORVO_SIM_WORLD", machine.path().c_str(), 1); }
  std::string request(const std::string& line) {
    process->writeLine(line);
    return process->readLine();
  }
};

Lease& lease() {
  static Lease shared;
  return shared;
}

void BM_VolumeStatusRoundTrip(benchmark::State& state) {
  Lease& l = lease();
  l.use();
  for (auto _ : state) {
    if (l.request(R"(["volume-status"])").empty()) state.SkipWithError("no reply");
  }
}
BENCHMARK(BM_VolumeStatusRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Selects the built-in speakers as the lease's volume target, then makes the virtual speaker the default
// output again (volume-target moved it), since only then is its volume forwarded.
bool forwardFromVirtualSpeaker(Lease& l, benchmark::State& state) {
  const std::string reply = l.request(R"(["volume-target","MacBook Pro Speakers"])");
  if (reply.find("\"supported\":true") == std::string::npos) {
    state.SkipWithError(("volume-target failed: " + reply).c_str());
    return false;
  }
  platform::AudioObjectID speaker = kVirtualSpeaker;
  const AudioObjectPropertyAddress defaultOutput{platform::kAudioHardwarePropertyDefaultOutputDevice,
                                                 platform::kAudioObjectPropertyScopeGlobal, 0};
  platform::audioHardware().setPropertyData(platform::kAudioObjectSystemObject, defaultOutput, sizeof speaker, &speaker);
  return true;
}

void BM_VirtualVolumeReachesTarget(benchmark::State& state) {
  Lease& l = lease();
  l.use();
  if (!forwardFromVirtualSpeaker(l, state)) return;

  const AudioObjectPropertyAddress volume{platform::kAudioDevicePropertyVolumeScalar,
                                          platform::kAudioObjectPropertyScopeOutput, 0};
  int step = 0;
  for (auto _ : state) {
    const float wanted = static_cast<float>(10 + step++ % 80) / 100.0f;
    const auto start = std::chrono::steady_clock::now();
    platform::audioHardware().setPropertyData(kVirtualSpeaker, volume, sizeof wanted, &wanted);
    float seen = -1;
    while (seen != wanted) {
      std::uint32_t size = sizeof seen;
      platform::audioHardware().getPropertyData(kTarget, volume, &size, &seen);
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
        state.SkipWithError("the target never showed the change");
        return;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_VirtualVolumeReachesTarget)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

float readVolume(platform::AudioObjectID device) {
  const AudioObjectPropertyAddress volume{platform::kAudioDevicePropertyVolumeScalar,
                                          platform::kAudioObjectPropertyScopeOutput, 0};
  float value = -1;
  std::uint32_t size = sizeof value;
  platform::audioHardware().getPropertyData(device, volume, &size, &value);
  return value;
}

void BM_LastChangeSettlesWithLateTarget(benchmark::State& state) {
  const int delayMs = static_cast<int>(state.range(0));
  Lease l(delayMs);
  if (!forwardFromVirtualSpeaker(l, state)) return;
  const AudioObjectPropertyAddress volume{platform::kAudioDevicePropertyVolumeScalar,
                                          platform::kAudioObjectPropertyScopeOutput, 0};
  int round = 0;
  double total = 0;
  for (auto _ : state) {
    // A user drags the speaker's slider: three values 100 ms apart, the target a second behind.
    float last = 0;
    for (int i = 0; i < 3; ++i) {
      last = static_cast<float>(10 + (round * 3 + i) % 80) / 100.0f;
      platform::audioHardware().setPropertyData(kVirtualSpeaker, volume, sizeof last, &last);
      if (i < 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ++round;
    // Settled: the last moment either side changed, watched until a second after the device's delay;
    // both must then hold the last value.
    const auto start = std::chrono::steady_clock::now();
    auto settledAt = start;
    float speakerSeen = readVolume(kVirtualSpeaker), targetSeen = readVolume(kTarget);
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(delayMs + 1000)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const float speakerNow = readVolume(kVirtualSpeaker), targetNow = readVolume(kTarget);
      if (speakerNow != speakerSeen || targetNow != targetSeen) settledAt = std::chrono::steady_clock::now();
      speakerSeen = speakerNow;
      targetSeen = targetNow;
    }
    if (speakerSeen != last || targetSeen != last) {
      state.SkipWithError("the sides did not settle on the last value");
      return;
    }
    const double seconds = std::chrono::duration<double>(settledAt - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["overDelay"] = total / static_cast<double>(state.iterations()) / (delayMs / 1000.0);
}
BENCHMARK(BM_LastChangeSettlesWithLateTarget)
    ->ArgName("delayMs")
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
}  // namespace orvo::test
