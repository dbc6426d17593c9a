// Wall time of one `orvo-meet-microphone` run against a browser that answers at once and against one
// whose second window, and everything below it, never answers. The pass is bounded by its 0.8 s
// deadline plus the reads of the one visit under way, each cut off by the 0.15 s messaging timeout,
// not by the platform's default timeout of 6 s.
#include <benchmark/benchmark.h>

#include "tests/observer/accessibility_trees.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using nlohmann::json;

json browser(bool secondWindowHangs) {
  json second = window("https://example.com/", json::array({group(json::array({button("Send")}))}));
  if (secondWindowHangs) second["replyDelayMs"] = 30000;
  return worldWith(json::array({{{"bundleIdentifier", "com.google.Chrome"},
                                 {"pid", 501},
                                 {"AXWindows", json::array({meetingWindow("abc-defg-hij"), second})}}}));
}

void BM_ObserverPass(benchmark::State& state) {
  const TestWorld world(browser(state.range(0) != 0));
  for (auto _ : state) {
    const auto result = runProcess(binaryPath("orvo-meet-microphone"), {}, world.environment());
    if (result.exitStatus != 0) state.SkipWithError("the observer failed");
  }
}
BENCHMARK(BM_ObserverPass)
    ->ArgName("secondWindowHangs")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace orvo::test
