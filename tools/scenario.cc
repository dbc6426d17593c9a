/*
 * Turns a scenario file into timed changes of the simulated world, checks them on a copy, then
 * plays them against the world store. loadScenario reads and parses the file, with ParsePosition
 * keeping track of where a range error happens. It validates each step's keys and types against
 * the actions table. It then builds each step's change with changeFor: device, default and fault
 * actions become calls of the caller's verb function, while stalls, windows and meetings are
 * edited in place. rehearseScenario applies the steps to a copy of a world, grouping steps with
 * equal atMs, and names the step that breaks the world's contract. playScenario sleeps until each
 * time and writes each group in one store.modify, so the tool calls it after a rehearsal has
 * passed.
 */
#include "tools/scenario.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "platform/sim/world_contract.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// Bundle identifier used by the window and meeting actions when a step gives no
// "bundleIdentifier".
constexpr const char* kBrowser = "com.google.Chrome";

// The keys an action takes: the JSON type each must have, and whether it may be left out.
struct Key {
  // The JSON type the key's value must have; number_float admits any number, as hasType shows.
  json::value_t type;
  // When false, loadScenario refuses a step that leaves the key out.
  bool optional = false;
};
using KeyTable = std::map<std::string, Key>;

// Besides "atMs" and "action", a step may hold only the keys its action lists here, so a
// misspelled key is refused rather than ignored; clear-faults takes no key at all.
const std::map<std::string, KeyTable>& actions() {
  using T = json::value_t;
  static const std::map<std::string, KeyTable> table = {
      {"unplug", {{"uid", {T::string}}}},
      {"replug", {{"uid", {T::string}}}},
      {"set-default", {{"direction", {T::string}}, {"uid", {T::string}}}},
      {"set-volume",
       {{"uid", {T::string}}, {"value", {T::number_float}}, {"scope", {T::string, true}}, {"element", {T::number_unsigned, true}}}},
      {"set-mute",
       {{"uid", {T::string}}, {"muted", {T::boolean}}, {"scope", {T::string, true}}, {"element", {T::number_unsigned, true}}}},
      {"stall", {{"uid", {T::string}}}},
      {"resume", {{"uid", {T::string}}}},
      {"add-window", {{"window", {T::object}}, {"bundleIdentifier", {T::string, true}}}},
      {"remove-window", {{"title", {T::string}}, {"bundleIdentifier", {T::string, true}}}},
      {"add-meeting", {{"meetingId", {T::string}}, {"buttons", {T::array, true}}, {"bundleIdentifier", {T::string, true}}}},
      {"remove-meeting", {{"meetingId", {T::string}}, {"bundleIdentifier", {T::string, true}}}},
      {"add-fault", {{"fault", {T::object}}}},
      {"clear-faults", {}},
  };
  return table;
}

// Words for the "must be ..." messages of loadScenario; the default covers types the table never
// uses.
const char* typeName(json::value_t type) {
  switch (type) {
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "true or false";
    case json::value_t::number_float: return "a number";
    case json::value_t::number_unsigned: return "a whole number of at least 0";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    default: return "a value";
  }
}

// number_float accepts any JSON number, so a volume written as 1 passes; number_unsigned accepts
// only non-negative integers, so an element of -1 or 2.5 is refused; every other type must match
// exactly.
bool hasType(const json& value, json::value_t type) {
  switch (type) {
    case json::value_t::number_float: return value.is_number();
    case json::value_t::number_unsigned: return value.is_number_unsigned();
    default: return value.type() == type;
  }
}

// The application entry of the browser with that bundle identifier (the first one listed).
json& application(json& world, const std::string& bundle) {
  // On an object world, operator[] adds a null "accessibility" when it is absent; that fails the
  // is_object check and ends in the throw below.
  json& accessibility = world["accessibility"];
  if (accessibility.is_object()) {
    json& applications = accessibility["applications"];
    if (applications.is_array()) {
      for (auto& app : applications) {
        if (app.is_object() && app.value("bundleIdentifier", json()) == bundle) return app;
      }
    }
  }
  // Reached when accessibility or its applications list is missing or of another type, or when no
  // object entry carries that bundle identifier.
  throw std::runtime_error("no running application \"" + bundle + "\"");
}

