/*
 * End-to-end tests that run the orvo-audio-route binary against a simulated world, which TestWorld
 * builds from JSON, and check the tool's standard output, standard error and exit status. laptop()
 * builds a six-device world, including the two ORVO virtual devices and one device with no name,
 * and kLaptopStatus is the exact report expected for it. The tests cover the default command, when
 * the driver counts as installed, failures reported as "Audio routing failed: <code>", failed
 * writes of the report to standard output, and the world that orvo-sim reset writes.
 */
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

// Each device is alive with one input and one output stream, so only id, uid and name vary between
// entries.
nlohmann::json device(int id, const char* uid, const char* name) {
  return {{"id", id}, {"uid", uid}, {"name", name}, {"transport", "bltn"}, {"alive", 1},
          {"inputStreams", 1}, {"outputStreams", 1}};
}

nlohmann::json laptop() {
  // This device has no name, transport or stream counts, and the expected report lists it with an
  // empty name.
  nlohmann::json nameless = {{"id", 7}, {"uid", "Nameless"}, {"alive", 1}};
  return {
      {"osVersion", "14.5.0"},
      {"defaultInput", 2},
      {"defaultOutput", 3},
      {"devices",
       {device(2, "BuiltInMic", "MacBook Pro Microphone"), device(3, "BuiltInSpeaker", "MacBook Pro Speakers"),
        device(4, "ORVO Microphone_UID", "ORVO Microphone"), device(5, "ORVO Speaker_UID", "ORVO Speaker"),
        device(6, "usb/headset", "Headset «USB»"), nameless}},
      {"processes", nlohmann::json::array()},
      {"faults", nlohmann::json::array()},
      {"accessibility", {{"trusted", true}, {"applications", nlohmann::json::array()}}},
      {"postedEvents", nlohmann::json::array()},
  };
}

// Keys are in alphabetical order inside each object, devices keep world order, the slash in the
// uid is escaped as "\/", the guillemets pass through unescaped, and the report ends with one
// newline. inputUID is BuiltInMic because defaultInput 2 matches device id 2.
const std::string kLaptopStatus =
    R"({"devices":[{"name":"MacBook Pro Microphone","uid":"BuiltInMic"},)"
    R"({"name":"MacBook Pro Speakers","uid":"BuiltInSpeaker"},)"
    R"({"name":"ORVO Microphone","uid":"ORVO Microphone_UID"},)"
    R"({"name":"ORVO Speaker","uid":"ORVO Speaker_UID"},)"
    R"({"name":"Headset «USB»","uid":"usb\/headset"},)"
    R"({"name":"","uid":"Nameless"}],)"
    R"("inputUID":"BuiltInMic","installed":true,"outputUID":"BuiltInSpeaker"})"
    "\n";

// Every run gets the environment that points the tool at this test's world.
ProcessResult route(const TestWorld& world, const std::vector<std::string>& args) {
  return runProcess(binaryPath("orvo-audio-route"), args, world.environment());
}

TEST(StatusCommandTest, ReportsDefaultsAndDevicesAsOneSortedLine) {
  const TestWorld world(laptop());
  // Passing "status", no arguments, or "status" plus further words all give the same report, so an
  // empty command line means status and trailing words are ignored.
  for (const auto& args : std::vector<std::vector<std::string>>{{"status"}, {}, {"status", "extra", "words"}}) {
    const auto result = route(world, args);
    EXPECT_EQ(result.standardOutput, kLaptopStatus) << ::testing::PrintToString(args);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.exitStatus, 0);
  }
}

// Removing either id 4 or id 5 leaves five devices and makes installed false, so both virtual
// devices must be present.
TEST(StatusCommandTest, DriverCountsAsInstalledOnlyWithBothVirtualDevices) {
  for (const int removed : {4, 5}) {
    nlohmann::json world = laptop();
    auto& devices = world["devices"];
    devices.erase(std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d["id"] == removed; }));
    // No device has id 0, so the default input resolves to an empty uid instead of failing.
    world["defaultInput"] = 0;
    const auto result = route(TestWorld(world), {"status"});
    const auto report = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(report["installed"], false);
    EXPECT_EQ(report["inputUID"], "");  // no default input device
    EXPECT_EQ(report["devices"].size(), 5u);
  }
}

