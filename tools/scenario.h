#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/world_store.h"

namespace orvo::tools {

// A scenario file that cannot be played. what() names the file and the entry ("steps[2] (unplug): ...").
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Applies one orvo-sim verb (its words, verb first) to a world; throws std::runtime_error when the
// world refuses it. The scenario reuses the tool's verbs so that both change the world the same way.
using VerbChange = std::function<void(nlohmann::json&, const std::vector<std::string>&)>;

// The latest time a step may have: one day after the start.
constexpr std::int64_t kMaxAtMs = 86'400'000;
// The largest scenario file that is read.
constexpr std::size_t kMaxScenarioBytes = 1 << 20;

// One change of the timeline: when (milliseconds from the start), a short description for the log,
// and the change itself.
struct ScenarioStep {
  std::int64_t atMs = 0;
  std::string action;
  std::string description;
  std::function<void(nlohmann::json&)> apply;
};

// Reads the scenario at path. Throws ScenarioError for a file that cannot be read, is not JSON, nests
// values deeper than a world may, or has an entry that is malformed.
std::vector<ScenarioStep> loadScenario(const std::string& path, const VerbChange& verbs);

// Applies every step, in order, to a copy of world and checks the result against the world format
// after the last step of each time, as playScenario applies them, so that a scenario that would fail
// part-way is refused before it changes anything. Throws ScenarioError naming the first entry that
// fails. Costs one check of the world per distinct time, not per step.
void rehearseScenario(const std::string& path, const std::vector<ScenarioStep>& steps, nlohmann::json world);

// Applies each step through store at its time from now (so that the machine's listeners fire), writes
// one line per applied step on log, and returns when the last one is applied. The steps that share a
// time are one change of the world, applied in list order and written once. Throws ScenarioError when
// the world refuses a step (the steps of earlier times stay applied, none of its own time does).
void playScenario(const std::string& path, const std::vector<ScenarioStep>& steps,
                  platform::sim::WorldStore& store, std::ostream& log);

}  // namespace orvo::tools
