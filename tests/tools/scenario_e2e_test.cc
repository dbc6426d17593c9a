#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/default_world.h"
#include "tests/recorder/recorder_e2e_support.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

ProcessResult play(const TestWorld& world, const std::string& scenarioPath) {
  return runProcess(binaryPath("orvo-sim"), {"play", scenarioPath}, world.environment(), "", 30s);
}

json control(const json& world, const char* list, const std::string& uid, const char* selector, int element) {
  for (const auto& device : world[list]) {
    if (device["uid"] != uid) continue;
    for (const auto& c : device["controls"]) {
      if (c["selector"] == selector && c["scope"] == "outp" && c["element"] == element) return c["value"];
    }
  }
  return nullptr;
}

// The host records and holds a lease with the headset as volume target while the machine changes under
// them: the virtual speaker becomes the default output and is turned down, the headset goes, the
// speaker is turned up again, and at last the virtual microphone goes.
TEST(ScenarioTest, ARecordingAndALeaseFollowWhatTheScenarioDoes) {
  const TestWorld world(platform::sim::defaultWorld());
  TempDir dir;
  writeFile(dir.file("scenario.json"), R"({"steps": [
    {"atMs": 0, "action": "set-default", "direction": "output", "uid": "ORVO Speaker_UID"},
    {"atMs": 400, "action": "set-volume", "uid": "ORVO Speaker_UID", "value": 0.4},
    {"atMs": 1400, "action": "unplug", "uid": "USBHeadset_UID"},
    {"atMs": 1800, "action": "set-volume", "uid": "ORVO Speaker_UID", "value": 0.9},
    {"atMs": 2600, "action": "unplug", "uid": "ORVO Microphone_UID"}
  ]})");

  InteractiveProcess lease(binaryPath("orvo-audio-route"), {"lease", dir.file("lock")}, world.environment());
  ASSERT_EQ(lease.readLine(), R"({"locked":true})");
  lease.writeLine(R"(["volume-target","USB Headset"])");
  ASSERT_EQ(lease.readLine(),
            R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":false,"supported":true,"targetUID":"USBHeadset_UID","volume":0.6}})");
  RecordingFiles files;
  InteractiveProcess recorder(binaryPath("orvo-demo-recorder"), recorder_args(files, "60"), world.environment());
  ASSERT_TRUE(wait_for_event(files.events, "started"));

  const ProcessResult played = play(world, dir.file("scenario.json"));
  EXPECT_EQ(played.exitStatus, 0) << played.standardError;
  EXPECT_EQ(played.standardOutput,
            "0 ms: set-default {\"direction\":\"output\",\"uid\":\"ORVO Speaker_UID\"}\n"
            "400 ms: set-volume {\"uid\":\"ORVO Speaker_UID\",\"value\":0.4}\n"
            "1400 ms: unplug {\"uid\":\"USBHeadset_UID\"}\n"
            "1800 ms: set-volume {\"uid\":\"ORVO Speaker_UID\",\"value\":0.9}\n"
            "2600 ms: unplug {\"uid\":\"ORVO Microphone_UID\"}\n");

  // The recording ends because its device went, after it had run through the earlier changes.
  EXPECT_EQ(recorder.wait(10s), 5);
  const EventLog log = read_event_log(files.events);
  const auto sequence = log.sequence();
  ASSERT_GE(sequence.size(), 4u);
  EXPECT_EQ(sequence.front(), "started//0");
  EXPECT_GE(std::count(sequence.begin(), sequence.end(), "progress//0"), 2);
  EXPECT_EQ(std::vector<std::string>(sequence.end() - 3, sequence.end()),
            (std::vector<std::string>{"error/device_lost/560947818", "stopping/error/5", "stopped//5"}));

  // The lease forwarded the first turn-down to both headset channels, stopped forwarding when the
  // headset went, and so left the later turn-up on the virtual speaker alone.
  const json after = world.read();
  EXPECT_EQ(control(after, "unpluggedDevices", "USBHeadset_UID", "volm", 1), 0.4);
  EXPECT_EQ(control(after, "unpluggedDevices", "USBHeadset_UID", "volm", 2), 0.4);
  EXPECT_EQ(control(after, "devices", "ORVO Speaker_UID", "volm", 0), 0.9);
  lease.writeLine(R"(["volume-status"])");
  EXPECT_EQ(lease.readLine(),
            R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":false,"supported":false,"targetUID":"","volume":0.4}})");
  lease.closeInput();
  EXPECT_EQ(lease.wait(), 0);
}

