// A meeting recorded through the library while the machine misbehaves: the headset goes mid-meeting,
// the microphone stalls, the disk fills up. The recording, the route and the messages must come out
// right each time.

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/event_log_follower.h"
#include "host/lease_client.h"
#include "host/meeting_observer.h"
#include "host/outcome_messages.h"
#include "host/recorder_process.h"
#include "tests/host/host_e2e_support.h"
#include "tests/recorder/recorder_e2e_support.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using host::EventLogFollower;
using host::ExitStatus;
using host::HostAction;
using host::LeaseClient;
using host::RecorderProcess;

// Reads records until one with that event name came (the test fails when none comes in time).
host::EventRecord nextEvent(EventLogFollower& log, const std::string& event, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto record = log.next(100ms); record && record->event == event) return *record;
  }
  ADD_FAILURE() << "no \"" << event << "\" record";
  return {};
}

TEST(HostMeetingRecording, TheHeadsetUnpluggedMidMeetingLeavesTheRecordingAndTheRestoreWhole) {
  const HostMachine machine;
  LeaseClient lease(machine.programs(), machine.file("route.lock"));
  ASSERT_EQ(lease.volumeTarget("USB Headset").targetUID, "USBHeadset_UID");
  const host::SavedRoute saved = lease.activate();
  EXPECT_EQ(saved, (host::SavedRoute{"BuiltInMicrophoneDevice", "USBHeadset_UID"}));
  RecorderProcess recorder(machine.programs(), machine.file("meeting.wav"), machine.file("meeting.jsonl"));
  EventLogFollower log(recorder.eventsPath());
  EXPECT_EQ(nextEvent(log, "recording_point").sampleRate, 48000);
  nextEvent(log, "started");

  machine.sim({"unplug", "USBHeadset_UID"});
  EXPECT_TRUE(eventually([&] { return !lease.volumeStatus().supported; }));
  EXPECT_EQ(lease.volumeStatus().targetUID, "");
  EXPECT_EQ(machine.defaults(), std::make_pair(std::string("ORVO Microphone_UID"), std::string("BuiltInSpeakerDevice")));
  // The recording goes on through the unplug, and the meeting is still there.
  nextEvent(log, "progress");
  EXPECT_EQ(recorder.exited(), std::nullopt);
  EXPECT_TRUE(host::observeMeetings(machine.programs()).sees("abc-defg-hij"));

  EXPECT_EQ(recorder.stop(), (ExitStatus{0, 0}));
  EXPECT_EQ(nextEvent(log, "stopped").status, 0);
  EXPECT_TRUE(log.finished());
  const std::vector<std::string> sequence = eventSequence(recorder.eventsPath());
  EXPECT_EQ(std::vector<std::string>(sequence.end() - 2, sequence.end()),
            (std::vector<std::string>{"stopping/signal/0", "stopped//0"}));
  EXPECT_GE(expect_truthful_wav(recorder.wavPath()), 48000u);

  // The input goes back; the output is already on a physical device and stays there.
  EXPECT_EQ(lease.restore(saved), (host::RestoreReport{true, true, true, false, false, false}));
  EXPECT_EQ(machine.defaults(),
            std::make_pair(std::string("BuiltInMicrophoneDevice"), std::string("BuiltInSpeakerDevice")));
  EXPECT_EQ(lease.end().status, (ExitStatus{0, 0}));
}

// A stall shorter than the recorder's five-second patience is ridden out; a longer one ends the
// recording with exit status 5, which the host is told to retry.
TEST(HostMeetingRecording, AMicrophoneThatStallsForGoodEndsTheRecordingWithADeviceFailure) {
  const HostMachine machine;
  LeaseClient lease(machine.programs(), machine.file("route.lock"));
  const host::SavedRoute saved = lease.activate();
  RecorderProcess recorder(machine.programs(), machine.file("meeting.wav"), machine.file("meeting.jsonl"));
  EventLogFollower log(recorder.eventsPath());
  nextEvent(log, "started");

  machine.sim({"play", machine.writeScenario("short-stall.json", {{{"atMs", 0}, {"action", "stall"}, {"uid", "ORVO Microphone_UID"}},
                                                                   {{"atMs", 1000}, {"action", "resume"}, {"uid", "ORVO Microphone_UID"}}})});
  nextEvent(log, "progress");
  nextEvent(log, "progress");
  EXPECT_EQ(recorder.exited(), std::nullopt);

  machine.sim({"play", machine.writeScenario("stall.json", {{{"atMs", 0}, {"action", "stall"}, {"uid", "ORVO Microphone_UID"}}})});
  const auto ended = recorder.waitFor(15s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, (ExitStatus{5, 0}));
  const host::EventRecord error = nextEvent(log, "error");
  EXPECT_EQ(error.reason, "audio_callback_timeout");
  EXPECT_EQ(nextEvent(log, "stopping").reason, "error");
  EXPECT_EQ(nextEvent(log, "stopped").status, 5);
  EXPECT_EQ(host::recorderExitOutcome(*ended).action, HostAction::kRetry);
  EXPECT_EQ(host::recorderEventOutcome("error", error.reason).message, "The ORVO Microphone stopped delivering sound.");
  expect_truthful_wav(recorder.wavPath());

  EXPECT_TRUE(lease.restore(saved).restored);
  EXPECT_EQ(machine.defaults().first, "BuiltInMicrophoneDevice");
}

// The recording's file may grow only so far. The recorder must not die of SIGXFSZ (the library starts
// it with the signal ignored, whatever the host's own disposition): it ends with exit status 4 and a
// file of whole samples under a header that counts them.
TEST(HostMeetingRecording, AFullDiskEndsTheRecordingWithADiskFailureAndWholeSamples) {
  const auto previous = std::signal(SIGXFSZ, SIG_DFL);
  const HostMachine machine;
  host::RecordingOptions options;
  options.maxSeconds = 30;
  options.fileSizeLimit = 44 + 2 * 48000 + 1;  // a second of samples and half of the next
  RecorderProcess recorder(machine.programs(), machine.file("meeting.wav"), machine.file("meeting.jsonl"), options);
  const auto ended = recorder.waitFor(15s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, (ExitStatus{4, 0}));

  const std::vector<std::string> sequence = eventSequence(recorder.eventsPath());
  ASSERT_GE(sequence.size(), 4u);
  EXPECT_EQ(sequence.front(), "started//0");
  EXPECT_NE(std::find(sequence.begin(), sequence.end(), "error/audio_write/" + std::to_string(EFBIG)), sequence.end());
  EXPECT_NE(std::find(sequence.begin(), sequence.end(), "stopping/error/4"), sequence.end());
  EXPECT_EQ(sequence.back(), "stopped//4");
  EXPECT_EQ(expect_truthful_wav(recorder.wavPath()), 48000u);

  const host::Outcome outcome = host::recorderExitOutcome(*ended);
  EXPECT_EQ(outcome.action, HostAction::kFreeDiskSpace);
  EXPECT_EQ(outcome.message, "The disk is full or could not be written. The recording is kept up to that point.");
  std::signal(SIGXFSZ, previous);
}

}  // namespace
}  // namespace orvo::test
