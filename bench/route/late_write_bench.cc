// Wall time of one `orvo-audio-route restore` whose default-output write lands at once, 100 ms late,
// or never: the confirming read waits for a late write only until it is seen, and for one that never
// lands at most writeLandingLimit (2.5 s, the latest real devices apply such a write, and a margin).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "platform/sim/default_world.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using nlohmann::json;

enum Landing { kAtOnce, kLate, kNever };

void BM_RestoreOutput(benchmark::State& state) {
  json start = platform::sim::defaultWorld();
  start["defaultOutput"] = 5;  // the virtual speaker
  const json dOut = {{"object", 1}, {"selector", "dOut"}, {"scope", "glob"}, {"element", 0}};
  if (state.range(0) == kLate) {
    json late = dOut;
    late["delayMs"] = 100;
    start["lateWrites"] = json::array({late});
  } else if (state.range(0) == kNever) {
    json ignored = dOut;
    ignored["operation"] = "write";
    ignored["ignore"] = true;
    start["faults"] = json::array({ignored});
  }
  const TestWorld world(start);
  for (auto _ : state) {
    state.PauseTiming();
    world.write(start);
    state.ResumeTiming();
    const auto result = runProcess(binaryPath("orvo-audio-route"),
                                   {"restore", "BuiltInMicrophoneDevice", "BuiltInSpeakerDevice"}, world.environment());
    if (result.exitStatus != 0) state.SkipWithError(result.standardError.c_str());
  }
}
BENCHMARK(BM_RestoreOutput)
    ->ArgName("landing")
    ->Arg(kAtOnce)
    ->Arg(kLate)
    ->Arg(kNever)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace orvo::test