json& windowsOf(json& world, const std::string& bundle) {
  // A missing or non-array AXWindows becomes an empty array, so add-window can always push onto
  // it.
  json& windows = application(world, bundle)["AXWindows"];
  if (!windows.is_array()) windows = json::array();
  return windows;
}

// Removes the windows that match; refuses when none does.
void removeWindows(json& world, const std::string& bundle, const std::function<bool(const json&)>& matches,
                   const std::string& what) {
  // Builds a new array of the windows that do not match, e.g. three windows with one matching
  // leave two kept; equal sizes mean nothing matched.
  json& windows = windowsOf(world, bundle);
  json kept = json::array();
  for (const auto& window : windows) {
    if (!matches(window)) kept.push_back(window);
  }
  if (kept.size() == windows.size()) throw std::runtime_error("no window " + what);
  windows = std::move(kept);
}

// A browser window showing the meeting page, laid out as the browser lays out a Google Meet call.
json meetingWindow(const std::string& meetingId, const json& buttons) {
  // remove-meeting rebuilds this same URL and compares it with AXDocument, so it finds exactly the
  // windows that add-meeting made for that id.
  const std::string url = "https://meet.google.com/" + meetingId;
  json controls = json::array();
  for (const auto& label : buttons) {
    // Each label becomes one enabled button, in the order given.
    controls.push_back({{"AXRole", "AXButton"}, {"AXEnabled", true}, {"AXDescription", label}});
  }
  return {{"AXRole", "AXWindow"},
          {"AXTitle", "Meet - " + meetingId + " - Google Chrome"},
          {"AXDocument", url},
          {"AXChildren",
           {{{"AXRole", "AXWebArea"},
             {"AXURL", {{"url", url}}},
             {"AXTitle", "Meet - " + meetingId},
             {"AXChildren",
              {{{"AXRole", "AXStaticText"}, {"AXValue", meetingId}},
               {{"AXRole", "AXGroup"}, {"AXChildren", controls}}}}}}}};
}

// Finds the first device with that UID and returns its "input" object; a device whose input is
// absent or not an object counts as delivering no input.
json& inputOf(json& world, const std::string& uid) {
  json& devices = world["devices"];
  if (devices.is_array()) {
    for (auto& device : devices) {
      if (device.is_object() && device.value("uid", json()) == uid) {
        json& input = device["input"];
        if (!input.is_object()) throw std::runtime_error("the device \"" + uid + "\" delivers no input");
        return input;
      }
    }
  }
  throw std::runtime_error("no device with the UID \"" + uid + "\"");
}

