// Every other ending: bad arguments, files that cannot be created, device and format refusals, IO
// procedure failures, a stalled or lost device.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/recorder/recorder_e2e_support.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

// The exact text on standard error when the argument count is not four.
const std::string usage_line = "usage: orvo-demo-recorder AUDIO.wav EVENTS.jsonl MAX_SECONDS PARENT_PID\n";

// A world fault that makes the named IO operation on the microphone return status.
nlohmann::json io_fault(const char* operation, int status) {
  return {{"object", microphone_id}, {"operation", operation}, {"status", status}};
}

// A world fault that makes a read of the given property (element 0) on object return status.
nlohmann::json property_fault(int object, const char* selector, const char* scope, int status) {
  return {{"object", object}, {"selector", selector}, {"scope", scope},
          {"element", 0},     {"operation", "read"},  {"status", status}};
}

// Tries zero, three and five arguments. Each run exits 2 with the usage line, and after all of
// them neither file exists.
TEST(RecorderArguments, WrongCountWritesTheUsageLineAndCreatesNothing) {
  const TestWorld world(machine_with_microphone());
  RecordingFiles files;
  const std::vector<std::vector<std::string>> counts = {
      {}, {files.wav, files.events, "5"}, {files.wav, files.events, "5", "2", "extra"}};
  for (const auto& args : counts) {
    const ProcessResult result = record(world, args);
    EXPECT_EQ(result.exitStatus, 2) << args.size() << " arguments";
    EXPECT_EQ(result.standardError, usage_line);
    EXPECT_EQ(result.standardOutput, "");
  }
  EXPECT_FALSE(exists(files.wav));
  EXPECT_FALSE(exists(files.events));
}

// Seconds that are zero, negative, above 3600, infinite, NaN, suffixed or empty are refused, and
// so are parent IDs of 1, zero, negative, suffixed or empty. Unlike a wrong argument count, these
// exit 2 with nothing on standard error.
TEST(RecorderArguments, RejectedValuesExitWithTwoAndWriteNothing) {
  const TestWorld world(machine_with_microphone());
  RecordingFiles files;
  const std::string pid = std::to_string(getpid());
  const std::vector<std::pair<std::string, std::string>> rejected = {
      {"0", pid}, {"-1", pid}, {"3600.5", pid}, {"inf", pid}, {"nan", pid},   {"10s", pid},
      {"", pid},  {"5", "1"},  {"5", "0"},      {"5", "-5"},  {"5", "12abc"}, {"5", ""}};
  for (const auto& [seconds, parent] : rejected) {
    const ProcessResult result = record(world, {files.wav, files.events, seconds, parent});
    EXPECT_EQ(result.exitStatus, 2) << '"' << seconds << "\" \"" << parent << '"';
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.standardOutput, "");
  }
  EXPECT_FALSE(exists(files.wav));
  EXPECT_FALSE(exists(files.events));
}

// Accepted values get as far as the device search, which this machine without a microphone refuses.
TEST(RecorderArguments, AcceptedValuesReachTheDeviceSearch) {
  // A device list with no devices fails the search, so exit status 5 shows the arguments passed
  // validation. The values tried are 3600 at the upper bound, a leading space, and the hex float
  // 0x1p4 (16 seconds).
  const TestWorld world(machine(nlohmann::json::array()));
  for (const auto& [seconds, parent] : std::vector<std::pair<std::string, std::string>>{
           {"3600", "2"}, {" 5", std::to_string(getpid())}, {"0x1p4", std::to_string(getpid())}}) {
    // Each case gets new paths, because a run leaves its files behind and the recorder refuses
    // existing files.
    RecordingFiles files;
    const ProcessResult result = record(world, {files.wav, files.events, seconds, parent});
    EXPECT_EQ(result.exitStatus, 5) << '"' << seconds << "\" \"" << parent << '"';
    EXPECT_EQ(read_event_log(files.events).sequence(),
              (std::vector<std::string>{"error/device_unavailable/0", "stopped//5"}));
  }
}

// The recorder cannot open its own log, so it logs nothing, keeps the host's text intact and never
// creates the WAV file.
TEST(RecorderFiles, AnExistingEventLogIsLeftAloneAndNothingIsCreated) {
  const TestWorld world(machine_with_microphone());
  RecordingFiles files;
  writeFile(files.events, "the host's own\n");
  const ProcessResult result = record(world, recorder_args(files, "5"));
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(readFile(files.events), "the host's own\n");
  EXPECT_FALSE(exists(files.wav));
}

