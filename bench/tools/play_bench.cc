// What orvo-sim play costs for a scenario of N steps at one time, each adding a window to the browser
// (so the world grows with every step): loading the file, rehearsing it on the current world and
// playing it through the world's store. The figure is the time per play and the fitted complexity,
// which should be linear in N.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "platform/sim/default_world.h"
#include "platform/sim/world_store.h"
#include "tests/support/temp_dir.h"
#include "tools/scenario.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// Scenarios here use no verb of the tool's.
void noVerb(json&, const std::vector<std::string>&) {}

void BM_PlayStepsAtOneTime(benchmark::State& state) {
  const test::TempDir dir;
  json steps = json::array();
  for (int i = 0; i < state.range(0); ++i) {
    steps.push_back({{"atMs", 0},
                     {"action", "add-window"},
                     {"window", {{"AXRole", "AXWindow"}, {"AXTitle", "Window " + std::to_string(i)}}}});
  }
  const std::string path = dir.file("scenario.json");
  test::writeFile(path, json{{"steps", steps}}.dump());
  platform::sim::WorldStore store(dir.file("world.json"));
  std::ostringstream log;
  for (auto _ : state) {
    state.PauseTiming();
    store.replace(platform::sim::defaultWorld());
    log.str("");
    state.ResumeTiming();
    const auto loaded = loadScenario(path, noVerb);
    rehearseScenario(path, loaded, *store.read());
    playScenario(path, loaded, store, log);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlayStepsAtOneTime)->RangeMultiplier(2)->Range(250, 4000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace orvo::tools