std::function<void(json&)> changeFor(const std::string& action, const json& entry, const VerbChange& verbs) {
  // get<std::string> is safe here because loadScenario has already checked that every present key
  // has its table type.
  const auto text = [&](const char* key, const char* fallback = "") {
    return entry.contains(key) ? entry[key].get<std::string>() : std::string(fallback);
  };
  const std::string bundle = text("bundleIdentifier", kBrowser);
  // Wraps a word list into a change that calls the verb function when applied, so a step like
  // unplug becomes the same words as the command line "unplug UID".
  const auto verb = [verbs](std::vector<std::string> words) { return [verbs, words](json& w) { verbs(w, words); }; };

  if (action == "unplug" || action == "replug") return verb({action, text("uid")});
  if (action == "set-default") {
    const std::string direction = text("direction");
    if (direction != "input" && direction != "output") throw std::runtime_error("\"direction\" must be \"input\" or \"output\"");
    return verb({"set-default", direction, text("uid")});
  }
  if (action == "set-volume" || action == "set-mute") {
    // Scope defaults to "outp" and element to 0 when the step leaves them out.
    const std::string scope = text("scope", "outp");
    if (scope != "inpt" && scope != "outp" && scope != "glob") {
      throw std::runtime_error("\"scope\" must be \"inpt\", \"outp\" or \"glob\"");
    }
    const std::uint64_t wholeElement = entry.value("element", std::uint64_t{0});
    if (wholeElement > std::numeric_limits<std::uint32_t>::max()) {
      throw std::runtime_error("\"element\" must be a whole number from 0 to 4294967295");
    }
    // Verbs take words, so the element goes as decimal text, e.g. 2 becomes "2".
    const std::string element = std::to_string(wholeElement);
    // A true "muted" becomes the word "1", false becomes "0".
    if (action == "set-mute") return verb({"set-control", text("uid"), "mute", scope, element, entry["muted"].get<bool>() ? "1" : "0"});
    const double value = entry["value"].get<double>();
    // Written as !(in range) so that a NaN also fails; the accepted value then goes on in its JSON
    // text form, e.g. 0.25 as "0.25".
    if (!(value >= 0.0 && value <= 1.0)) throw std::runtime_error("\"value\" must lie between 0 and 1");
    return verb({"set-control", text("uid"), "volm", scope, element, entry["value"].dump()});
  }
  if (action == "stall" || action == "resume") {
    const bool stalled = action == "stall";
    // Stall and resume set input.stalled directly rather than through a verb.
    return [uid = text("uid"), stalled](json& w) { inputOf(w, uid)["stalled"] = stalled; };
  }
  if (action == "add-window") {
    return [bundle, window = entry["window"]](json& w) { windowsOf(w, bundle).push_back(window); };
  }
  if (action == "remove-window") {
    return [bundle, title = text("title")](json& w) {
      removeWindows(w, bundle, [&](const json& window) { return window.value("AXTitle", json()) == title; },
                    "titled \"" + title + "\"");
    };
  }
  if (action == "add-meeting") {
    // When "buttons" is left out, the three default labels are used; each label must be a string
    // because meetingWindow stores it as a button's AXDescription.
    const json buttons = entry.value("buttons", json{"Turn off microphone", "Turn off camera", "Leave call"});
    for (const auto& label : buttons) {
      if (!label.is_string()) throw std::runtime_error("\"buttons\" must hold strings");
    }
    return [bundle, window = meetingWindow(text("meetingId"), buttons)](json& w) {
      windowsOf(w, bundle).push_back(window);
    };
  }
  if (action == "remove-meeting") {
    return [bundle, id = text("meetingId")](json& w) {
      const json url = "https://meet.google.com/" + id;
      removeWindows(w, bundle, [&](const json& window) { return window.value("AXDocument", json()) == url; },
                    "showing the meeting \"" + id + "\"");
    };
  }
  if (action == "add-fault") return verb({"add-fault", entry["fault"].dump()});
  // Only clear-faults reaches here, since loadScenario calls changeFor only with actions from the
  // table and every other one returns above.
  return verb({"clear-faults"});
}

// The text of a step in the play log: the action, then its other keys, e.g.
// {"atMs":500,"action":"stall","uid":"M"} gives stall {"uid":"M"}.
std::string describe(const json& entry) {
  json rest = entry;
  rest.erase("atMs");
  rest.erase("action");
  return entry["action"].get<std::string>() + (rest.empty() ? "" : " " + rest.dump());
}

// Used before an entry is validated, so it adds the action only when it is a string; stepName
// serves steps that are already built.
std::string entryName(std::size_t index, const json& entry) {
  std::string name = "steps[" + std::to_string(index) + "]";
  if (entry.is_object() && entry.contains("action") && entry["action"].is_string()) {
    name += " (" + entry["action"].get<std::string>() + ")";
  }
  return name;
}

std::string stepName(const std::vector<ScenarioStep>& steps, std::size_t index) {
  return "steps[" + std::to_string(index) + "] (" + steps[index].action + ")";
}

// The index after the last step that comes at the same time as steps[first].
std::size_t sameTimeEnd(const std::vector<ScenarioStep>& steps, std::size_t first) {
  // loadScenario keeps atMs non-decreasing, so steps of one time sit together; e.g. times 0, 0,
  // 500 with first 0 give 2.
  std::size_t end = first + 1;
  while (end < steps.size() && steps[end].atMs == steps[first].atMs) ++end;
  return end;
}

ScenarioError fault(const std::string& path, const std::string& where, const std::string& problem) {
  // With an empty place the message is "scenario PATH: problem".
  return ScenarioError("scenario " + path + ": " + where + (where.empty() ? "" : ": ") + problem);
}