TEST(StatusCommandTest, FailuresPrintOneLineOnStandardErrorAndExitOne) {
  nlohmann::json failing = laptop();
  // The injected read fault on "dev#" of object 1 makes the whole command fail, and its status -50
  // becomes the printed code.
  failing["faults"] = {{{"object", 1}, {"selector", "dev#"}, {"scope", "glob"}, {"element", 0},
                        {"operation", "read"}, {"status", -50}}};
  nlohmann::json noDefaults = laptop();
  // The device list still reads here. Only the "dOut" read fails, and that alone makes the command
  // exit with the injected status.
  noDefaults["faults"] = {{{"object", 1}, {"selector", "dOut"}, {"scope", "glob"}, {"element", 0},
                           {"operation", "read"}, {"status", 2003332927}}};
  struct Case {
    nlohmann::json world;
    std::vector<std::string> args;
    std::string error;
  };
  // Commands are case-sensitive, so "STATUS" is rejected like an unknown verb. "recover" and
  // "lease" with no argument, and "lease" with two, get the same code 400.
  const Case cases[] = {
      {failing, {"status"}, "Audio routing failed: -50\n"},
      {noDefaults, {}, "Audio routing failed: 2003332927\n"},
      {laptop(), {"STATUS"}, "Audio routing failed: 400\n"},
      {laptop(), {"frobnicate", "x"}, "Audio routing failed: 400\n"},
      {laptop(), {"recover"}, "Audio routing failed: 400\n"},
      {laptop(), {"lease"}, "Audio routing failed: 400\n"},
      {laptop(), {"lease", "first.lock", "second.lock"}, "Audio routing failed: 400\n"},
  };
  // A failure must leave standard output empty and exit with 1, whatever the code.
  for (const auto& c : cases) {
    const auto result = route(TestWorld(c.world), c.args);
    EXPECT_EQ(result.standardOutput, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.standardError, c.error) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exitStatus, 1);
  }
}

// Descriptors the host can hand over as standard output. Each is closed on exec in the test itself.
int openOn(const char* path, int flags) { return open(path, flags | O_CLOEXEC); }
// Closing the read end straight away means any write to the returned end fails. Returns -1 if
// pipe2 fails.
int pipeWithoutReader() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  close(ends[0]);
  return ends[1];
}

// A report that cannot be written is a failure with the errno. A standard output the host closed is
// open on /dev/null in the tool, so that report is written (nowhere) and the run succeeds.
TEST(StatusCommandTest, AReportThatCannotBeWrittenFailsWithTheErrno) {
  const TestWorld world(laptop());
  struct Case {
    const char* name;
    std::function<int()> descriptor;
    int exitStatus;
    std::string error;
  };
  // Each case expects the tool to print the errno of its failed write. The -1 case hands over no
  // descriptor at all.
  const Case cases[] = {
      {"full device", [] { return openOn("/dev/full", O_WRONLY); }, 1, "Audio routing failed: 28\n"},
      {"pipe whose reader is gone", pipeWithoutReader, 1, "Audio routing failed: 32\n"},
      {"descriptor open for reading only", [] { return openOn("/dev/null", O_RDONLY); }, 1,
       "Audio routing failed: 9\n"},
      {"closed descriptor", [] { return -1; }, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int descriptor = c.descriptor();
    const auto result =
        runProcessWithOutput(binaryPath("orvo-audio-route"), {"status"}, world.environment(), descriptor);
    // Closed after each run so descriptors do not pile up across cases. -1 has nothing to close.
    if (descriptor >= 0) close(descriptor);
    EXPECT_EQ(result.standardError, c.error);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
  }
}

// The default world is documented content, not fixed here: the report is checked against the world
// the tool wrote.
TEST(StatusCommandTest, AnswersFromTheDefaultWorld) {
  TempDir dir;
  // The same ORVO_SIM_WORLD path is given to orvo-sim and to the tool, so the tool reads the world
  // that reset just wrote.
  const std::map<std::string, std::string> environment{{"ORVO_SIM_WORLD", dir.file("world.json")}};
  // ASSERT stops the test here, because without a written world the file read below has nothing to
  // parse.
  ASSERT_EQ(runProcess(binaryPath("orvo-sim"), {"reset"}, environment).exitStatus, 0);
  const auto world = nlohmann::json::parse(readFile(dir.file("world.json")));

  // Gives "" when no device has the id or the device has no uid, matching how the report fills in
  // missing values.
  const auto uidOf = [&](int id) {
    for (const auto& d : world["devices"]) {
      if (d["id"] == id) return d.value("uid", "");
    }
    return std::string();
  };
  // Compared as parsed JSON below, so key order and escaping do not matter here, unlike the exact
  // string in the first test.
  nlohmann::json expected = {{"installed", true},
                             {"inputUID", uidOf(world["defaultInput"])},
                             {"outputUID", uidOf(world["defaultOutput"])},
                             {"devices", nlohmann::json::array()}};
  for (const auto& d : world["devices"]) {
    expected["devices"].push_back({{"uid", d.value("uid", "")}, {"name", d.value("name", "")}});
  }

  const auto result = runProcess(binaryPath("orvo-audio-route"), {}, environment);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(nlohmann::json::parse(result.standardOutput), expected);
  // Guards against a default world whose default input resolves to "", which would let the
  // comparison pass without checking real lookup.
  EXPECT_NE(expected["inputUID"], "");
}

}  // namespace
}  // namespace orvo::test
