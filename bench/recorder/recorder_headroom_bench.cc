// The recorder's headroom: the highest "speed" of the simulated microphone (frames delivered per second
// as a multiple of its 48 kHz rate) at which a 2-second recording still drops no frame and the file holds
// every frame delivered. Speeds double until a recording fails, then the gap is bisected.
//
// Counters: max_speed_without_drops (the configured speed) and its delivered_multiple (frames the
// recorder actually captured per second of recording, over 48000), which tells whether the simulated
// device itself kept up with the speed asked of it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/recorder/recorder_e2e_support.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

struct Outcome {
  bool clean = false;
  double delivered_multiple = 0;
};

// The test suite's machine with the virtual microphone, delivering at that speed.
nlohmann::json world_at(double speed) {
  nlohmann::json world = orvo::test::machine_with_microphone();
  for (auto& device : world["devices"]) {
    if (device["id"] == orvo::test::microphone_id) device["input"]["speed"] = speed;
  }
  return world;
}

Outcome record_at(double speed) {
  const orvo::test::TestWorld world(world_at(speed));
  const orvo::test::TempDir dir;
  const std::string wav = dir.file("audio.wav");
  const std::string events = dir.file("events.jsonl");
  const auto result = orvo::test::runProcess(orvo::test::binaryPath("orvo-demo-recorder"),
                                             {wav, events, "2", std::to_string(getpid())}, world.environment());
  Outcome outcome;
  std::vector<std::string> lines;
  std::istringstream log(orvo::test::readFile(events));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  if (result.exitStatus != 0 || lines.size() < 3) return outcome;
  const auto first = nlohmann::json::parse(lines[1]);  // "started", after the recording point
  const auto last = nlohmann::json::parse(lines.back());
  const auto captured = last["capturedFrames"].get<std::uint64_t>();
  const std::uint64_t wav_frames = (orvo::test::readFile(wav).size() - 44) / 2;
  const double seconds = (last["monotonicMs"].get<double>() - first["monotonicMs"].get<double>()) / 1000.0;
  outcome.clean = last["droppedFrames"] == 0 && wav_frames == captured;
  outcome.delivered_multiple = double(captured) / seconds / 48000.0;
  return outcome;
}

void BM_RecorderHeadroom(benchmark::State& state) {
  double best = 0, best_multiple = 0, failed = 0;
  for (auto _ : state) {
    for (double speed = 1; speed <= 4096; speed *= 2) {
      const Outcome outcome = record_at(speed);
      if (!outcome.clean) {
        failed = speed;
        break;
      }
      best = speed;
      best_multiple = outcome.delivered_multiple;
    }
    for (int step = 0; step < 3 && failed > 0 && best > 0; ++step) {
      const double middle = (best + failed) / 2;
      const Outcome outcome = record_at(middle);
      if (outcome.clean) {
        best = middle;
        best_multiple = outcome.delivered_multiple;
      } else {
        failed = middle;
      }
    }
  }
  state.counters["max_speed_without_drops"] = best;
  state.counters["delivered_multiple"] = best_multiple;
  state.counters["first_failing_speed"] = failed;
}
BENCHMARK(BM_RecorderHeadroom)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