// Where the parser is: the key or index of each open container, so that a value JSON cannot hold
// (1e400) is reported with the entry it belongs to.
class ParsePosition {
 public:
  // Opening a container pushes a frame; a finished value or a closed container advances the
  // enclosing array's index, so the frames always point at the element being parsed. Returning
  // true keeps every value.
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: frames_.push_back({false, 0, ""}); break;
      case json::parse_event_t::array_start: frames_.push_back({true, 0, ""}); break;
      case json::parse_event_t::key: frames_.back().key = parsed.get<std::string>(); break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        frames_.pop_back();
        next();
        break;
      case json::parse_event_t::value: next(); break;
    }
    return true;
  }

  // "steps[1].atMs", or "" at the top.
  std::string path() const {
    // Keys join with dots and indices go in brackets; a key frame without a key yet adds nothing.
    std::string path;
    for (const auto& frame : frames_) {
      if (frame.array) {
        path += "[" + std::to_string(frame.index) + "]";
      } else if (!frame.key.empty()) {
        path += (path.empty() ? "" : ".") + frame.key;
      }
    }
    return path;
  }

 private:
  struct Frame {
    bool array;
    std::size_t index;
    std::string key;
  };
  // Only arrays count elements; in objects the last key read names the place.
  void next() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }
  std::vector<Frame> frames_;
};

}  // namespace

std::vector<ScenarioStep> loadScenario(const std::string& path, const VerbChange& verbs) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fault(path, "", "cannot be read");
  // One byte more than the limit is requested, so a file of exactly kMaxScenarioBytes passes while
  // a longer one is detected.
  std::string text(kMaxScenarioBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw fault(path, "", "cannot be read");
  // gcount is the number of bytes actually read, which is smaller for any file below the limit.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxScenarioBytes) {
    throw fault(path, "", "is larger than " + std::to_string(kMaxScenarioBytes) + " bytes");
  }
  json scenario;
  ParsePosition position;
  try {
    // parse_error means bad syntax; any other json::exception comes from a value the library
    // cannot hold, and position then names where the parser stopped.
    scenario = json::parse(text, std::ref(position));
  } catch (const json::parse_error& e) {
    throw fault(path, "", std::string("not JSON: ") + e.what());
  } catch (const json::exception& e) {
    // A number beyond what a double holds: JSON allows it, the scenario cannot use it.
    throw fault(path, position.path(), std::string("a value out of range (") + e.what() + ")");
  }
  // Depth is checked before the shape, so every later walk of the scenario stays within
  // kMaxNesting.
  if (platform::sim::nestedTooDeep(scenario)) {
    throw fault(path, "", "values nested more than " + std::to_string(platform::sim::kMaxNesting) + " levels deep");
  }
  if (!scenario.is_object() || !scenario.contains("steps") || !scenario["steps"].is_array()) {
    throw fault(path, "", "must be an object with a \"steps\" array");
  }
  for (const auto& [key, value] : scenario.items()) {
    if (key != "steps" && key != "description") throw fault(path, "", "unknown key \"" + key + "\"");
  }
  if (scenario.contains("description") && !scenario["description"].is_string()) {
    throw fault(path, "", "\"description\" must be a string");
  }
  if (scenario["steps"].empty()) throw fault(path, "", "\"steps\" is empty");

  std::vector<ScenarioStep> steps;
  // Zero is a safe start because atMs is already required to be unsigned.
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < scenario["steps"].size(); ++i) {
    const json& entry = scenario["steps"][i];
    const std::string where = entryName(i, entry);
    if (!entry.is_object()) throw fault(path, where, "must be an object");
    if (!entry.contains("atMs") || !entry["atMs"].is_number_unsigned() ||
        entry["atMs"].get<std::uint64_t>() > std::uint64_t(kMaxAtMs)) {
      throw fault(path, where,
                  "\"atMs\" must be a whole number of milliseconds from the start, from 0 to " + std::to_string(kMaxAtMs));
    }
    const auto atMs = entry["atMs"].get<std::int64_t>();
    // Equal times are allowed; they form one group in rehearsal and playing.
    if (atMs < previous) throw fault(path, where, "\"atMs\" " + std::to_string(atMs) + " comes before the step above it");
    previous = atMs;
    if (!entry.contains("action") || !entry["action"].is_string()) throw fault(path, where, "\"action\" must be a string");
    const std::string action = entry["action"];
    const auto known = actions().find(action);
    if (known == actions().end()) throw fault(path, where, "unknown action \"" + action + "\"");
    // Every other key must appear in the action's table with its type; the required keys are
    // checked next.
    for (const auto& [key, value] : entry.items()) {
      if (key == "atMs" || key == "action") continue;
      const auto rule = known->second.find(key);
      if (rule == known->second.end()) throw fault(path, where, "unknown key \"" + key + "\"");
      if (!hasType(value, rule->second.type)) {
        throw fault(path, where, "\"" + key + "\" must be " + typeName(rule->second.type));
      }
    }
    for (const auto& [key, rule] : known->second) {
      if (!rule.optional && !entry.contains(key)) throw fault(path, where, "\"" + key + "\" is missing");
    }
    // The checks inside changeFor (direction, scope, element, volume range, button labels) are
    // reported with this step's name.
    try {
      steps.push_back({atMs, action, describe(entry), changeFor(action, entry, verbs)});
    } catch (const std::exception& e) {
      throw fault(path, where, e.what());
    }
  }
  return steps;
}