// A stalled signal holds up the callbacks of a running device until it resumes; a stall longer than
// the recorder's liveness limit ends the recording.
TEST(ScenarioTest, AStallLongerThanTheLivenessLimitEndsTheRecording) {
  const TestWorld world(machine_with_microphone());
  TempDir dir;
  writeFile(dir.file("scenario.json"), R"({"steps": [
    {"atMs": 0, "action": "stall", "uid": "ORVO Microphone_UID"},
    {"atMs": 7000, "action": "resume", "uid": "ORVO Microphone_UID"}
  ]})");
  RecordingFiles files;
  InteractiveProcess recorder(binaryPath("orvo-demo-recorder"), recorder_args(files, "60"), world.environment());
  ASSERT_TRUE(wait_for_event(files.events, "progress"));
  EXPECT_EQ(play(world, dir.file("scenario.json")).exitStatus, 0);
  EXPECT_EQ(recorder.wait(10s), 5);
  const auto sequence = read_event_log(files.events).sequence();
  EXPECT_EQ(std::vector<std::string>(sequence.end() - 3, sequence.end()),
            (std::vector<std::string>{"error/audio_callback_timeout/0", "stopping/error/5", "stopped//5"}));
}

// A short stall holds the signal up and the device goes on when it resumes: the recording runs to its
// limit, about one second of frames short.
TEST(ScenarioTest, AShortStallResumes) {
  const TestWorld world(machine_with_microphone());
  TempDir dir;
  writeFile(dir.file("scenario.json"), R"({"steps": [
    {"atMs": 0, "action": "stall", "uid": "ORVO Microphone_UID"},
    {"atMs": 1000, "action": "resume", "uid": "ORVO Microphone_UID"}
  ]})");
  RecordingFiles files;
  InteractiveProcess recorder(binaryPath("orvo-demo-recorder"), recorder_args(files, "3"), world.environment());
  ASSERT_TRUE(wait_for_event(files.events, "started"));
  EXPECT_EQ(play(world, dir.file("scenario.json")).exitStatus, 0);
  EXPECT_EQ(recorder.wait(10s), 0);
  const EventLog log = read_event_log(files.events);
  const auto sequence = log.sequence();
  EXPECT_EQ(std::vector<std::string>(sequence.end() - 2, sequence.end()),
            (std::vector<std::string>{"stopping/duration_limit/0", "stopped//0"}));
  const auto captured = log.last()["capturedFrames"].get<std::uint64_t>();
  EXPECT_GT(captured, 48000u);
  EXPECT_LT(captured, 3u * 48000u - 24000u);
}