// The WAV file is refused before any recording point record. The log then holds the audio_open
// error alone, with no stopped record.
TEST(RecorderFiles, AnExistingWavFileIsLeftAloneAndLoggedAsAudioOpen) {
  const TestWorld world(machine_with_microphone());
  RecordingFiles files;
  writeFile(files.wav, "an earlier recording");
  const ProcessResult result = record(world, recorder_args(files, "5"));
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(readFile(files.wav), "an earlier recording");
  const EventLog log = read_event_log(files.events);
  EXPECT_EQ(log.recording_point, "");
  EXPECT_EQ(log.sequence(), (std::vector<std::string>{"error/audio_open/17"}));
}

// The WAV path lies in a directory that does not exist, so creating the file fails and is logged
// with that status.
TEST(RecorderFiles, AnUncreatableWavFileIsLoggedAsAudioOpen) {
  const TestWorld world(machine_with_microphone());
  RecordingFiles files;
  const ProcessResult result =
      record(world, {files.dir.file("missing/audio.wav"), files.events, "5", std::to_string(getpid())});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(read_event_log(files.events).sequence(), (std::vector<std::string>{"error/audio_open/2"}));
}

// Startup failures after the WAV file exists: each ends with its record, "stopped", the exit status and a
// file holding only a header.
TEST(RecorderStartup, FailuresEndWithTheirRecordAndAnEmptyWavFile) {
  // A machine with one virtual microphone whose stream format has a single key overridden.
  auto microphone_with = [](const char* key, const nlohmann::json& value) {
    nlohmann::json microphone = virtual_microphone();
    microphone["streamFormat"][key] = value;
    return machine(nlohmann::json::array({microphone}));
  };
  auto machine_with_faults = [](nlohmann::json faults) {
    nlohmann::json world = machine_with_microphone();
    world["faults"] = std::move(faults);
    return world;
  };
  // The added device is a copy of the virtual microphone, given its own id, its own uid and a rate
  // the recorder refuses. The case using this machine expects the format refusal, which shows the
  // later device is the one chosen.
  nlohmann::json two_microphones = machine_with_microphone();
  two_microphones["devices"].push_back(virtual_microphone());
  two_microphones["devices"][2]["id"] = microphone_id + 1;
  two_microphones["devices"][2]["uid"] = "Second";
  two_microphones["devices"][2]["streamFormat"]["sampleRate"] = 7999;

  const struct {
    const char* name;
    nlohmann::json world;
    std::vector<std::string> sequence;
    int exit_status;
    // The rate expected in the header of the empty WAV file: 48000 in every case except the 192001
    // Hz one.
    std::uint32_t header_rate;
  } cases[] = {
      {"no microphone", machine(nlohmann::json::array()), {"error/device_unavailable/0", "stopped//5"}, 5, 48000},
      {"device list unreadable",
       machine_with_faults(nlohmann::json::array({property_fault(1, "dev#", "glob", -50)})),
       {"error/device_unavailable/-50", "stopped//5"},
       5,
       48000},
      {"later microphone wins", two_microphones, {"error/unsupported_device_format/0", "stopped//5"}, 5, 48000},
      {"7999 Hz", microphone_with("sampleRate", 7999), {"error/unsupported_device_format/0", "stopped//5"}, 5, 48000},
      {"192001 Hz",
       microphone_with("sampleRate", 192001),
       {"error/unsupported_device_format/0", "stopped//5"},
       5,
       192001},
      {"integer samples",
       microphone_with("formatFlags", 12),
       {"error/unsupported_device_format/0", "stopped//5"},
       5,
       48000},
      {"big-endian floats",
       microphone_with("formatFlags", 11),
       {"error/unsupported_device_format/0", "stopped//5"},
       5,
       48000},
      {"16-bit", microphone_with("bitsPerChannel", 16), {"error/unsupported_device_format/0", "stopped//5"}, 5, 48000},
      {"no channels",
       microphone_with("channelsPerFrame", 0),
       {"error/unsupported_device_format/0", "stopped//5"},
       5,
       48000},
      {"not PCM", microphone_with("formatID", "aac "), {"error/unsupported_device_format/0", "stopped//5"}, 5, 48000},
      {"format unreadable",
       machine_with_faults(nlohmann::json::array({property_fault(microphone_id, "sfmt", "inpt", 2003332927)})),
       {"error/unsupported_device_format/2003332927", "stopped//5"},
       5,
       48000},
      {"IO procedure refused",
       machine_with_faults(nlohmann::json::array({io_fault("createIOProc", -66)})),
       {"error/create_io_proc/-66", "stopped//6"},
       6,
       48000},
      {"start refused",
       machine_with_faults(nlohmann::json::array({io_fault("start", 1852797029)})),
       {"error/device_start/1852797029", "stopped//6"},
       6,
       48000},
  };
  // Device and format failures exit 5, while IO procedure failures exit 6. In every case the WAV
  // file already exists and holds only a header.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestWorld world(c.world);
    RecordingFiles files;
    const ProcessResult result = record(world, recorder_args(files, "5"));
    EXPECT_EQ(result.exitStatus, c.exit_status);
    EXPECT_EQ(result.standardError, "");
    const EventLog log = read_event_log(files.events);
    // An empty recording point means its record never reached the log, because no started record
    // came after it to carry it.
    EXPECT_EQ(log.recording_point, "");
    EXPECT_EQ(log.sequence(), c.sequence);
    const WavFile wav = read_wav(files.wav);
    EXPECT_EQ(wav.sample_rate, c.header_rate);
    EXPECT_EQ(wav.data_size, 0u);
    EXPECT_TRUE(wav.samples.empty());
  }
}

