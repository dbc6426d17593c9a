/*
 * Runs the processes command of orvo-audio-route against simulated machines and compares its
 * single JSON line exactly. machine builds a world with two virtual devices and a headset, and
 * withClients adds process entries that exercise skipping and defaulting. Fault entries make one
 * property operation of one object fail with a status. Output keys appear in sorted order, and the
 * writer escapes "/" as "\/".
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

nlohmann::json decibels(const char* scope, double value) {
  // A settable control on element 0. The tests place it on an input or an output scope to show
  // which scope volumeDb reads.
  return {{"selector", "vold"}, {"scope", scope}, {"element", 0}, {"value", value}, {"settable", true}};
}

nlohmann::json fault(int object, const char* selector, const char* scope, const char* operation, int status) {
  return {{"object", object}, {"selector", selector}, {"scope", scope}, {"element", 0},
          {"operation", operation}, {"status", status}};
}

// The virtual microphone is in use and has an input-scope decibel volume; the virtual speaker has
// its decibel volume only on the output scope; the headset has no name.
nlohmann::json machine(const char* osVersion) {
  nlohmann::json microphone = {{"id", 2}, {"uid", "ORVO Microphone_UID"}, {"name", "ORVO Microphone"},
                               {"transport", "virt"}, {"alive", true}, {"runningSomewhere", true},
                               {"inputStreams", 1}, {"outputStreams", 0},
                               {"controls", {decibels("inpt", -6.4)}}};
  nlohmann::json speaker = {{"id", 3}, {"uid", "ORVO Speaker_UID"}, {"name", "ORVO Speaker"},
                            {"transport", "virt"}, {"alive", true}, {"runningSomewhere", false},
                            {"inputStreams", 0}, {"outputStreams", 1},
                            {"controls", {decibels("outp", -3.0)}}};
  nlohmann::json headset = {{"id", 4}, {"uid", "usb/headset-1"}, {"transport", "usb "}, {"alive", true},
                            {"inputStreams", 1}, {"outputStreams", 1}};
  return {
      {"osVersion", osVersion},
      {"defaultInput", 2},
      {"defaultOutput", 4},
      {"devices", {microphone, speaker, headset}},
      {"processes", nlohmann::json::array()},
      {"faults", nlohmann::json::array()},
      {"accessibility", {{"trusted", true}, {"applications", nlohmann::json::array()}}},
      {"postedEvents", nlohmann::json::array()},
  };
}

nlohmann::json withClients(nlohmann::json world) {
  world["processes"] = {
      {{"id", 100}, {"bundle", "com.google.Chrome"}, {"pid", 501}, {"inputDevices", {2}},
       {"outputDevices", {4}}, {"runningInput", true}, {"runningOutput", false}},
      // Neither a bundle nor a device: left out.
      {{"id", 101}, {"pid", 502}, {"inputDevices", nlohmann::json::array()},
       {"outputDevices", nlohmann::json::array()}, {"runningInput", true}, {"runningOutput", true}},
      // A bundle but no devices, and no readable pid or running flags.
      {{"id", 102}, {"bundle", "com.apple.Music"}, {"inputDevices", nlohmann::json::array()},
       {"outputDevices", nlohmann::json::array()}},
      // No bundle, one device on both sides, and a device id that names no device.
      {{"id", 103}, {"bundle", nullptr}, {"pid", 503}, {"inputDevices", {4, 99}}, {"outputDevices", {4}},
       {"runningInput", false}, {"runningOutput", true}},
  };
  return world;
}

// The headset has no name in machine, so it is listed with an empty name.
const std::string kDevices =
    R"("devices":[{"name":"ORVO Microphone","uid":"ORVO Microphone_UID"},)"
    R"({"name":"ORVO Speaker","uid":"ORVO Speaker_UID"},)"
    R"({"name":"","uid":"usb\/headset-1"}])";

// Process 101 is absent. 102 reads pid 0 and both running flags false. 103's null bundle becomes
// "" and its device id 99 becomes an empty uid, while known device ids map to their uids.
const std::string kClients =
    R"("processes":[)"
    R"({"bundle":"com.google.Chrome","input":["ORVO Microphone_UID"],"output":["usb\/headset-1"],)"
    R"("pid":501,"runningInput":true,"runningOutput":false},)"
    R"({"bundle":"com.apple.Music","input":[],"output":[],"pid":0,"runningInput":false,"runningOutput":false},)"
    R"({"bundle":"","input":["usb\/headset-1",""],"output":["usb\/headset-1"],)"
    R"("pid":503,"runningInput":false,"runningOutput":true}])";

ProcessResult route(const TestWorld& world, const std::vector<std::string>& args) {
  return runProcess(binaryPath("orvo-audio-route"), args, world.environment());
}

TEST(ProcessesCommandTest, ListsTheProcessesThatNameABundleOrADevice) {
  const TestWorld world(withClients(machine("14.5.0")));
  // The speaker's decibel control is on the output scope only, so volumeDb holds just the
  // microphone's input value.
  const std::string expected = "{" + kDevices + R"(,"microphoneInUse":true,)" + kClients +
                               R"(,"speakerInUse":false,"supported":true,"volumeDb":{"microphone":-6.4}})" + "\n";
  // Extra words after "processes" are ignored: both argument lists give the same line.
  for (const auto& args : std::vector<std::vector<std::string>>{{"processes"}, {"processes", "extra", "words"}}) {
    const auto result = route(world, args);
    EXPECT_EQ(result.standardOutput, expected) << ::testing::PrintToString(args);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.exitStatus, 0);
  }
}

TEST(ProcessesCommandTest, ProcessListNeedsFourteenPointTwo) {
  const std::string unsupported = "{" + kDevices +
                                  R"(,"microphoneInUse":true,"speakerInUse":false,"supported":false,)"
                                  R"("volumeDb":{"microphone":-6.4}})" + "\n";
  const std::string supported = "{" + kDevices + R"(,"microphoneInUse":true,)" + kClients +
                                R"(,"speakerInUse":false,"supported":true,"volumeDb":{"microphone":-6.4}})" + "\n";
  struct Case {
    const char* osVersion;
    std::string expected;
  };
  // The process list appears from 14.2.0 on. Below that, supported is false and the processes key
  // is left out rather than emptied.
  const Case cases[] = {
      {"13.6.1", unsupported}, {"14.1.9", unsupported}, {"14.2.0", supported}, {"15.0.0", supported}};
  for (const auto& c : cases) {
    const auto result = route(TestWorld(withClients(machine(c.osVersion))), {"processes"});
    EXPECT_EQ(result.standardOutput, c.expected) << c.osVersion;
    EXPECT_EQ(result.exitStatus, 0);
  }
}

TEST(ProcessesCommandTest, NoClientsAndNoVirtualDevices) {
  nlohmann::json world = machine("14.2.0");
  // Keeps only the headset, and the process list stays empty, so volumeDb becomes an empty object.
  world["devices"] = nlohmann::json::array({world["devices"][2]});
  const auto result = route(TestWorld(world), {"processes"});
  EXPECT_EQ(result.standardOutput,
            R"({"devices":[{"name":"","uid":"usb\/headset-1"}],"microphoneInUse":false,"processes":[],)"
            R"("speakerInUse":false,"supported":true,"volumeDb":{}})"
            "\n");
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(ProcessesCommandTest, UnreadableValuesTakeTheirDefaults) {
  nlohmann::json world = machine("14.2.0");
  // Adds an input-scope control to the speaker, the scope that volumeDb reads.
  world["devices"][1]["controls"].push_back(decibels("inpt", 0.8));
  world["devices"][1]["runningSomewhere"] = true;
  world["processes"] = {{{"id", 100}, {"bundle", "com.google.Chrome"}, {"pid", 501},
                         {"inputDevices", {2}}, {"outputDevices", {3}}, {"runningInput", true},
                         {"runningOutput", true}}};
  // Each fault fails one read or size step with -50. The expected line shows the values that then
  // fall back to defaults: microphoneInUse false, pid 0, an empty output list and runningOutput
  // false. The speaker's added input-scope 0.8 becomes its volumeDb entry.
  world["faults"] = {fault(2, "gone", "glob", "read", -50), fault(2, "vold", "inpt", "read", -50),
                     fault(100, "ppid", "glob", "read", -50), fault(100, "piro", "glob", "read", -50),
                     fault(100, "pdv#", "outp", "size", -50)};
  const auto result = route(TestWorld(world), {"processes"});
  EXPECT_EQ(result.standardOutput,
            "{" + kDevices +
                R"(,"microphoneInUse":false,"processes":[{"bundle":"com.google.Chrome",)"
                R"("input":["ORVO Microphone_UID"],"output":[],"pid":0,"runningInput":true,"runningOutput":false}],)"
                R"("speakerInUse":true,"supported":true,"volumeDb":{"speaker":0.8}})"
                "\n");
  EXPECT_EQ(result.exitStatus, 0);
}

// -1e39 is beyond the float's range: the device reads minus infinity, as some drivers do for silence.
TEST(ProcessesCommandTest, ANonFiniteDecibelValueLeavesOnlyItsKeyOut) {
  nlohmann::json world = machine("13.6.1");
  // This replaces the control instead of adding one: the microphone's only control now reads minus
  // infinity, so its key is dropped while the speaker's -0.5 stays.
  world["devices"][0]["controls"] = nlohmann::json::array({decibels("inpt", -1e39)});
  world["devices"][1]["controls"].push_back(decibels("inpt", -0.5));
  nlohmann::json bothInfinite = world;
  // 1e39 gives plus infinity, so neither key remains and volumeDb is {}.
  bothInfinite["devices"][1]["controls"][1] = decibels("inpt", 1e39);
  struct Case {
    const char* name;
    nlohmann::json world;
    std::string volumes;
  };
  const Case cases[] = {
      {"microphone at minus infinity", world, R"({"speaker":-0.5})"},
      {"both infinite", bothInfinite, "{}"},
  };
  for (const auto& c : cases) {
    const auto result = route(TestWorld(c.world), {"processes"});
    // 13.6.1 is below 14.2.0, so supported is false and no processes key appears. The command
    // still succeeds with an empty error stream.
    EXPECT_EQ(result.standardOutput, "{" + kDevices + R"(,"microphoneInUse":true,"speakerInUse":false,)" +
                                         R"("supported":false,"volumeDb":)" + c.volumes + "}\n")
        << c.name;
    EXPECT_EQ(result.standardError, "") << c.name;
    EXPECT_EQ(result.exitStatus, 0) << c.name;
  }
}

TEST(ProcessesCommandTest, AnUnreadableDeviceListFailsTheCommandWithItsStatus) {
  for (const char* operation : {"size", "read"}) {
    nlohmann::json world = withClients(machine("14.5.0"));
    // Whether the size step or the read step of object 1's list fails, the command prints nothing
    // on output and only the status line on the error stream.
    world["faults"] = nlohmann::json::array({fault(1, "dev#", "glob", operation, -50)});
    const auto result = route(TestWorld(world), {"processes"});
    EXPECT_EQ(result.standardOutput, "") << operation;
    EXPECT_EQ(result.standardError, "Audio routing failed: -50\n") << operation;
    EXPECT_EQ(result.exitStatus, 1);
  }
}

}  // namespace
}  // namespace orvo::test
