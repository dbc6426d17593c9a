// Recordings that end normally: the duration limit, a signal, the parent's exit. The IO thread and the
// main thread share the ring for real here, so these also run under ThreadSanitizer.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/recorder/recorder_e2e_support.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

// Every sample of the file is the device's first channel, in order from the first frame.
void expect_first_channel_sine(const std::vector<std::int16_t>& samples) {
  std::size_t mismatches = 0;
  std::size_t first_mismatch = 0;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    if (samples[n] != expected_sine_sample(n) && mismatches++ == 0) first_mismatch = n;
  }
  EXPECT_EQ(mismatches, 0u) << "first at sample " << first_mismatch;
}

// Checks the file against the last record: every frame the callback stored is in the file and described
// by the header, and a standard reader agrees.
void expect_complete_recording(const RecordingFiles& files, const EventLog& log) {
  const WavFile wav = read_wav(files.wav);
  const auto captured = log.last()["capturedFrames"].get<std::uint64_t>();
  EXPECT_GT(captured, 0u);
  EXPECT_EQ(log.last()["droppedFrames"], 0);
  EXPECT_EQ(wav.samples.size(), captured);
  EXPECT_EQ(wav.data_size, 2 * captured);
  EXPECT_EQ(wav.riff_size, 36 + 2 * captured);
  EXPECT_EQ(wav.format, 1);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.bits, 16);
  EXPECT_EQ(wav.sample_rate, 48000u);
  EXPECT_EQ(wav.byte_rate, 96000u);
  EXPECT_EQ(python_wave_reading(files.wav),
            "1 2 48000 " + std::to_string(captured) + " " + std::to_string(2 * captured) + "\n");
  expect_first_channel_sine(wav.samples);
}

TEST(Recording, StopsAtTheDurationLimitWithTheFirstChannelOfEveryDeliveredFrame) {
  const TestWorld world(machine_with_microphone());
  RecordingFiles files;
  const ProcessResult result = record(world, recorder_args(files, "2.5"));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "");

  const EventLog log = read_event_log(files.events);
  EXPECT_EQ(log.recording_point, recording_point_line(2, "2.500"));
  EXPECT_EQ(log.sequence(), (std::vector<std::string>{"started//0", "progress//0", "progress//0",
                                                      "stopping/duration_limit/0", "stopped//0"}));
  const double started = log.records.front()["monotonicMs"];
  const double stopping = log.records[3]["monotonicMs"];
  EXPECT_GE(stopping - started, 2500.0);
  expect_complete_recording(files, log);
  // At 48 kHz for about 2.5 seconds (the device keeps delivering until it is stopped).
  EXPECT_GT(log.last()["capturedFrames"].get<std::uint64_t>(), 2.4 * 48000);
  EXPECT_EQ(log.last()["deviceHostTime"].get<std::uint64_t>() > 0, true);

  EXPECT_EQ(permission_bits(files.wav), 0600u);
  EXPECT_EQ(permission_bits(files.events), 0600u);
}

// A hang-up ends the recording the same way: the host's session going away must not cost the last second.
TEST(Recording, SigtermSigintOrSighupStopsWithoutLosingADeliveredFrame) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const TestWorld world(machine_with_microphone());
    RecordingFiles files;
    InteractiveProcess recorder(binaryPath("orvo-demo-recorder"), recorder_args(files, "60"), world.environment());
    ASSERT_TRUE(wait_for_event(files.events, "progress"));
    std::this_thread::sleep_for(300ms);  // between two ticks
    kill(recorder.pid(), signal_number);
    EXPECT_EQ(recorder.wait(10s), 0);
    EXPECT_EQ(recorder.standardError(), "");

    const EventLog log = read_event_log(files.events);
    EXPECT_EQ(log.sequence(),
              (std::vector<std::string>{"started//0", "progress//0", "stopping/signal/0", "stopped//0"}));
    expect_complete_recording(files, log);
  }
}

