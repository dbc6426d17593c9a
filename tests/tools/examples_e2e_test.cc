/*
 * Plays the scripted examples from docs/examples with orvo-sim on a shared world file while the
 * observer, the demo recorder and the route lease run against that same world. The test checks
 * their behaviour at each point. Play reads the player's output one line per applied step, so each
 * reached call holds the test until that step has taken effect. The lease is an InteractiveProcess
 * that answers each JSON-array request line with one reply line. The world file is read back to
 * check device controls and defaults.
 */
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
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

// Compared with observe's result, which carries no trailing line feed.
const std::string kObserverNoMeeting = R"({"complete":true,"meetings":[],"reason":"no-observable-meeting","trusted":true})";
const std::string kObserverIncomplete =
    R"({"complete":false,"meetings":[],"reason":"browser-accessibility-unavailable","trusted":true})";
const std::string kRestored =
    R"({"result":{"fallbackUsed":false,"inputFallback":false,"inputRestored":true,"outputFallback":false,"outputRestored":true,"restored":true}})";

// One of docs/examples played on a world while the test watches: each applied step is one line.
class Play {
 public:
  // Runs "orvo-sim play" on the example's file under the source tree, with the test world's
  // environment.
  Play(const TestWorld& world, const std::string& example)
      : process_(binaryPath("orvo-sim"), {"play", std::string(ORVO_SOURCE_DIR) + "/docs/examples/" + example},
                 world.environment()) {}

  // Waits until the step printed as `line` has been applied.
  void reached(const std::string& line) { ASSERT_EQ(process_.readLine(10s), line); }
  // The player's exit status, or 137 if it had to be killed after 10 s.
  int wait() {
    process_.closeInput();
    return process_.wait(10s);
  }

 private:
  InteractiveProcess process_;
};

std::string observe(const TestWorld& world) {
  // Runs the observer once against the world as it is now.
  const std::string out = runProcess(binaryPath("orvo-meet-microphone"), {}, world.environment()).standardOutput;
  // Removes the single trailing line feed; empty output stays empty.
  return out.empty() ? out : out.substr(0, out.size() - 1);
}

// One request line and one reply line; a reply that does not come within readLine's 10 s gives "".
std::string ask(InteractiveProcess& lease, const std::string& request) {
  lease.writeLine(request);
  return lease.readLine();
}

// Asks again until the reply is `expected` (the lease follows the machine on its own queue) or a few
// seconds have passed; returns the last reply.
std::string askUntil(InteractiveProcess& lease, const std::string& request, const std::string& expected) {
  std::string reply;
  // Retries every 20 ms until 5 s have passed, though each attempt can itself wait up to 10 s.
  for (const auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
    if ((reply = ask(lease, request)) == expected) break;
    std::this_thread::sleep_for(20ms);
  }
  return reply;
}

// The value of the first output-scope, element-0 control with that selector; JSON null when the
// device or control is absent, so a comparison then fails instead of throwing.
json control(const json& world, const std::string& uid, const char* selector) {
  for (const auto& device : world["devices"]) {
    if (device["uid"] != uid) continue;
    for (const auto& c : device["controls"]) {
      if (c["selector"] == selector && c["scope"] == "outp" && c["element"] == 0) return c["value"];
    }
  }
  return nullptr;
}