// The world is taken by value, so rehearsal never touches the store.
void rehearseScenario(const std::string& path, const std::vector<ScenarioStep>& steps, json world) {
  for (std::size_t first = 0; first < steps.size();) {
    const std::size_t end = sameTimeEnd(steps, first);
    // Checked once per time, as played: the check costs as much as the world is large.
    const json before = end - first > 1 ? world : json();
    for (std::size_t i = first; i < end; ++i) {
      try {
        // A step whose change throws is named directly.
        steps[i].apply(world);
      } catch (const std::exception& e) {
        throw fault(path, stepName(steps, i), e.what());
      }
    }
    // The contract is checked once per group, since playScenario writes a group at once and
    // passing through a broken world midway is allowed.
    if (auto problem = platform::sim::contractProblem(world)) {
      // For a single-step group the culprit is that step.
      std::size_t culprit = end - 1;
      if (end - first > 1) {
        // Only now, step by step: the step from which on the world stays broken to the end of its time.
        world = before;
        std::optional<std::string> broken;
        // The culprit is the last step at which the world went from sound to broken: for steps a,
        // b, c where a breaks, b repairs and c breaks again, c is named; if a breaks and nothing
        // repairs it, a is.
        for (std::size_t i = first; i < end; ++i) {
          steps[i].apply(world);
          auto now = platform::sim::contractProblem(world);
          if (now && !broken) {
            culprit = i;
            problem = now;
          }
          broken = std::move(now);
        }
      }
      throw fault(path, stepName(steps, culprit), "the change would break the world: " + *problem);
    }
    first = end;
  }
}

void playScenario(const std::string& path, const std::vector<ScenarioStep>& steps, platform::sim::WorldStore& store,
                  std::ostream& log) {
  // Times count from this start, not from the previous group, so the delay of one write does not
  // push back later steps; sleep_until returns at once for a time already past.
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t first = 0; first < steps.size();) {
    const std::size_t end = sameTimeEnd(steps, first);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(steps[first].atMs));
    // The steps of one time are one change of the world: one write however many they are.
    std::size_t applying = first;
    try {
      store.modify([&](json& world) {
        for (applying = first; applying < end; ++applying) steps[applying].apply(world);
      });
    } catch (const platform::sim::WorldError& e) {
      const std::string where = end - first > 1 ? stepName(steps, first) + " to " + stepName(steps, end - 1)
                                                : stepName(steps, first);
      throw fault(path, where, e.what());
    } catch (const std::exception& e) {
      throw fault(path, stepName(steps, applying), e.what());
    }
    // Steps are logged only after their group's write has succeeded.
    for (std::size_t i = first; i < end; ++i) log << steps[i].atMs << " ms: " << steps[i].description << '\n';
    log.flush();
    first = end;
  }
}

}  // namespace orvo::tools
