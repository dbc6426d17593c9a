// Every other ending: bad arguments, files that cannot be created, device and format refusals, IO
// procedure failures, a stalled or lost device.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/recorder/recorder_e2e_support.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

const std::string usage_line = "usage: orvo-demo-recorder AUDIO.wav EVENTS.jsonl MAX_SECONDS PARENT_PID\n";

ProcessResult record(const TestWorld& world, const std::vector<std::string>& args) {
  return runProcess(binaryPath("orvo-demo-recorder"), args, world.environment(), "", 30s);
}

nlohmann::json io_fault(const char* operation, int status) {
  return {{"object", microphone_id}, {"operation", operation}, {"status", status}};
}

nlohmann::json property_fault(int object, const char* selector, const char* scope, int status) {
  return {{"object", object}, {"selector", selector}, {"scope", scope},
          {"element", 0},     {"operation", "read"},  {"status", status}};
}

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
  const TestWorld world(machine(nlohmann::json::array()));
  for (const auto& [seconds, parent] : std::vector<std::pair<std::string, std::string>>{
           {"3600", "2"}, {" 5", std::to_string(getpid())}, {"0x1p4", std::to_string(getpid())}}) {
    RecordingFiles files;
    const ProcessResult result = record(world, {files.wav, files.events, seconds, parent});
    EXPECT_EQ(result.exitStatus, 5) << '"' << seconds << "\" \"" << parent << '"';
    EXPECT_EQ(read_event_log(files.events).sequence(),
              (std::vector<std::string>{"error/device_unavailable/0", "stopped//5"}));
  }
}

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
  auto microphone_with = [](const char* key, const nlohmann::json& value) {
    nlohmann::json microphone = virtual_microphone();
    microphone["streamFormat"][key] = value;
    return machine({microphone});
  };
  auto machine_with_faults = [](nlohmann::json faults) {
    nlohmann::json world = machine_with_microphone();
    world["faults"] = std::move(faults);
    return world;
  };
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
    std::uint32_t header_rate;
  } cases[] = {
      {"no microphone", machine(nlohmann::json::array()), {"error/device_unavailable/0", "stopped//5"}, 5, 48000},
      {"device list unreadable",
       machine_with_faults({property_fault(1, "dev#", "glob", -50)}),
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
       machine_with_faults({property_fault(microphone_id, "sfmt", "inpt", 2003332927)}),
       {"error/unsupported_device_format/2003332927", "stopped//5"},
       5,
       48000},
      {"IO procedure refused",
       machine_with_faults({io_fault("createIOProc", -66)}),
       {"error/create_io_proc/-66", "stopped//6"},
       6,
       48000},
      {"start refused",
       machine_with_faults({io_fault("start", 1852797029)}),
       {"error/device_start/1852797029", "stopped//6"},
       6,
       48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestWorld world(c.world);
    RecordingFiles files;
    const ProcessResult result = record(world, recorder_args(files, "5"));
    EXPECT_EQ(result.exitStatus, c.exit_status);
    EXPECT_EQ(result.standardError, "");
    const EventLog log = read_event_log(files.events);
    EXPECT_EQ(log.recording_point, "");
    EXPECT_EQ(log.sequence(), c.sequence);
    const WavFile wav = read_wav(files.wav);
    EXPECT_EQ(wav.sample_rate, c.header_rate);
    EXPECT_EQ(wav.data_size, 0u);
    EXPECT_TRUE(wav.samples.empty());
  }
}

TEST(RecorderStop, ARefusedDeviceStopEndsWithSix) {
  nlohmann::json world_json = machine_with_microphone();
  world_json["faults"] = {io_fault("stop", -77)};
  const TestWorld world(world_json);
  RecordingFiles files;
  const ProcessResult result = record(world, recorder_args(files, "0.3"));
  EXPECT_EQ(result.exitStatus, 6);
  const EventLog log = read_event_log(files.events);
  EXPECT_EQ(log.recording_point, recording_point_line(2, "0.300"));
  EXPECT_EQ(log.sequence(), (std::vector<std::string>{"started//0", "stopping/duration_limit/0",
                                                      "error/device_stop/-77", "stopped//6"}));
  EXPECT_EQ(read_wav(files.wav).samples.size(), log.last()["capturedFrames"].get<std::uint64_t>());
}

TEST(RecorderWatchdog, AStalledDeviceEndsWithCallbackTimeout) {
  nlohmann::json world_json = machine_with_microphone();
  world_json["devices"][1]["input"]["stallAfterFrames"] = 4800;
  const TestWorld world(world_json);
  RecordingFiles files;
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult result = record(world, recorder_args(files, "60"));
  EXPECT_EQ(result.exitStatus, 5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 9s);
  const EventLog log = read_event_log(files.events);
  // The tick at one second saw the callbacks; the first tick five seconds after it fires.
  EXPECT_EQ(log.sequence(), (std::vector<std::string>{"started//0", "progress//0", "progress//0", "progress//0",
                                                      "progress//0", "progress//0", "error/audio_callback_timeout/0",
                                                      "stopping/error/5", "stopped//5"}));
  EXPECT_EQ(log.last()["capturedFrames"], 5120);  // ten buffers of 512: the device stalls once it has passed 4800
  EXPECT_EQ(read_wav(files.wav).samples.size(), 5120u);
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
    ASSERT_TRUE(wait_for_event(files.events, "progress"));
    nlohmann::json changed = world.read();
    if (c.remove) {
      changed["devices"].erase(1);
    } else {
      changed["devices"][1]["alive"] = 0;
    }
    world.write(changed);
    EXPECT_EQ(recorder.wait(10s), 5);
    const EventLog log = read_event_log(files.events);
    const std::vector<std::string> sequence = log.sequence();
    ASSERT_GE(sequence.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(sequence.end() - 3, sequence.end()),
        (std::vector<std::string>{"error/device_lost/" + std::to_string(c.status), "stopping/error/5", "stopped//5"}));
    EXPECT_EQ(read_wav(files.wav).samples.size(), log.last()["capturedFrames"].get<std::uint64_t>());
  }
}

}  // namespace
}  // namespace orvo::test
