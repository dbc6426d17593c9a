// orvo-sim: inspect and change the simulated machine's world from the command line. Every change is
// made under the world's lock, like the programs' own changes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/help_and_version.h"
#include "platform/json_serialization.h"
#include "platform/sim/default_world.h"
#include "platform/sim/world_store.h"
#include "tools/scenario.h"

namespace {

using nlohmann::json;
using orvo::platform::sim::WorldError;
using orvo::platform::sim::WorldStore;

constexpr const char* kHelp = R"(Usage: orvo-sim VERB [ARGUMENTS]

Inspects and changes the world of the simulated machine: the JSON file named by ORVO_SIM_WORLD, or
${XDG_STATE_HOME:-$HOME/.local/state}/orvo-sim/world.json without it. Every change is made under the
world's lock, so it is safe while the programs run.

Verbs:
  reset                                    write the default world
  show                                     print the world
  path                                     print the world file's path
  set-default input|output UID             make the device with that UID the default input or output
  set-control UID SELECTOR SCOPE ELEMENT VALUE
                                           set a control's value: SELECTOR volm, vold or mute, SCOPE
                                           inpt, outp or glob, e.g. set-control BuiltInSpeakerDevice volm outp 0 0.25
  set-device UID KEY JSON                  set any key of a device, e.g. set-device USBHeadset_UID alive false
  set KEY JSON                             set a top-level key, e.g. set osVersion '"13.6.1"' or set defaultOutput 0
  unplug UID                               take the device out of "devices" (kept in "unpluggedDevices");
                                           a default device that goes hands over to the first remaining
                                           device with streams in that direction (or 0)
  replug UID                               put an unplugged device back at the end of "devices"
  add-fault JSON                           append a fault, e.g. add-fault '{"object":1,"selector":"dev#","operation":"read","status":-50}'
  clear-faults                             remove every fault
  play SCENARIO.json                       apply the scenario's timeline of changes, each at its time,
                                           and exit when the last is applied (a bad file changes nothing)
  events                                   print the posted pointer events, one JSON object a line
  clear-events                             forget the posted pointer events
  --help                                   print this text
  --version                                print the name and version

Exit status:
  0   success
  1   the world cannot be used, or the change is refused
  2   a wrong command line
)";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

json& deviceByUID(json& list, const std::string& uid) {
  for (auto& device : list) {
    if (device.value("uid", json()) == uid) return device;
  }
  throw Refused("no device with the UID \"" + uid + "\"");
}

json parseJSON(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    throw UsageError("not JSON: " + text);
  }
}

void expectArguments(const std::vector<std::string>& args, size_t count) {
  if (args.size() != count + 1) throw UsageError(args[0] + " takes " + std::to_string(count) + " argument(s)");
}

// Applies one changing verb to the world.
void change(json& world, const std::vector<std::string>& args) {
  const std::string& verb = args[0];
  if (verb == "set-default") {
    expectArguments(args, 2);
    if (args[1] != "input" && args[1] != "output") throw UsageError("set-default takes input or output");
    const json& device = deviceByUID(world["devices"], args[2]);
    world[args[1] == "input" ? "defaultInput" : "defaultOutput"] = device.at("id");
  } else if (verb == "set-control") {
    expectArguments(args, 5);
    json& device = deviceByUID(world["devices"], args[1]);
    const json element = parseJSON(args[4]);
    const json value = parseJSON(args[5]);
    if (!value.is_number()) throw UsageError("the value must be a number");
    for (auto& control : device["controls"]) {
      if (control.value("selector", "") == args[2] && control.value("scope", "") == args[3] &&
          control.value("element", json()) == element) {
        control["value"] = args[2] == "mute" ? json(value.get<std::uint32_t>())
                                             : orvo::platform::floatNumber(value.get<float>());
        return;
      }
    }
    throw Refused("the device \"" + args[1] + "\" has no control " + args[2] + " " + args[3] + " " + args[4]);
  } else if (verb == "set") {
    expectArguments(args, 2);
    world[args[1]] = parseJSON(args[2]);
  } else if (verb == "set-device") {
    expectArguments(args, 3);
    deviceByUID(world["devices"], args[1])[args[2]] = parseJSON(args[3]);
  } else if (verb == "unplug") {
    expectArguments(args, 1);
    json& devices = world["devices"];
    json& device = deviceByUID(devices, args[1]);
    const json id = device.at("id");
    world["unpluggedDevices"].push_back(device);
    devices.erase(devices.begin() + (&device - &devices[0]));
    // Like the real system, a default device that goes away hands over to the first remaining
    // device that can take its role.
    for (const auto& [key, streams] : {std::pair{"defaultInput", "inputStreams"}, {"defaultOutput", "outputStreams"}}) {
      if (world.value(key, json()) != id) continue;
      world[key] = 0;
      for (const auto& other : devices) {
        if (other.value(streams, 0) > 0) {
          world[key] = other.at("id");
          break;
        }
      }
    }
  } else if (verb == "replug") {
    expectArguments(args, 1);
    json& unplugged = world["unpluggedDevices"];
    json& device = deviceByUID(unplugged, args[1]);
    for (const auto& present : world["devices"]) {
      if (present.at("id") == device.at("id")) throw Refused("the id " + device.at("id").dump() + " is in use again");
    }
    world["devices"].push_back(device);
    unplugged.erase(unplugged.begin() + (&device - &unplugged[0]));
  } else if (verb == "add-fault") {
    expectArguments(args, 1);
    world["faults"].push_back(parseJSON(args[1]));
  } else if (verb == "clear-faults") {
    expectArguments(args, 0);
    world["faults"] = json::array();
  } else if (verb == "clear-events") {
    expectArguments(args, 0);
    world["postedEvents"] = json::array();
  } else {
    throw UsageError("unknown verb \"" + verb + "\" (see orvo-sim --help)");
  }
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("no verb given (see orvo-sim --help)");
  const std::string& verb = args[0];
  if (verb == "--help" || verb == "-h" || verb == "help") return orvo::platform::printHelp("orvo-sim", kHelp);
  if (verb == "--version") {
    expectArguments(args, 0);
    return orvo::platform::printVersion("orvo-sim");
  }
  WorldStore store(orvo::platform::sim::worldPath());
  if (verb == "path") {
    expectArguments(args, 0);
    std::printf("%s\n", store.path().c_str());
  } else if (verb == "reset") {
    expectArguments(args, 0);
    store.replace(orvo::platform::sim::defaultWorld());
  } else if (verb == "show") {
    expectArguments(args, 0);
    std::printf("%s\n", store.read()->dump(2).c_str());
  } else if (verb == "events") {
    expectArguments(args, 0);
    const auto world = store.read();
    if (auto events = world->find("postedEvents"); events != world->end()) {
      for (const auto& event : *events) std::printf("%s\n", event.dump().c_str());
    }
  } else if (verb == "play") {
    expectArguments(args, 1);
    const auto steps = orvo::tools::loadScenario(args[1], change);
    orvo::tools::rehearseScenario(args[1], steps, *store.read());
    orvo::tools::playScenario(args[1], steps, store, std::cout);
  } else {
    store.modify([&](json& world) { change(world, args); });
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "orvo-sim: %s\n", e.what());
    return 2;
  } catch (const WorldError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvo-sim: %s\n", e.what());
    return 1;
  }
}
