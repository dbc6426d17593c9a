// The scenario loader of orvo-sim, given any bytes as the scenario file, and the rehearsal of what
// it loaded on the default world.
//
// Properties: loading ends in a list of steps or in a ScenarioError naming the file, never in
// anything else; a loaded scenario has one step per entry, at the times the file gives, in order,
// each with a known action; its "description", when present, is a string; the element a control
// change names reaches the change unchanged; a rehearsal on the default world ends normally or in a
// ScenarioError.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/default_world.h"
#include "tests/fuzz/fuzz_property.h"
#include "tests/support/temp_dir.h"
#include "tools/scenario.h"

namespace {

using nlohmann::json;
using orvo::tools::ScenarioError;
using orvo::tools::ScenarioStep;

// orvo-sim's verbs are its own; here a verb only notes its words in the world, which keeps the
// world format (it allows keys it does not know).
void noteVerb(json& world, const std::vector<std::string>& words) { world["fuzzVerbs"].push_back(words); }

std::vector<ScenarioStep> load(const std::string& path) {
  try {
    return orvo::tools::loadScenario(path, noteVerb);
  } catch (const ScenarioError& error) {
    const std::string prefix = "scenario " + path + ": ";
    FUZZ_PROPERTY(std::string(error.what()).starts_with(prefix) && std::string(error.what()).size() > prefix.size(),
                  "a refusal names the file and the problem");
    return {};
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    FUZZ_PROPERTY(false, "loading a scenario fails only with ScenarioError");
  }
  return {};
}

void checkSteps(const std::string& text, const std::vector<ScenarioStep>& steps) {
  static const std::set<std::string> actions = {
      "unplug",     "replug",        "set-default", "set-volume",     "set-mute",  "stall",        "resume",
      "add-window", "remove-window", "add-meeting", "remove-meeting", "add-fault", "clear-faults"};
  const json scenario = json::parse(text);
  if (scenario.contains("description")) {
    FUZZ_PROPERTY(scenario["description"].is_string(), "a scenario's description is a string");
  }
  const json& entries = scenario["steps"];
  FUZZ_PROPERTY(!steps.empty() && steps.size() == entries.size(), "a scenario has one step per entry");
  for (std::size_t i = 0; i < steps.size(); ++i) {
    FUZZ_PROPERTY(entries[i]["atMs"].is_number_unsigned() &&
                      entries[i]["atMs"].get<std::uint64_t>() == static_cast<std::uint64_t>(steps[i].atMs) &&
                      steps[i].atMs >= 0,
                  "a step comes at the time its entry gives");
    FUZZ_PROPERTY(i == 0 || steps[i - 1].atMs <= steps[i].atMs, "steps come in order of time");
    // Playing waits until the start plus atMs on the steady clock, which counts nanoseconds.
    FUZZ_PROPERTY(steps[i].atMs <= std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::duration::max()).count(),
                  "a step's time fits the clock that plays it");
    FUZZ_PROPERTY(actions.count(steps[i].action) == 1 && entries[i]["action"] == steps[i].action,
                  "a step has its entry's known action");
    if ((steps[i].action == "set-volume" || steps[i].action == "set-mute") && entries[i].contains("element")) {
      json world = json::object();
      steps[i].apply(world);
      // set-control UID SELECTOR SCOPE ELEMENT VALUE
      FUZZ_PROPERTY(world["fuzzVerbs"][0][4] == entries[i]["element"].dump(),
                    "a control change names the element its entry gives");
    }
  }
}

void rehearse(const std::string& path, const std::vector<ScenarioStep>& steps) {
  try {
    orvo::tools::rehearseScenario(path, steps, orvo::platform::sim::defaultWorld());
  } catch (const ScenarioError&) {
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    FUZZ_PROPERTY(false, "a rehearsal fails only with ScenarioError");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const orvo::test::TempDir directory;
  const std::string path = directory.file("scenario.json");
  const std::string text(reinterpret_cast<const char*>(data), size);
  orvo::test::writeFile(path, text);
  const std::vector<ScenarioStep> steps = load(path);
  if (steps.empty()) return 0;
  checkSteps(text, steps);
  rehearse(path, steps);
  return 0;
}