// Started under nohup, the recorder keeps SIGHUP ignored: the session going away does not end the
// recording. SIGTERM still does.
TEST(Recording, AHangUpIgnoredFromTheStartStaysIgnored) {
  const TestWorld world(machine_with_microphone());
  RecordingFiles files;
  std::vector<std::string> args = {binaryPath("orvo-demo-recorder")};
  for (const std::string& arg : recorder_args(files, "60")) args.push_back(arg);
  InteractiveProcess recorder("/usr/bin/nohup", args, world.environment());
  ASSERT_TRUE(wait_for_event(files.events, "progress"));
  kill(recorder.pid(), SIGHUP);
  EXPECT_TRUE(wait_for_event(files.events, "progress", 3));
  EXPECT_EQ(waitpid(recorder.pid(), nullptr, WNOHANG), 0) << "the recorder has ended";
  kill(recorder.pid(), SIGTERM);
  EXPECT_EQ(recorder.wait(10s), 0);
  EXPECT_EQ(recorder.standardError(), "");

  const EventLog log = read_event_log(files.events);
  const std::vector<std::string> sequence = log.sequence();
  ASSERT_GE(sequence.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(sequence.end() - 2, sequence.end()),
            (std::vector<std::string>{"stopping/signal/0", "stopped//0"}));
  for (std::size_t i = 1; i + 2 < sequence.size(); ++i) EXPECT_EQ(sequence[i], "progress//0");
  expect_complete_recording(files, log);
}

// The smallest limits still print as three decimals: 0.0004 seconds shows as 0.000, and the published
// schema accepts that line (read_event_log checks every line against it).
TEST(Recording, ALimitBelowAMillisecondPrintsAsZeroAndStopsAtTheFirstPass) {
  const TestWorld world(machine_with_microphone());
  RecordingFiles files;
  const ProcessResult result = record(world, recorder_args(files, "0.0004"));
  EXPECT_EQ(result.exitStatus, 0);
  const EventLog log = read_event_log(files.events);
  EXPECT_EQ(log.recording_point, recording_point_line(2, "0.000"));
  EXPECT_EQ(log.sequence(), (std::vector<std::string>{"started//0", "stopping/duration_limit/0", "stopped//0"}));
  EXPECT_EQ(read_wav(files.wav).samples.size(), log.last()["capturedFrames"].get<std::uint64_t>());
}

// A child of this test that waits to be killed: a parent for the recorder to watch.
pid_t waiting_parent() {
  const pid_t parent = fork();
  if (parent == 0) {
    pause();
    _exit(0);
  }
  return parent;
}

