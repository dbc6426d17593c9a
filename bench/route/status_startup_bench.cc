// Wall time of one `orvo-audio-route status` against the default world, beside starting and ending
// a trivial process, so that the tool's own start-up and work show as the difference.
#include <benchmark/benchmark.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

const TempDir& worldDir() {
  static const TempDir dir;
  return dir;
}

std::map<std::string, std::string> environment() { return {{"ORVO_SIM_WORLD", worldDir().file("world.json")}}; }

void BM_TrivialProcess(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(runProcess("/bin/true", {}).exitStatus);
}
BENCHMARK(BM_TrivialProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatusCommand(benchmark::State& state) {
  runProcess(binaryPath("orvo-sim"), {"reset"}, environment());
  for (auto _ : state) {
    const auto result = runProcess(binaryPath("orvo-audio-route"), {"status"}, environment());
    if (result.exitStatus != 0) state.SkipWithError(result.standardError.c_str());
  }
}
BENCHMARK(BM_StatusCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvo::test
