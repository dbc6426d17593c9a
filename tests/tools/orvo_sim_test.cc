/*
 * Runs the orvo-sim program as a separate process against a world file built by TestWorld, then
 * checks its exit status, its output and the file it leaves behind. Every test builds its own
 * world, so no test sees another's changes. orvoSim ties each run to that world, and deviceWithUID
 * picks a device out of the JSON read back. Across these tests, status 0 is success, 1 is a
 * refusal tied to the world's content or a wait that ran out, and 2 is a malformed command line.
 */
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/pointer_events.h"
#include "platform/sim/default_world.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using nlohmann::json;

// The world's environment goes with every run, so each orvo-sim call reads and writes that
// TestWorld's file, which world.read() then shows.
ProcessResult orvoSim(const TestWorld& world, const std::vector<std::string>& args) {
  return runProcess(binaryPath("orvo-sim"), args, world.environment());
}

// A linear scan of world[list] that matches on "uid" and returns a reference into the argument, so
// the result must not outlive it; list lets a test search "unpluggedDevices" as well.
const json& deviceWithUID(const json& world, const std::string& uid, const char* list = "devices") {
  for (const auto& device : world[list]) {
    if (device["uid"] == uid) return device;
  }
  // Static, so the reference returned when no device matches stays valid after return; callers
  // detect that case with is_null().
  static const json none;
  return none;
}

// The world starts with no devices, so any match with the default world can only come from reset.
TEST(OrvoSimTest, ResetWritesAndShowPrintsTheDefaultWorld) {
  const TestWorld world(json{{"devices", json::array()}});
  EXPECT_EQ(orvoSim(world, {"reset"}).exitStatus, 0);
  EXPECT_EQ(world.read(), platform::sim::defaultWorld());
  const auto shown = orvoSim(world, {"show"});
  EXPECT_EQ(shown.exitStatus, 0);
  EXPECT_EQ(json::parse(shown.standardOutput), platform::sim::defaultWorld());
  EXPECT_EQ(orvoSim(world, {"path"}).standardOutput, world.path() + "\n");
}