// The 0.3 s limit ends the run normally. The refused stop then adds its error and changes the exit
// status to 6, and the recording point shows the limit as 0.300.
TEST(RecorderStop, ARefusedDeviceStopEndsWithSix) {
  nlohmann::json world_json = machine_with_microphone();
  world_json["faults"] = nlohmann::json::array({io_fault("stop", -77)});
  const TestWorld world(world_json);
  RecordingFiles files;
  const ProcessResult result = record(world, recorder_args(files, "0.3"));
  EXPECT_EQ(result.exitStatus, 6);
  const EventLog log = read_event_log(files.events);
  EXPECT_EQ(log.recording_point, recording_point_line(2, "0.300"));
  EXPECT_EQ(log.sequence(), (std::vector<std::string>{"started//0", "stopping/duration_limit/0",
                                                      "error/device_stop/-77", "stopped//6"}));
  // The WAV file holds exactly as many samples as the last record reports as captured.
  EXPECT_EQ(read_wav(files.wav).samples.size(), log.last()["capturedFrames"].get<std::uint64_t>());
}

// The watchdog fires at the first tick five seconds after the last one that saw a new callback, or after
// the start when none ever came.
TEST(RecorderWatchdog, ADeviceThatStopsCallingBackEndsWithCallbackTimeout) {
  const struct {
    const char* name;
    int stall_after_frames;
    int progress_records;
    std::uint64_t frames;
  } cases[] = {
      {"stalls after a tick", 4800, 5, 5120},  // ten buffers of 512: the device stalls once it has passed 4800
      {"never calls back", 0, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json world_json = machine_with_microphone();
    world_json["devices"][1]["input"]["stallAfterFrames"] = c.stall_after_frames;
    const TestWorld world(world_json);
    RecordingFiles files;
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = record(world, recorder_args(files, "60"));
    EXPECT_EQ(result.exitStatus, 5);
    // 9 s is far below the 60 s limit, so the ending must come from the watchdog and not from the
    // duration.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 9s);
    const EventLog log = read_event_log(files.events);
    std::vector<std::string> expected = {"started//0"};
    expected.insert(expected.end(), c.progress_records, "progress//0");
    expected.insert(expected.end(), {"error/audio_callback_timeout/0", "stopping/error/5", "stopped//5"});
    EXPECT_EQ(log.sequence(), expected);
    EXPECT_EQ(log.last()["capturedFrames"], c.frames);
    const WavFile wav = read_wav(files.wav);
    EXPECT_EQ(wav.samples.size(), c.frames);
    // Two bytes per mono 16-bit sample: 5120 frames give 10240 bytes of data.
    EXPECT_EQ(wav.data_size, 2 * c.frames);
  }
}

TEST(RecorderLiveness, ALostDeviceEndsWithDeviceLost) {
  const struct {
    const char* name;
    bool remove;
    long long status;
  } cases[] = {{"reports not alive", false, 0}, {"removed", true, 560947818}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestWorld world(machine_with_microphone());
    RecordingFiles files;
    InteractiveProcess recorder(binaryPath("orvo-demo-recorder"), recorder_args(files, "60"), world.environment());
    // Waiting for the first progress record means capture is running before the world file is
    // changed.
    ASSERT_TRUE(wait_for_event(files.events, "progress"));
    nlohmann::json changed = world.read();
    if (c.remove) {
      // Index 1 is the microphone: the same entry the other tests edit through devices[1].
      changed["devices"].erase(1);
    } else {
      changed["devices"][1]["alive"] = 0;
    }
    world.write(changed);
    EXPECT_EQ(recorder.wait(10s), 5);
    const EventLog log = read_event_log(files.events);
    const std::vector<std::string> sequence = log.sequence();
    ASSERT_GE(sequence.size(), 4u);
    // Only the last three records are fixed; how many progress records come before them depends on
    // timing.
    EXPECT_EQ(
        std::vector<std::string>(sequence.end() - 3, sequence.end()),
        (std::vector<std::string>{"error/device_lost/" + std::to_string(c.status), "stopping/error/5", "stopped//5"}));
    EXPECT_EQ(read_wav(files.wav).samples.size(), log.last()["capturedFrames"].get<std::uint64_t>());
  }
}

// Core Audio refusing the recorder a notification thread leaves it reading the unplugged device as
// alive: the once-a-second check cannot see it go, and the watchdog ends the run instead.
TEST(RecorderLiveness, WithoutANotificationThreadAnUnpluggedDeviceEndsWithCallbackTimeout) {
  nlohmann::json machine = machine_with_microphone();
  // This fault refuses a write the recorder makes on object 1 and returns status -50.
  machine["faults"] = nlohmann::json::array(
      {{{"object", 1}, {"selector", "rnlp"}, {"scope", "glob"}, {"operation", "write"}, {"status", -50}}});
  const TestWorld world(machine);
  RecordingFiles files;
  InteractiveProcess recorder(binaryPath("orvo-demo-recorder"), recorder_args(files, "60"), world.environment());
  ASSERT_TRUE(wait_for_event(files.events, "progress"));
  nlohmann::json changed = world.read();
  changed["devices"].erase(1);
  world.write(changed);
  EXPECT_EQ(recorder.wait(10s), 5);
  const std::vector<std::string> sequence = read_event_log(files.events).sequence();
  ASSERT_GE(sequence.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(sequence.end() - 3, sequence.end()),
            (std::vector<std::string>{"error/audio_callback_timeout/0", "stopping/error/5", "stopped//5"}));
}

// A host may start the recorder with standard descriptors closed. The files it creates must not take
// their numbers: what the process writes on standard error (here the simulated machine's complaint
// about a world file that has become unreadable) would land inside the event log or the WAV file.
TEST(RecorderHost, ClosedStandardDescriptorsLeaveTheFilesClean) {
  // The first shell command closes only standard error; the second closes all three standard
  // descriptors. exec replaces the shell with the recorder, taking the program from $0 and the
  // recorder's arguments from $@.
  for (const std::string closed : {"2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    const TestWorld world(machine_with_microphone());
    RecordingFiles files;
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" " + closed, binaryPath("orvo-demo-recorder")};
    for (const std::string& arg : recorder_args(files, "60")) args.push_back(arg);
    InteractiveProcess recorder("/bin/sh", args, world.environment());
    ASSERT_TRUE(wait_for_event(files.events, "progress"));
    writeFile(world.path() + ".broken", "not a world");
    // rename replaces the world file in one step, so the simulated machine never reads a
    // half-written file.
    ASSERT_EQ(std::rename((world.path() + ".broken").c_str(), world.path().c_str()), 0);
    // The broken world fails the device stop too, and that last failure decides the exit status.
    EXPECT_EQ(recorder.wait(10s), 6);
    EXPECT_EQ(recorder.standardError(), "");

    // Every line is a whole record (read_event_log checks each one).
    const EventLog log = read_event_log(files.events);
    const std::vector<std::string> sequence = log.sequence();
    ASSERT_GE(sequence.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(sequence.end() - 4, sequence.end()),
              (std::vector<std::string>{"error/device_lost/2003329396", "stopping/error/5",
                                        "error/device_stop/2003329396", "stopped//6"}));
    // The device that would not stop may deliver after the last drain; the file holds what came before.
    const WavFile wav = read_wav(files.wav);
    // The file is exactly the 44-byte header plus data_size, with no stray bytes written into it.
    EXPECT_EQ(readFile(files.wav).size(), 44 + std::size_t(wav.data_size));
    // At least 48000 samples, which is one second of audio at 48 kHz.
    EXPECT_GE(wav.samples.size(), 48000u);
    EXPECT_LE(wav.samples.size(), log.last()["capturedFrames"].get<std::uint64_t>());
  }
}

// Nobody reads the usage line (standard error) or the help text (standard output): a pipe whose reader is
// gone, with SIGPIPE at its default action. The write fails; the exit status still tells.
TEST(RecorderHost, NobodyReadingTheUsageLineOrTheHelpTextIsNoSignalDeath) {
  const std::string recorder = binaryPath("orvo-demo-recorder");
  // The descriptor is the write end of a pipe whose reader is already gone.
  const int nobody = pipe_without_reader();
  ASSERT_GE(nobody, 0);
  // The usage line is routed by 2>&1 into the dead pipe. Two arguments are a wrong count, so the
  // run still exits 2.
  const ProcessResult usage =
      runProcessWithOutput("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", recorder, "a", "b"}, {}, nobody);
  EXPECT_EQ(usage.exitStatus, 2);
  const ProcessResult help = runProcessWithOutput(recorder, {"--help"}, {}, nobody);
  EXPECT_EQ(help.exitStatus, 1);
  // --help exits 1 and reports on standard error, which still works, that writing to standard
  // output failed.
  EXPECT_EQ(help.standardError, "orvo-demo-recorder: cannot write on standard output: Broken pipe\n");
  close(nobody);
}

}  // namespace
}  // namespace orvo::test
