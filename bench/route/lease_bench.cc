// The route lease as the app uses it, over pipes against the simulated machine:
// - the round trip of one "volume-status" request (write the line, read the reply);
// - the time from a change of the virtual speaker's volume, made by this process, to the volume
//   target showing it (the simulated machine's cross-process listener delivery plus the bridge).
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

nlohmann::json world() {
  nlohmann::json speaker = outputDevice(kVirtualSpeaker, "ORVO Speaker_UID", "ORVO Speaker", "virt");
  speaker["forwarding"] = {{"mask", 0}};
  return {{"osVersion", "14.5.0"},
          {"defaultInput", 0},
          {"defaultOutput", kVirtualSpeaker},
          {"devices", {outputDevice(kTarget, "BuiltInSpeaker", "MacBook Pro Speakers", "bltn"), speaker}},
          {"processes", nlohmann::json::array()},
          {"faults", nlohmann::json::array()},
          {"accessibility", {{"trusted", true}, {"applications", nlohmann::json::array()}}},
          {"postedEvents", nlohmann::json::array()}};
}

// One lease on a fresh world, shared by the benchmarks of this process. This process reaches the same
// world through the platform layer.
struct Lease {
  TestWorld machine{world()};
  TempDir dir;
  std::unique_ptr<InteractiveProcess> process;

  Lease() {
    setenv("ORVO_SIM_WORLD", machine.path().c_str(), 1);
    process = std::make_unique<InteractiveProcess>(binaryPath("orvo-audio-route"),
                                                   std::vector<std::string>{"lease", dir.file("lease.lock")},
                                                   machine.environment());
    process->readLine();
  }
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
  for (auto _ : state) {
    if (l.request(R"(["volume-status"])").empty()) state.SkipWithError("no reply");
  }
}
BENCHMARK(BM_VolumeStatusRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_VirtualVolumeReachesTarget(benchmark::State& state) {
  Lease& l = lease();
  const std::string reply = l.request(R"(["volume-target","MacBook Pro Speakers"])");
  if (reply.find("\"supported\":true") == std::string::npos) {
    state.SkipWithError(("volume-target failed: " + reply).c_str());
    return;
  }
  // volume-target made the target the default output; forwarding needs the virtual speaker there.
  platform::AudioObjectID speaker = kVirtualSpeaker;
  const AudioObjectPropertyAddress defaultOutput{platform::kAudioHardwarePropertyDefaultOutputDevice,
                                                 platform::kAudioObjectPropertyScopeGlobal, 0};
  platform::audioHardware().setPropertyData(platform::kAudioObjectSystemObject, defaultOutput, sizeof speaker, &speaker);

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

}  // namespace
}  // namespace orvo::test