// The expected ids and control positions are those of the default world, and set takes its value
// as JSON, which is why the version string carries its own quotes.
TEST(OrvoSimTest, VerbsChangeTheWorld) {
  const struct {
    std::vector<std::string> args;
    std::function<void(const json&)> check;
  } cases[] = {
      {{"set-default", "input", "ORVO Microphone_UID"}, [](const json& w) { EXPECT_EQ(w["defaultInput"], 4); }},
      {{"set-default", "output", "USBHeadset_UID"}, [](const json& w) { EXPECT_EQ(w["defaultOutput"], 6); }},
      {{"set-control", "USBHeadset_UID", "volm", "outp", "2", "0.1"},
       [](const json& w) { EXPECT_EQ(deviceWithUID(w, "USBHeadset_UID")["controls"][2]["value"], 0.1); }},
      {{"set-control", "ORVO Speaker_UID", "mute", "outp", "0", "1"},
       [](const json& w) { EXPECT_EQ(deviceWithUID(w, "ORVO Speaker_UID")["controls"][1]["value"], 1); }},
      {{"set-device", "ORVO Microphone_UID", "alive", "false"},
       [](const json& w) { EXPECT_EQ(deviceWithUID(w, "ORVO Microphone_UID")["alive"], false); }},
      {{"set", "osVersion", "\"13.6.1\""}, [](const json& w) { EXPECT_EQ(w["osVersion"], "13.6.1"); }},
      {{"add-fault", R"({"object":1,"selector":"dev#","operation":"read","status":-50})"},
       [](const json& w) { EXPECT_EQ(w["faults"].size(), 1u); }},
  };
  // A fresh default world for each case, so every check sees one verb's effect alone.
  for (const auto& c : cases) {
    const TestWorld world(platform::sim::defaultWorld());
    const auto result = orvoSim(world, c.args);
    EXPECT_EQ(result.exitStatus, 0) << c.args[0] << ": " << result.standardError;
    c.check(world.read());
  }
}

// unplug moves the device's JSON unchanged into unpluggedDevices and reassigns the defaults that
// pointed at it; replug appends the same JSON to the end of devices.
TEST(OrvoSimTest, UnplugKeepsTheDeviceForReplugAndHandsOverTheDefault) {
  const TestWorld world(platform::sim::defaultWorld());
  const json speakers = deviceWithUID(world.read(), "BuiltInSpeakerDevice");
  ASSERT_EQ(orvoSim(world, {"unplug", "BuiltInSpeakerDevice"}).exitStatus, 0);
  json after = world.read();
  EXPECT_TRUE(deviceWithUID(after, "BuiltInSpeakerDevice").is_null());
  EXPECT_EQ(deviceWithUID(after, "BuiltInSpeakerDevice", "unpluggedDevices"), speakers);
  EXPECT_EQ(after["defaultOutput"], 5);  // the first remaining device with output streams
  EXPECT_EQ(after["defaultInput"], 2);

  ASSERT_EQ(orvoSim(world, {"replug", "BuiltInSpeakerDevice"}).exitStatus, 0);
  after = world.read();
  EXPECT_EQ(after["devices"].back(), speakers);
  EXPECT_TRUE(after["unpluggedDevices"].empty());
  // Nothing under that UID is unplugged any more, so a second replug is refused with status 1.
  EXPECT_EQ(orvoSim(world, {"replug", "BuiltInSpeakerDevice"}).exitStatus, 1);
}

// The postedEvents entries are printed one per line as compact JSON with their keys in sorted
// order; the "nan" y stays a string because JSON has no NaN.
TEST(OrvoSimTest, EventsPrintsOneLinePerPostedEvent) {
  json start = platform::sim::defaultWorld();
  start["postedEvents"] = {{{"type", 5}, {"x", 100}, {"y", "nan"}, {"button", 0}, {"atMs", 12}},
                           {{"type", 1}, {"x", 100.5}, {"y", 200}, {"button", 0}, {"atMs", 92}}};
  const TestWorld world(start);
  const auto result = orvoSim(world, {"events"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput,
            "{\"atMs\":12,\"button\":0,\"type\":5,\"x\":100,\"y\":\"nan\"}\n"
            "{\"atMs\":92,\"button\":0,\"type\":1,\"x\":100.5,\"y\":200}\n");
  EXPECT_EQ(orvoSim(world, {"clear-events"}).exitStatus, 0);
  EXPECT_EQ(orvoSim(world, {"events"}).standardOutput, "");
}

// Refusals about the world's content exit 1, command lines of the wrong shape exit 2, and none of
// them may change the file.
TEST(OrvoSimTest, RefusalsAndUsageErrors) {
  const TestWorld world(platform::sim::defaultWorld());
  const std::string before = readFile(world.path());
  const struct {
    std::vector<std::string> args;
    int status;
    std::string error;
  } cases[] = {
      {{"set-default", "input", "nope"}, 1, "orvo-sim: no device with the UID \"nope\"\n"},
      {{"set-control", "ORVO Speaker_UID", "volm", "inpt", "0", "1"}, 1,
       "orvo-sim: the device \"ORVO Speaker_UID\" has no control volm inpt 0\n"},
      {{"set-device", "ORVO Speaker_UID", "id", "1"}, 1,
       "simulated machine: cannot use the world file " + world.path() +
           ": the change would break the world: devices[3].id: expected an integer of at least 2\n"},
      {{"set-default", "sideways", "ORVO Speaker_UID"}, 2, "orvo-sim: set-default takes input or output\n"},
      {{"unplug"}, 2, "orvo-sim: unplug takes 1 argument(s)\n"},
      {{"fly"}, 2, "orvo-sim: unknown verb \"fly\" (see orvo-sim --help)\n"},
      {{}, 2, "orvo-sim: no verb given (see orvo-sim --help)\n"},
  };
  for (const auto& c : cases) {
    const auto result = orvoSim(world, c.args);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.standardError, c.error);
  }
  // Compared byte for byte, so even a rewrite with equal JSON in another formatting would fail.
  EXPECT_EQ(readFile(world.path()), before);
  const auto help = orvoSim(world, {"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.standardOutput.substr(0, help.standardOutput.find('\n')), "Usage: orvo-sim VERB [ARGUMENTS]");
}

// A control holds what its property can hold: a mute 0 or 1, a volume a finite 32-bit float, and a
// level in decibels also minus infinity (which reads as -1e39, beyond the float's range).
TEST(OrvoSimTest, SetControlStoresOnlyWhatTheControlHolds) {
  // For example, "-inf" is "not JSON" for volm but is accepted for vold, where it and anything
  // below the float range, such as -1e300, are stored as -1e39; "1.0" for mute is stored as the
  // integer 1.
  const struct {
    const char* selector;
    const char* value;
    json stored;          // null: refused
    std::string refusal;  // after "orvo-sim: "
  } cases[] = {
      {"mute", "1", 1, ""},
      {"mute", "1.0", 1, ""},
      {"mute", "-1", nullptr, "a mute value is 0 or 1, not -1"},
      {"mute", "0.5", nullptr, "a mute value is 0 or 1, not 0.5"},
      {"mute", "4294967296", nullptr, "a mute value is 0 or 1, not 4294967296"},
      {"mute", "1e10", nullptr, "a mute value is 0 or 1, not 1e10"},
      {"volm", "0.8", 0.8, ""},
      {"volm", "1e39", nullptr, "a volm value is a finite 32-bit float, not 1e39"},
      {"volm", "-inf", nullptr, "not JSON: -inf"},
      {"vold", "-96", -96.0, ""},
      {"vold", "-1e39", -1e39, ""},
      {"vold", "-inf", -1e39, ""},
      {"vold", "-1e300", -1e39, ""},
      {"vold", "1e39", nullptr, "a vold value is a finite 32-bit float or -inf, not 1e39"},
      {"vold", "nan", nullptr, "not JSON: nan"},
      {"vold", "\"loud\"", nullptr, "the value must be a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.selector) + " " + c.value);
    const TestWorld world(platform::sim::defaultWorld());
    const std::string before = readFile(world.path());
    const auto result = orvoSim(world, {"set-control", "ORVO Microphone_UID", c.selector, "inpt", "0", c.value});
    if (c.stored.is_null()) {
      EXPECT_EQ(result.exitStatus, 2);
      EXPECT_EQ(result.standardError, "orvo-sim: " + c.refusal + "\n");
      EXPECT_EQ(readFile(world.path()), before);
      continue;
    }
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    const json after = world.read();
    for (const auto& control : deviceWithUID(after, "ORVO Microphone_UID")["controls"]) {
      // Comparing dump() strings also checks the number's type, because json treats 1 and 1.0 as
      // equal while their dumps, "1" and "1.0", differ.
      if (control["selector"] == c.selector) EXPECT_EQ(control["value"].dump(), c.stored.dump());
    }
  }
}

// A command line that is refused leaves no trace: no world file and no folder for it.
TEST(OrvoSimTest, AWrongCommandLineCreatesNoWorld) {
  // The world's folder does not exist yet; a refused command must not create it.
  TempDir dir;
  const std::map<std::string, std::string> environment = {{"ORVO_SIM_WORLD", dir.file("state/world.json")}};
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"sho"}, {"unplug"}, {"set-control", "X", "volm", "sideways", "0", "1"}, {"set", "osVersion", "{"},
           {"wait", "defaultOutput", "3"}, {"wait", "/defaultOutput", "3", "-1"}}) {
    const auto result = runProcess(binaryPath("orvo-sim"), args, environment);
    EXPECT_EQ(result.exitStatus, 2) << args[0] << ": " << result.standardError;
  }
  // Were the world opened before the arguments were checked, the state folder or the file would
  // appear here.
  EXPECT_FALSE(std::filesystem::exists(dir.file("state")));
}

// wait returns once the value at the pointer equals the one given (at once when it already does), or
// after its time with status 1 and what it found.
TEST(OrvoSimTest, WaitReturnsOnceTheValueIsThereOrItsTimePasses) {
  const TestWorld world(platform::sim::defaultWorld());
  // The default world already has defaultOutput 3, so this wait returns at once with 0.
  EXPECT_EQ(orvoSim(world, {"wait", "/defaultOutput", "3"}).exitStatus, 0);
  EXPECT_EQ(orvoSim(world, {"wait", "/devices/0/controls/0/value", "0.75", "1"}).exitStatus, 0);

  // After 0.2 s the report gives the value found, 3, beside the one awaited, 5.
  const auto timedOut = orvoSim(world, {"wait", "/defaultOutput", "5", "0.2"});
  EXPECT_EQ(timedOut.exitStatus, 1);
  EXPECT_EQ(timedOut.standardError, "orvo-sim: after 0.2 s, /defaultOutput is 3, not 5\n");
  // A pointer past the end of devices counts as absent rather than as an error.
  const auto absent = orvoSim(world, {"wait", "/devices/9/alive", "true", "0.1"});
  EXPECT_EQ(absent.exitStatus, 1);
  EXPECT_EQ(absent.standardError, "orvo-sim: after 0.1 s, /devices/9/alive is absent, not true\n");

  // Another process makes the change while wait waits.
  std::thread change([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    orvoSim(world, {"set-default", "output", "ORVO Speaker_UID"});
  });
  const auto waited = orvoSim(world, {"wait", "/defaultOutput", "5", "20"});
  // Joined before the check, so the changing process has finished whichever way the wait ended.
  change.join();
  EXPECT_EQ(waited.exitStatus, 0) << waited.standardError;
}

TEST(OrvoSimTest, BrokenWorldIsReportedAndKept) {
  const TestWorld world(platform::sim::defaultWorld());
  // Unterminated JSON, which every verb that reads the world must reject.
  writeFile(world.path(), "[1, 2");
  for (const auto& args : std::vector<std::vector<std::string>>{{"show"}, {"set-default", "input", "x"}}) {
    const auto result = orvoSim(world, args);
    EXPECT_EQ(result.exitStatus, 1);
    const std::string prefix = "simulated machine: cannot use the world file " + world.path() + ": not valid JSON";
    EXPECT_EQ(result.standardError.substr(0, prefix.size()), prefix);
  }
  // Neither the reading verb nor the changing one may overwrite the broken file.
  EXPECT_EQ(readFile(world.path()), "[1, 2");
  EXPECT_EQ(orvoSim(world, {"reset"}).exitStatus, 0);  // reset is the way out
}

TEST(OrvoSimTest, TwoProcessesChangingOneWorldLoseNoUpdate) {
  const TestWorld world(platform::sim::defaultWorld());
  constexpr int kChanges = 40;
  // Each shell loop runs orvo-sim 40 times; the binary's path becomes $0 of sh -c, and || exit 1
  // ends the loop at the first failed call so its status shows up below.
  const auto loop = [&](int object) {
    const std::string fault = R"({"object":)" + std::to_string(object) + R"(,"operation":"start","status":1})";
    const std::string script = "for i in $(seq " + std::to_string(kChanges) + "); do \"$0\" add-fault '" + fault +
                               "' || exit 1; done";
    return runProcess("/bin/sh", {"-c", script, binaryPath("orvo-sim")}, world.environment());
  };
  ProcessResult first, second;
  std::thread a([&] { first = loop(2); });
  std::thread b([&] { second = loop(3); });
  a.join();
  b.join();
  EXPECT_EQ(first.exitStatus, 0) << first.standardError;
  EXPECT_EQ(second.exitStatus, 0) << second.standardError;
  // Two loops of 40 additions must leave 80 faults; an unlocked read-modify-write racing the other
  // process would drop some and leave fewer.
  EXPECT_EQ(world.read()["faults"].size(), std::size_t(2 * kChanges));
}

}  // namespace
}  // namespace orvo::test
