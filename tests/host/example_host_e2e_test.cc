// The example host run as the app would be: a whole meeting, a host killed mid-meeting and started
// again, and a second copy started beside the first.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/host_e2e_support.h"
#include "tests/recorder/recorder_e2e_support.h"
#include "tests/support/process.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

const std::pair<std::string, std::string> kUsersRoute{"BuiltInMicrophoneDevice", "BuiltInSpeakerDevice"};
const std::pair<std::string, std::string> kActivatedRoute{"ORVO Microphone_UID", "BuiltInSpeakerDevice"};
const char* const kSavedRoute = R"({"inputUID":"BuiltInMicrophoneDevice","outputUID":"BuiltInSpeakerDevice"})";

std::string exampleHost() { return binaryPath("orvo-example-host"); }

// The example host on the machine's world, with its state in the machine's folder.
class RunningHost {
 public:
  explicit RunningHost(const HostMachine& machine, std::vector<std::string> outputName = {})
      : process_(exampleHost(), arguments(machine, outputName), machine.world().environment()) {}

  std::string line() { return process_.readLine(20s); }
  // Reads the lines up to the one saying that the recording runs, and that one.
  void expectRecording(const HostMachine& machine) {
    EXPECT_EQ(line(), "lease held");
    EXPECT_EQ(line(), "route activated; saved route BuiltInMicrophoneDevice BuiltInSpeakerDevice");
    EXPECT_EQ(line(), "recording meeting abc-defg-hij into " + machine.file("recording-1.wav"));
  }
  InteractiveProcess& process() { return process_; }

 private:
  static std::vector<std::string> arguments(const HostMachine& machine, std::vector<std::string> outputName) {
    outputName.insert(outputName.begin(), machine.directory());
    return outputName;
  }

  InteractiveProcess process_;
};

// Closes every Chrome window: the observer then cannot tell whether a meeting goes on, and the host
// must end the recording all the same.
void closeTheBrowsersWindows(const HostMachine& machine) {
  machine.world().update([](nlohmann::json& world) {
    world["accessibility"]["applications"][0]["AXWindows"] = nlohmann::json::array();
  });
}

std::string savedRouteFile(const HostMachine& machine) { return machine.file("saved-route.json"); }

TEST(HostExampleHost, RecordsAWholeMeetingAndPutsTheUsersRouteBack) {
  const HostMachine machine;
  RunningHost host(machine);
  host.expectRecording(machine);
  EXPECT_EQ(machine.defaults(), kActivatedRoute);
  EXPECT_EQ(readFile(savedRouteFile(machine)), std::string(kSavedRoute) + "\n");
  EXPECT_EQ(permission_bits(savedRouteFile(machine)), 0600u);
  ASSERT_TRUE(wait_for_event(machine.file("recording-1.jsonl"), "progress"));

  closeTheBrowsersWindows(machine);
  EXPECT_EQ(host.line(), "meeting abc-defg-hij ended");
  EXPECT_EQ(host.line(), "recorder exit 0: The recording was saved.");
  EXPECT_EQ(host.line(), "route restored");
  EXPECT_EQ(host.line(), "lease ended: exit 0");
  EXPECT_EQ(host.process().wait(10s), 0);
  EXPECT_EQ(host.process().remainingOutput(), "");
  EXPECT_EQ(host.process().standardError(), "");

  EXPECT_EQ(machine.defaults(), kUsersRoute);
  EXPECT_FALSE(exists(savedRouteFile(machine)));
  EXPECT_TRUE(lockIsFree(machine.file("route.lock")));
  const std::vector<std::string> sequence = eventSequence(machine.file("recording-1.jsonl"));
  EXPECT_EQ(std::vector<std::string>(sequence.end() - 2, sequence.end()),
            (std::vector<std::string>{"stopping/signal/0", "stopped//0"}));
  EXPECT_GE(expect_truthful_wav(machine.file("recording-1.wav")), 48000u);
}