// Each bad file is refused with a message naming the file and the entry, and the world stays as it was,
// even when the bad entry comes after good ones.
TEST(ScenarioTest, ABadFileIsRefusedWithoutChangingAnything) {
  const TestWorld world(platform::sim::defaultWorld());
  TempDir dir;
  const std::string path = dir.file("s.json");
  const std::string unplug = R"({"atMs": 0, "action": "unplug", "uid": "USBHeadset_UID"})";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"{\"steps\": [", "not JSON: "},
      {"[]", "must be an object with a \"steps\" array"},
      {R"({"steps": [], "loop": true})", "unknown key \"loop\""},
      {R"({"steps": []})", "\"steps\" is empty"},
      {"{\"steps\": [" + unplug + R"(, {"atMs": -5, "action": "replug", "uid": "USBHeadset_UID"}]})",
       "steps[1] (replug): \"atMs\" must be a whole number of milliseconds from the start, from 0 to 86400000"},
      {R"({"steps": [{"atMs": 10000000000000, "action": "clear-faults"}]})",
       "steps[0] (clear-faults): \"atMs\" must be a whole number of milliseconds from the start, from 0 to 86400000"},
      {R"({"steps": [{"atMs": 9223372036854775808, "action": "clear-faults"}]})",
       "steps[0] (clear-faults): \"atMs\" must be a whole number of milliseconds from the start, from 0 to 86400000"},
      {"{\"steps\": [" + unplug + R"(, {"atMs": 10, "action": "set-volume", "uid": "USBHeadset_UID", "value": 1e400}]})",
       "steps[1].value: a value out of range ("},
      {R"({"description": 5, "steps": [{"atMs": 0, "action": "clear-faults"}]})", "\"description\" must be a string"},
      {R"({"steps": [{"atMs": 0, "action": "clear-faults"}], "description": ")" + std::string(1 << 20, 'x') + "\"}",
       "is larger than 1048576 bytes"},
      {"{\"steps\": [" + unplug + R"(, {"atMs": 10, "action": "explode"}]})", "steps[1] (explode): unknown action \"explode\""},
      {"{\"steps\": [" + unplug + R"(, {"atMs": 10, "action": "set-volume", "uid": "ORVO Speaker_UID", "valu": 1}]})",
       "steps[1] (set-volume): unknown key \"valu\""},
      {"{\"steps\": [" + unplug + R"(, {"atMs": 10, "action": "set-mute", "uid": "ORVO Speaker_UID", "muted": 1}]})",
       "steps[1] (set-mute): \"muted\" must be true or false"},
      {"{\"steps\": [" + unplug + R"(, {"atMs": 10, "action": "set-default", "uid": "ORVO Speaker_UID"}]})",
       "steps[1] (set-default): \"direction\" is missing"},
      {"{\"steps\": [" + unplug + R"(, {"atMs": 10, "action": "set-volume", "uid": "ORVO Speaker_UID", "value": 1.5}]})",
       "steps[1] (set-volume): \"value\" must lie between 0 and 1"},
      // Element 4294967297 would otherwise wrap to element 1, another control.
      {"{\"steps\": [" + unplug +
           R"(, {"atMs": 10, "action": "set-volume", "uid": "ORVO Speaker_UID", "value": 1, "element": 4294967297}]})",
       "steps[1] (set-volume): \"element\" must be a whole number from 0 to 4294967295"},
      {R"({"steps": [{"atMs": 10, "action": "clear-faults"}, {"atMs": 5, "action": "clear-faults"}]})",
       "steps[1] (clear-faults): \"atMs\" 5 comes before the step above it"},
      // Well-formed, but the world refuses it when its turn comes: the headset is already gone.
      {"{\"steps\": [" + unplug + "," + unplug + "]}", "steps[1] (unplug): no device with the UID \"USBHeadset_UID\""},
      {"{\"steps\": [" + unplug + R"(, {"atMs": 10, "action": "remove-meeting", "meetingId": "zzz-zzzz-zzz"}]})",
       "steps[1] (remove-meeting): no window showing the meeting \"zzz-zzzz-zzz\""},
      {"{\"steps\": [" + unplug + R"(, {"atMs": 10, "action": "add-fault", "fault": {"object": 1}}]})",
       "steps[1] (add-fault): the change would break the world: "},
      // Of several steps at one time, the one that breaks the world is named.
      {R"({"steps": [{"atMs": 0, "action": "clear-faults"}, {"atMs": 0, "action": "add-fault", "fault": {"object": 1}},
                     {"atMs": 0, "action": "clear-faults"}, {"atMs": 0, "action": "add-fault", "fault": {"object": 2}}]})",
       "steps[3] (add-fault): the change would break the world: faults[0].operation: "},
      // Nested far deeper than a world may be, though well under the size limit.
      {R"({"steps": [{"atMs": 0, "action": "add-window", "window": {"AXChildren": )" + std::string(100000, '[') +
           std::string(100000, ']') + "}}]}",
       "values nested more than 1000 levels deep\n"},
  };
  const std::string before = readFile(world.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile(path, c.text);
    const ProcessResult result = play(world, path);
    EXPECT_EQ(result.exitStatus, 1);
    const std::string expected = "orvo-sim: scenario " + path + ": " + c.message;
    EXPECT_EQ(result.standardError.substr(0, expected.size()), expected) << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
  }
  EXPECT_EQ(play(world, dir.file("missing.json")).standardError,
            "orvo-sim: scenario " + dir.file("missing.json") + ": cannot be read\n");
  EXPECT_EQ(readFile(world.path()), before);
}