// The parent is a child of this test that it ends and reaps, so that its pid is gone.
TEST(Recording, StopsAtTheNextTickAfterTheParentExits) {
  const pid_t parent = waiting_parent();
  ASSERT_GE(parent, 0);
  const TestWorld world(machine_with_microphone());
  RecordingFiles files;
  InteractiveProcess recorder(binaryPath("orvo-demo-recorder"), recorder_args(files, "60", parent),
                              world.environment());
  ASSERT_TRUE(wait_for_event(files.events, "progress"));
  kill(parent, SIGKILL);
  waitpid(parent, nullptr, 0);
  const auto parent_gone = std::chrono::steady_clock::now();
  EXPECT_EQ(recorder.wait(10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - parent_gone, 2s);

  const EventLog log = read_event_log(files.events);
  const std::vector<std::string> sequence = log.sequence();
  ASSERT_GE(sequence.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(sequence.end() - 2, sequence.end()),
            (std::vector<std::string>{"stopping/parent_exited/0", "stopped//0"}));
  for (std::size_t i = 1; i + 2 < sequence.size(); ++i) EXPECT_EQ(sequence[i], "progress//0");
  expect_complete_recording(files, log);
}

// A parent that has exited but is not reaped yet still exists for kill(pid, 0), so the recording runs on;
// once it is reaped, the next tick stops the recording.
TEST(Recording, AParentThatExitedButIsNotReapedYetStillCounts) {
  const pid_t parent = waiting_parent();
  ASSERT_GE(parent, 0);
  const TestWorld world(machine_with_microphone());
  RecordingFiles files;
  InteractiveProcess recorder(binaryPath("orvo-demo-recorder"), recorder_args(files, "60", parent),
                              world.environment());
  ASSERT_TRUE(wait_for_event(files.events, "progress"));
  kill(parent, SIGKILL);
  siginfo_t exited{};
  ASSERT_EQ(waitid(P_PID, parent, &exited, WEXITED | WNOWAIT), 0);  // a zombie now, left unreaped
  EXPECT_TRUE(wait_for_event(files.events, "progress", 3));
  EXPECT_EQ(waitpid(recorder.pid(), nullptr, WNOHANG), 0) << "the recorder has ended";
  waitpid(parent, nullptr, 0);
  EXPECT_EQ(recorder.wait(10s), 0);

  const std::vector<std::string> sequence = read_event_log(files.events).sequence();
  ASSERT_GE(sequence.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(sequence.end() - 2, sequence.end()),
            (std::vector<std::string>{"stopping/parent_exited/0", "stopped//0"}));
}

TEST(Recording, ReportsSampleTimeJumpsOnceAtTheNextTick) {
  nlohmann::json world_json = machine_with_microphone();
  world_json["devices"][1]["input"]["sampleTimeJumps"] = {{{"afterFrames", 12000}, {"by", 100}},
                                                          {{"afterFrames", 24000}, {"by", 7}}};
  const TestWorld world(world_json);
  RecordingFiles files;
  const ProcessResult result = record(world, recorder_args(files, "1.5"));
  EXPECT_EQ(result.exitStatus, 0);

  const EventLog log = read_event_log(files.events);
  EXPECT_EQ(log.sequence(), (std::vector<std::string>{"started//0", "discontinuity/device_sample_timestamp/0",
                                                      "progress//0", "stopping/duration_limit/0", "stopped//0"}));
  EXPECT_EQ(log.last()["timestampDiscontinuities"], 2);
  // The jumps move the device's clock, not the data: the file still holds every frame delivered.
  EXPECT_EQ(read_wav(files.wav).samples.size(), log.last()["capturedFrames"].get<std::uint64_t>());
  EXPECT_GE(log.last()["deviceSampleTime"].get<std::uint64_t>(), 107u);
}

// The recorder is frozen while the device, at ten times real time, falls behind; on waking its IO thread
// delivers the missed buffers at once, far more than the ring holds. A constant signal in large buffers
// keeps that burst faster than the drain even in unoptimised sanitizer builds.
TEST(Recording, ReportsRingOverflowAndCountsEveryDroppedFrame) {
  nlohmann::json world_json = machine_with_microphone();
  auto& input = world_json["devices"][1]["input"];
  input["speed"] = 10.0;
  input["bufferFrames"] = 4096;
  input["channels"] = {{{"waveform", "constant"}, {"value", 0.1}}};
  const TestWorld world(world_json);
  RecordingFiles files;
  InteractiveProcess recorder(binaryPath("orvo-demo-recorder"), recorder_args(files, "60"), world.environment());
  ASSERT_TRUE(wait_for_event(files.events, "progress"));
  kill(recorder.pid(), SIGSTOP);
  std::this_thread::sleep_for(2500ms);  // 1.2 million frames due, 2.3 times the ring
  kill(recorder.pid(), SIGCONT);
  ASSERT_TRUE(wait_for_event(files.events, "progress", 3));
  kill(recorder.pid(), SIGTERM);
  EXPECT_EQ(recorder.wait(10s), 0);

  const EventLog log = read_event_log(files.events);
  const std::vector<std::string> sequence = log.sequence();
  EXPECT_EQ(std::vector<std::string>(sequence.end() - 2, sequence.end()),
            (std::vector<std::string>{"stopping/signal/0", "stopped//0"}));
  // Every frame the device delivered is either in the file or counted as dropped.
  const auto captured = log.last()["capturedFrames"].get<std::uint64_t>();
  const auto dropped_frames = log.last()["droppedFrames"].get<std::uint64_t>();
  EXPECT_EQ(captured + dropped_frames, log.last()["deviceSampleTime"].get<std::uint64_t>() + 4096);
  EXPECT_EQ(read_wav(files.wav).samples.size(), captured);

  int overflow_records = 0;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    if (sequence[i] != "discontinuity/ring_overflow/0") continue;
    ++overflow_records;
    ASSERT_LT(i + 1, sequence.size());
    EXPECT_EQ(sequence[i + 1], "progress//0");
  }
  if (dropped_frames == 0) {
    // The burst must deliver more than the ring holds within one 20 ms pass; a starved CPU may not.
    EXPECT_EQ(overflow_records, 0);
    GTEST_SKIP() << "the device's burst never outran the drain on this machine";
  }
  // One burst: one record, or two if a tick read the counter while the burst was still arriving.
  EXPECT_GE(overflow_records, 1);
  EXPECT_LE(overflow_records, 2);
}

}  // namespace
}  // namespace orvo::test