// SIGKILL leaves no chance to clean up: the lease ends with the host's pipe (its lock free), the
// recorder stops once its parent is gone, and the route stays activated until the host starts again
// and restores the saved route it kept on disk.
TEST(HostExampleHost, AHostKilledMidMeetingPutsTheRouteBackWhenItStartsAgain) {
  const HostMachine machine;
  {
    RunningHost host(machine);
    host.expectRecording(machine);
    ASSERT_TRUE(wait_for_event(machine.file("recording-1.jsonl"), "progress"));
    kill(host.process().pid(), SIGKILL);
    EXPECT_EQ(host.process().wait(10s), 128 + SIGKILL);
  }
  EXPECT_TRUE(eventually([&] { return lockIsFree(machine.file("route.lock")); }));
  ASSERT_TRUE(wait_for_event(machine.file("recording-1.jsonl"), "stopped"));
  const std::vector<std::string> sequence = eventSequence(machine.file("recording-1.jsonl"));
  EXPECT_EQ(std::vector<std::string>(sequence.end() - 2, sequence.end()),
            (std::vector<std::string>{"stopping/parent_exited/0", "stopped//0"}));
  expect_truthful_wav(machine.file("recording-1.wav"));
  EXPECT_EQ(machine.defaults(), kActivatedRoute);
  EXPECT_EQ(readFile(savedRouteFile(machine)), std::string(kSavedRoute) + "\n");

  closeTheBrowsersWindows(machine);
  const ProcessResult restart = runProcess(exampleHost(), {machine.directory()}, machine.world().environment());
  EXPECT_EQ(restart.standardOutput,
            "lease held\n"
            "restored the route a crashed run left: restored\n"
            "no meeting to record: Google Chrome's windows could not all be read.\n");
  EXPECT_EQ(restart.exitStatus, 0);
  EXPECT_EQ(machine.defaults(), kUsersRoute);
  EXPECT_FALSE(exists(savedRouteFile(machine)));
  EXPECT_TRUE(lockIsFree(machine.file("route.lock")));
}

// A second copy finds the lease busy and leaves everything alone: the route, the saved route and the
// first copy's recording. The first forwards the volume to the headset, which stays the default output
// after the restore: "restore" only moves a default still on a virtual device.
TEST(HostExampleHost, ASecondHostFindsTheLeaseBusyAndTouchesNothing) {
  const HostMachine machine;
  RunningHost first(machine, {"USB Headset"});
  EXPECT_EQ(first.line(), "lease held");
  EXPECT_EQ(first.line(), "volume forwarded to USBHeadset_UID");
  EXPECT_EQ(first.line(), "route activated; saved route BuiltInMicrophoneDevice USBHeadset_UID");
  EXPECT_EQ(first.line(), "recording meeting abc-defg-hij into " + machine.file("recording-1.wav"));
  const std::pair<std::string, std::string> activated{"ORVO Microphone_UID", "USBHeadset_UID"};
  const std::string saved = R"({"inputUID":"BuiltInMicrophoneDevice","outputUID":"USBHeadset_UID"})" "\n";
  EXPECT_EQ(machine.defaults(), activated);

  const ProcessResult second = runProcess(exampleHost(), {machine.directory()}, machine.world().environment());
  EXPECT_EQ(second.standardOutput, "Another copy of the app is using the audio route. (quit-second-instance: ORVOHost 3: "
                                   "another process holds " + machine.file("route.lock") + ")\n");
  EXPECT_EQ(second.exitStatus, 3);
  EXPECT_EQ(machine.defaults(), activated);
  EXPECT_EQ(readFile(savedRouteFile(machine)), saved);

  closeTheBrowsersWindows(machine);
  EXPECT_EQ(first.line(), "meeting abc-defg-hij ended");
  EXPECT_EQ(first.line(), "recorder exit 0: The recording was saved.");
  EXPECT_EQ(first.line(), "route restored");
  EXPECT_EQ(first.process().wait(10s), 0);
  EXPECT_EQ(machine.defaults(), std::make_pair(std::string("BuiltInMicrophoneDevice"), std::string("USBHeadset_UID")));
  EXPECT_FALSE(exists(savedRouteFile(machine)));
}

}  // namespace
}  // namespace orvo::test