// The observer tells a browser showing another page (a complete pass, no meeting) from one with no
// window at all, which it cannot see into: an incomplete pass.
TEST(ExamplesTest, BrowserOpenWithoutMeeting) {
  // Each test starts from its own copy of the default world.
  const TestWorld world(platform::sim::defaultWorld());
  Play play(world, "browser-open-without-meeting.json");
  play.reached(
      R"(0 ms: add-window {"window":{"AXChildren":[{"AXChildren":[{"AXDescription":"Compose","AXEnabled":true,"AXRole":"AXButton"}],)"
      R"("AXRole":"AXWebArea","AXTitle":"Inbox","AXURL":{"url":"https://mail.google.com/mail/u/0/"}}],)"
      R"("AXDocument":"https://mail.google.com/mail/u/0/","AXRole":"AXWindow","AXTitle":"Inbox - Google Chrome"}})");
  play.reached(R"(0 ms: remove-meeting {"meetingId":"abc-defg-hij"})");
  // Observed while the window from the first step is still open.
  EXPECT_EQ(observe(world), kObserverNoMeeting);

  play.reached(R"(3000 ms: remove-window {"title":"Inbox - Google Chrome"})");
  EXPECT_EQ(observe(world), kObserverIncomplete);
  EXPECT_EQ(play.wait(), 0);
}

// While the microphone is stalled the recorder's "progress" records show no new frames; it goes on
// when the microphone does, and stops on SIGTERM like any recording.
TEST(ExamplesTest, MicrophoneStallsAndResumes) {
  const TestWorld world(platform::sim::defaultWorld());
  RecordingFiles files;
  InteractiveProcess recorder(binaryPath("orvo-demo-recorder"), recorder_args(files, "60"), world.environment());
  // The example is played only after the recorder has logged "started", so the stall falls within
  // a running recording.
  ASSERT_TRUE(wait_for_event(files.events, "started"));

  Play play(world, "microphone-stalls-and-resumes.json");
  play.reached(R"(1000 ms: stall {"uid":"ORVO Microphone_UID"})");
  play.reached(R"(3500 ms: resume {"uid":"ORVO Microphone_UID"})");
  EXPECT_EQ(play.wait(), 0);
  // Counts the progress entries logged by the end of the script; the wait then asks for two more
  // than that.
  const auto progressSoFar = read_event_log(files.events).sequence();
  ASSERT_TRUE(wait_for_event(files.events, "progress",
                             static_cast<int>(std::count(progressSoFar.begin(), progressSoFar.end(), "progress//0")) + 2));
  kill(recorder.pid(), SIGTERM);
  EXPECT_EQ(recorder.wait(10s), 0);

  const EventLog log = read_event_log(files.events);
  const auto sequence = log.sequence();
  // At least the start, some progress, the stopping and the stop.
  ASSERT_GE(sequence.size(), 6u);
  EXPECT_EQ(sequence.front(), "started//0");
  // Everything from the second entry up to the last two.
  EXPECT_TRUE(std::all_of(sequence.begin() + 1, sequence.end() - 2, [](const auto& s) { return s == "progress//0"; }))
      << "only progress records between the start and the stop";
  EXPECT_EQ(std::vector<std::string>(sequence.end() - 2, sequence.end()),
            (std::vector<std::string>{"stopping/signal/0", "stopped//0"}));
  std::vector<std::uint64_t> frames;
  for (const auto& r : log.records) {
    if (r["event"] == "progress") frames.push_back(r["capturedFrames"].get<std::uint64_t>());
  }
  // The first pair of neighbouring equal frame counts marks the stall, and a larger final count
  // shows that capture resumed.
  const auto stalled = std::adjacent_find(frames.begin(), frames.end());
  ASSERT_NE(stalled, frames.end()) << "two progress records in a row with the same frames";
  EXPECT_GT(frames.back(), *stalled) << "frames come again after the stall";
}

// The ORVO Speaker becomes the default output mid-meeting: "status" shows it, a new activation is
// refused, the user's volume and mute reach the volume target, and "restore" moves the output back.
TEST(ExamplesTest, OutputFallsOntoTheOrvoSpeaker) {
  const TestWorld world(platform::sim::defaultWorld());
  TempDir dir;
  InteractiveProcess lease(binaryPath("orvo-audio-route"), {"lease", dir.file("lock")}, world.environment());
  // The lease prints this line before it takes any request.
  ASSERT_EQ(lease.readLine(), R"({"locked":true})");
  ASSERT_EQ(ask(lease, R"(["volume-target","MacBook Pro Speakers"])"),
            R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":false,"supported":true,"targetUID":"BuiltInSpeakerDevice","volume":0.5}})");
  ASSERT_EQ(ask(lease, R"(["activate"])"),
            R"({"result":{"inputUID":"BuiltInMicrophoneDevice","outputUID":"BuiltInSpeakerDevice"}})");

  Play play(world, "output-falls-onto-orvo-speaker.json");
  play.reached(R"(500 ms: set-default {"direction":"output","uid":"ORVO Speaker_UID"})");
  const json status = json::parse(ask(lease, R"(["status"])"));
  EXPECT_EQ(status["result"]["outputUID"], "ORVO Speaker_UID");
  EXPECT_EQ(status["result"]["inputUID"], "ORVO Microphone_UID");
  // A second activation from another process while the lease's route is active.
  const ProcessResult again = runProcess(binaryPath("orvo-audio-route"), {"activate"}, world.environment());
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(again.standardError, "Audio routing failed: 404\n");

  play.reached(R"(1500 ms: set-volume {"uid":"ORVO Speaker_UID","value":0.3})");
  play.reached(R"(2500 ms: set-mute {"muted":true,"uid":"ORVO Speaker_UID"})");
  EXPECT_EQ(play.wait(), 0);
  // The change appears on the target only once the lease has followed the machine, hence the
  // retries.
  EXPECT_EQ(askUntil(lease, R"(["volume-status"])",
                     R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":true,"supported":true,"targetUID":"BuiltInSpeakerDevice","volume":0.3}})"),
            R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":true,"supported":true,"targetUID":"BuiltInSpeakerDevice","volume":0.3}})");
  // The world file shows the script's volume and mute carried onto the target's output controls.
  const json during = world.read();
  EXPECT_EQ(control(during, "BuiltInSpeakerDevice", "volm"), 0.3);
  EXPECT_EQ(control(during, "BuiltInSpeakerDevice", "mute"), 1);

  // Restores with the input and output UIDs that "activate" reported.
  EXPECT_EQ(ask(lease, R"(["restore","BuiltInMicrophoneDevice","BuiltInSpeakerDevice"])"), kRestored);
  const json after = world.read();
  EXPECT_EQ(after["defaultInput"], 2);
  EXPECT_EQ(after["defaultOutput"], 3);
  lease.closeInput();
  EXPECT_EQ(lease.wait(), 0);
}

// The volume target goes: forwarding stops for good and the system's output falls back to the
// speakers. Once the headset is back the host selects it again. The recording goes on throughout.
TEST(ExamplesTest, HeadsetUnpluggedAndReplugged) {
  const TestWorld world(platform::sim::defaultWorld());
  TempDir dir;
  const std::string headset =
      R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":false,"supported":true,"targetUID":"USBHeadset_UID","volume":0.6}})";
  // Once the target goes, support is off and the target UID is empty, while the last volume is
  // kept.
  const std::string stopped =
      R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":false,"supported":false,"targetUID":"","volume":0.6}})";
  InteractiveProcess lease(binaryPath("orvo-audio-route"), {"lease", dir.file("lock")}, world.environment());
  ASSERT_EQ(lease.readLine(), R"({"locked":true})");
  ASSERT_EQ(ask(lease, R"(["volume-target","USB Headset"])"), headset);
  ASSERT_EQ(ask(lease, R"(["activate"])"), R"({"result":{"inputUID":"BuiltInMicrophoneDevice","outputUID":"USBHeadset_UID"}})");
  RecordingFiles files;
  InteractiveProcess recorder(binaryPath("orvo-demo-recorder"), recorder_args(files, "60"), world.environment());
  ASSERT_TRUE(wait_for_event(files.events, "started"));

  Play play(world, "headset-unplugged-and-replugged.json");
  play.reached(R"(1000 ms: unplug {"uid":"USBHeadset_UID"})");
  EXPECT_EQ(askUntil(lease, R"(["volume-status"])", stopped), stopped);
  const json status = json::parse(ask(lease, R"(["status"])"));
  EXPECT_EQ(status["result"]["outputUID"], "BuiltInSpeakerDevice");
  // Four devices while the headset is unplugged; after the replug it shows up last in the list.
  EXPECT_EQ(status["result"]["devices"].size(), 4u);

  play.reached(R"(3000 ms: replug {"uid":"USBHeadset_UID"})");
  EXPECT_EQ(play.wait(), 0);
  EXPECT_EQ(json::parse(ask(lease, R"(["status"])"))["result"]["devices"].back(),
            (json{{"name", "USB Headset"}, {"uid", "USBHeadset_UID"}}));
  EXPECT_EQ(ask(lease, R"(["volume-status"])"), stopped) << "a device plugged back in is not forwarded to by itself";
  EXPECT_EQ(ask(lease, R"(["volume-target","USB Headset"])"), headset);
  EXPECT_EQ(world.read()["defaultOutput"], 6);

  // Restoring to the headset's UID after it was selected again.
  EXPECT_EQ(ask(lease, R"(["restore","BuiltInMicrophoneDevice","USBHeadset_UID"])"), kRestored);
  lease.closeInput();
  EXPECT_EQ(lease.wait(), 0);
  kill(recorder.pid(), SIGTERM);
  EXPECT_EQ(recorder.wait(10s), 0);
  const auto sequence = read_event_log(files.events).sequence();
  ASSERT_GE(sequence.size(), 3u);
  // All but three entries are progress: the start before them, and the stopping and stop after.
  EXPECT_EQ(std::count(sequence.begin(), sequence.end(), "progress//0"), static_cast<long>(sequence.size()) - 3)
      << "nothing but progress between the start and the stop";
  EXPECT_EQ(std::vector<std::string>(sequence.end() - 2, sequence.end()),
            (std::vector<std::string>{"stopping/signal/0", "stopped//0"}));
}

}  // namespace
}  // namespace orvo::test
