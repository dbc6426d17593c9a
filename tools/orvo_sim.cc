// orvo-sim: inspect and change the simulated machine's world from the command line. Every change is
// made under the world's lock, like the programs' own changes.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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
                                           inpt, outp or glob, e.g. set-control BuiltInSpeakerDevice volm outp 0 0.25;
                                           a mute is 0 or 1, a volm or vold a finite 32-bit float
                                           (a vold may also be -inf)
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
  wait POINTER JSON [SECONDS]              wait until the world's value at the JSON pointer equals JSON,
                                           e.g. wait /devices/3/forwarding/mask 3 5 (default 10 s);
                                           exit 1 when the time passes first
  events                                   print the posted pointer events, one JSON object a line
  clear-events                             forget the posted pointer events
  --help                                   print this text
  --version                                print the name and version

Exit status:
  0   success
  1   the world cannot be used, the change is refused, or wait's time passed
  2   a wrong command line
)";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The verbs and how many arguments each takes (the least and the most).
const std::map<std::string, std::pair<size_t, size_t>>& verbArguments() {
  static const std::map<std::string, std::pair<size_t, size_t>> table = {
      {"reset", {0, 0}},       {"show", {0, 0}},        {"path", {0, 0}},        {"events", {0, 0}},
      {"clear-events", {0, 0}}, {"clear-faults", {0, 0}}, {"play", {1, 1}},        {"wait", {2, 3}},
      {"set-default", {2, 2}}, {"set-control", {5, 5}}, {"set-device", {3, 3}},  {"set", {2, 2}},
      {"unplug", {1, 1}},      {"replug", {1, 1}},      {"add-fault", {1, 1}},
  };
  return table;
}

// Refuses an unknown verb or a wrong number of arguments before anything touches the world, so that a
// mistyped command creates no world file and no folder.
void checkCommandLine(const std::vector<std::string>& args) {
  const auto verb = verbArguments().find(args[0]);
  if (verb == verbArguments().end()) throw UsageError("unknown verb \"" + args[0] + "\" (see orvo-sim --help)");
  const auto [least, most] = verb->second;
  const size_t given = args.size() - 1;
  if (given >= least && given <= most) return;
  throw UsageError(args[0] + " takes " + std::to_string(least) + (least == most ? "" : " to " + std::to_string(most)) +
                   " argument(s)");
}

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

// The JSON value set-control stores for VALUE. A mute is 0 or 1. A volume ('volm') and a level in
// decibels ('vold') are 32-bit floats and finite, except that a 'vold' may be minus infinity, which
// drivers report for silence: given as -inf, or as any number below the float's range, it is stored
// as -1e39, which reads back as minus infinity.
json controlValue(const std::string& selector, const std::string& text) {
  if (selector == "vold" && text == "-inf") return -1e39;
  const json value = parseJSON(text);
  if (!value.is_number()) throw UsageError("the value must be a number");
  const double number = value.get<double>();
  if (selector == "mute") {
    if (number != 0 && number != 1) throw UsageError("a mute value is 0 or 1, not " + text);
    return json(std::uint32_t(number));
  }
  if (selector == "vold" && number < -std::numeric_limits<float>::max()) return -1e39;
  if (!(std::fabs(number) <= std::numeric_limits<float>::max())) {
    throw UsageError("a " + selector + " value is a finite 32-bit float" +
                     (selector == "vold" ? " or -inf" : "") + ", not " + text);
  }
  return orvo::platform::floatNumber(static_cast<float>(number));
}

using WorldChange = std::function<void(json&)>;

// The change one changing verb makes. Its arguments are checked here, before the world is read:
// a wrong command line (UsageError) is told before the world can refuse the change (Refused).
WorldChange changeFor(const std::vector<std::string>& args) {
  checkCommandLine(args);
  const std::string& verb = args[0];
  if (verb == "set-default") {
    if (args[1] != "input" && args[1] != "output") throw UsageError("set-default takes input or output");
    return [key = args[1] == "input" ? "defaultInput" : "defaultOutput", uid = args[2]](json& world) {
      world[key] = deviceByUID(world["devices"], uid).at("id");
    };
  }
  if (verb == "set-control") {
    const std::string& selector = args[2];
    if (selector != "volm" && selector != "vold" && selector != "mute") {
      throw UsageError("set-control takes the selector volm, vold or mute");
    }
    if (args[3] != "inpt" && args[3] != "outp" && args[3] != "glob") {
      throw UsageError("set-control takes the scope inpt, outp or glob");
    }
    const json element = parseJSON(args[4]);
    if (!element.is_number_unsigned() || element.get<std::uint64_t>() > UINT32_MAX) {
      throw UsageError("the element must be a whole number from 0 to 4294967295");
    }
    return [args, element, value = controlValue(selector, args[5])](json& world) {
      json& device = deviceByUID(world["devices"], args[1]);
      for (auto& control : device["controls"]) {
        if (control.value("selector", "") == args[2] && control.value("scope", "") == args[3] &&
            control.value("element", json()) == element) {
          control["value"] = value;
          return;
        }
      }
      throw Refused("the device \"" + args[1] + "\" has no control " + args[2] + " " + args[3] + " " + args[4]);
    };
  }
  if (verb == "set") {
    return [key = args[1], value = parseJSON(args[2])](json& world) { world[key] = value; };
  }
  if (verb == "set-device") {
    return [uid = args[1], key = args[2], value = parseJSON(args[3])](json& world) {
      deviceByUID(world["devices"], uid)[key] = value;
    };
  }
  if (verb == "unplug") {
    return [uid = args[1]](json& world) {
      json& devices = world["devices"];
      json& device = deviceByUID(devices, uid);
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
    };
  }
  if (verb == "replug") {
    return [uid = args[1]](json& world) {
      json& unplugged = world["unpluggedDevices"];
      json& device = deviceByUID(unplugged, uid);
      for (const auto& present : world["devices"]) {
        if (present.at("id") == device.at("id")) throw Refused("the id " + device.at("id").dump() + " is in use again");
      }
      world["devices"].push_back(device);
      unplugged.erase(unplugged.begin() + (&device - &unplugged[0]));
    };
  }
  if (verb == "add-fault") {
    return [fault = parseJSON(args[1])](json& world) { world["faults"].push_back(fault); };
  }
  if (verb == "clear-faults") {
    return [](json& world) { world["faults"] = json::array(); };
  }
  if (verb == "clear-events") {
    return [](json& world) { world["postedEvents"] = json::array(); };
  }
  throw UsageError(verb + " does not change the world");
}