// The steps of one time are one change of the world: a fault added and cleared at the same time never
// breaks it, and two thousand steps at one time are written once.
TEST(ScenarioTest, TheStepsOfOneTimeAreOneChange) {
  const TestWorld world(platform::sim::defaultWorld());
  TempDir dir;
  json steps = json::array();
  steps.push_back({{"atMs", 0}, {"action", "add-fault"}, {"fault", {{"object", 1}}}});
  steps.push_back({{"atMs", 0}, {"action", "clear-faults"}});
  for (int i = 0; i < 2000; ++i) {
    steps.push_back({{"atMs", 100}, {"action", "add-fault"},
                     {"fault", {{"object", 2 + i}, {"operation", "start"}, {"status", -50}}}});
  }
  writeFile(dir.file("s.json"), json{{"steps", steps}}.dump());
  const ProcessResult played = play(world, dir.file("s.json"));
  EXPECT_EQ(played.exitStatus, 0) << played.standardError;
  EXPECT_EQ(std::count(played.standardOutput.begin(), played.standardOutput.end(), '\n'), 2002);
  const json after = world.read();
  ASSERT_EQ(after["faults"].size(), 2000u);
  EXPECT_EQ(after["faults"][1999]["object"], 2001);
}

// The browser's windows come and go as the scenario says, and the observer sees them.
TEST(ScenarioTest, MeetingsComeAndGo) {
  const TestWorld world(platform::sim::defaultWorld());
  TempDir dir;
  writeFile(dir.file("s.json"), R"({"steps": [
    {"atMs": 0, "action": "remove-window", "title": "Meet - abc-defg-hij - Google Chrome"},
    {"atMs": 0, "action": "add-meeting", "meetingId": "xyz-abcd-efg", "buttons": ["Leave call"]}
  ]})");
  ASSERT_EQ(play(world, dir.file("s.json")).exitStatus, 0);
  EXPECT_EQ(runProcess(binaryPath("orvo-meet-microphone"), {}, world.environment()).standardOutput,
            R"({"complete":true,"meetings":[{"buttons":["Leave call"],"meetingId":"xyz-abcd-efg"}],"reason":"meeting-observed","trusted":true})"
            "\n");
  writeFile(dir.file("s.json"), R"({"steps": [{"atMs": 0, "action": "remove-meeting", "meetingId": "xyz-abcd-efg"}]})");
  ASSERT_EQ(play(world, dir.file("s.json")).exitStatus, 0);
  EXPECT_EQ(runProcess(binaryPath("orvo-meet-microphone"), {}, world.environment()).standardOutput,
            R"({"complete":false,"meetings":[],"reason":"browser-accessibility-unavailable","trusted":true})"
            "\n");
}

// The documentation's worked example plays on the default world and leaves what it describes.
TEST(ScenarioTest, TheDocumentedExamplePlays) {
  const TestWorld world(platform::sim::defaultWorld());
  const ProcessResult played = play(world, std::string(ORVO_SOURCE_DIR) + "/docs/examples/headset-unplugged-during-meeting.json");
  EXPECT_EQ(played.exitStatus, 0) << played.standardError;
  const json after = world.read();
  EXPECT_EQ(after["unpluggedDevices"][0]["uid"], "USBHeadset_UID");
  EXPECT_EQ(control(after, "devices", "ORVO Speaker_UID", "volm", 0), 0.3);
  EXPECT_EQ(after["accessibility"], platform::sim::defaultWorld()["accessibility"]);  // the meeting came and went
}

}  // namespace
}  // namespace orvo::test