// Applies one changing verb to the world: the scenario's steps reuse the tool's verbs, so that both
// change the world the same way.
void change(json& world, const std::vector<std::string>& args) { changeFor(args)(world); }

// What wait waits for: the value at a JSON pointer of the world, until a timeout.
struct WaitRequest {
  json::json_pointer pointer;
  json expected;
  std::string timeoutText = "10";
  std::chrono::milliseconds timeout{10'000};
};

WaitRequest waitRequest(const std::vector<std::string>& args) {
  WaitRequest request;
  try {
    request.pointer = json::json_pointer(args[1]);
  } catch (const json::exception&) {
    throw UsageError("not a JSON pointer: " + args[1] + " (e.g. /devices/0/alive)");
  }
  request.expected = parseJSON(args[2]);
  if (args.size() > 3) {
    const json seconds = parseJSON(args[3]);
    if (!seconds.is_number() || !(seconds.get<double>() > 0) || seconds.get<double>() > 86400) {
      throw UsageError("the timeout must be a number of seconds above 0, at most 86400");
    }
    request.timeoutText = args[3];
    request.timeout = std::chrono::milliseconds(std::llround(std::ceil(seconds.get<double>() * 1000)));
  }
  return request;
}

// How often wait looks at the world. A look costs a read of the world's change counter unless the
// world changed; a file written by hand is seen within the store's own window of 10 ms anyway.
constexpr auto kWaitPoll = std::chrono::milliseconds(5);

// Exit status 0 once the value at the pointer equals the expected value, 1 when the timeout passes
// first. A world that cannot be used meanwhile is only a world without that value yet.
int waitFor(WorldStore& store, const WaitRequest& request) {
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  for (;;) {
    std::string found;
    try {
      const auto world = store.read();
      if (!world->contains(request.pointer)) {
        found = "absent";
      } else if (world->at(request.pointer) == request.expected) {
        return 0;
      } else {
        found = world->at(request.pointer).dump();
      }
    } catch (const WorldError& e) {
      found = std::string("unknown (") + e.what() + ")";
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "orvo-sim: after %s s, %s is %s, not %s\n", request.timeoutText.c_str(),
                   request.pointer.to_string().c_str(), found.c_str(), request.expected.dump().c_str());
      return 1;
    }
    std::this_thread::sleep_for(kWaitPoll);
  }
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("no verb given (see orvo-sim --help)");
  const std::string& verb = args[0];
  if (verb == "--help" || verb == "-h" || verb == "help") return orvo::platform::printHelp("orvo-sim", kHelp);
  if (verb == "--version") {
    if (args.size() != 1) throw UsageError("--version takes 0 argument(s)");
    return orvo::platform::printVersion("orvo-sim");
  }
  checkCommandLine(args);
  const bool inspects = verb == "path" || verb == "reset" || verb == "show" || verb == "events" ||
                        verb == "play" || verb == "wait";
  const WorldChange changing = inspects ? WorldChange() : changeFor(args);
  const WaitRequest waiting = verb == "wait" ? waitRequest(args) : WaitRequest();
  WorldStore store(orvo::platform::sim::worldPath());
  if (verb == "path") {
    std::printf("%s\n", store.path().c_str());
  } else if (verb == "reset") {
    store.replace(orvo::platform::sim::defaultWorld());
  } else if (verb == "show") {
    std::printf("%s\n", store.read()->dump(2).c_str());
  } else if (verb == "events") {
    const auto world = store.read();
    if (auto events = world->find("postedEvents"); events != world->end()) {
      for (const auto& event : *events) std::printf("%s\n", event.dump().c_str());
    }
  } else if (verb == "play") {
    const auto steps = orvo::tools::loadScenario(args[1], change);
    orvo::tools::rehearseScenario(args[1], steps, *store.read());
    orvo::tools::playScenario(args[1], steps, store, std::cout);
  } else if (verb == "wait") {
    return waitFor(store, waiting);
  } else {
    store.modify(changing);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader gone from the pipe (show, events, --help) costs a failed write, not a death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const int status = run(std::vector<std::string>(argv + 1, argv + argc));
    std::cout.flush();
    if (status == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout)) {
      std::fprintf(stderr, "orvo-sim: cannot write on standard output: %s\n", std::strerror(errno));
      return 1;
    }
    return status;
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
