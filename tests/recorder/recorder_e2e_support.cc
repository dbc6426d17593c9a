/*
 * Builds the simulated machine descriptions the recorder tests run on, starts orvo-demo-recorder
 * as a child process, and reads back and checks the two files it writes. machine puts a built-in
 * microphone at index 0 ahead of the caller's devices, so the virtual microphone from
 * machine_with_microphone sits at devices[1], where tests edit its input in place. The event log
 * goes through lines_of, is_event_record and the schema checks, while wait_for_event polls the
 * same file as the recorder still runs. WAV checks pair read_wav's own parse with Python's wave
 * module and compare samples against expected_sine_sample.
 */
#include "tests/recorder/recorder_e2e_support.h"

#include <fcntl.h>

namespace orvo::test {

// Describes 32-bit samples with one frame per packet, so packet and frame both take 4 bytes per
// channel: 8 for stereo, 4 for mono.
nlohmann::json stream_format(double rate, int channels) {
  return {{"sampleRate", rate},
          {"formatID", "lpcm"},
          {"formatFlags", 9},
          {"bytesPerPacket", 4 * channels},
          {"framesPerPacket", 1},
          {"bytesPerFrame", 4 * channels},
          {"channelsPerFrame", channels},
          {"bitsPerChannel", 32}};
}

nlohmann::json virtual_microphone() {
  return {
      {"id", microphone_id},
      {"uid", "ORVO Microphone_UID"},
      {"name", "ORVO Microphone"},
      {"transport", "virt"},
      {"alive", 1},
      {"inputStreams", 1},
      {"outputStreams", 0},
      {"streamFormat", stream_format(48000, 2)},
      {"input",
       {{"bufferFrames", 512},
        {"channels",
         {{{"waveform", "sine"}, {"frequency", 440}, {"amplitude", 0.5}}, {{"waveform", "constant"}, {"value", 0.25}}}},
        {"speed", 1.0},
        {"stallAfterFrames", nullptr},
        {"sampleTimeJumps", nlohmann::json::array()},
        {"sampleTimeValid", true},
        {"hostTimeValid", true}}}};
}

// devices is taken by value so the built-in microphone can be put in front without changing the
// caller's array.
nlohmann::json machine(nlohmann::json devices) {
  nlohmann::json built_in = {{"id", 2},
                             {"uid", "BuiltInMic"},
                             {"name", "MacBook Pro Microphone"},
                             {"transport", "bltn"},
                             {"alive", 1},
                             {"inputStreams", 1},
                             {"outputStreams", 0},
                             {"streamFormat", stream_format(48000, 1)}};
  // Front insertion moves every caller device up by one index, and defaultInput names this
  // built-in device (id 2), not the virtual one.
  devices.insert(devices.begin(), built_in);
  return {{"osVersion", "14.5.0"},
          {"defaultInput", 2},
          {"defaultOutput", 0},
          {"devices", devices},
          {"processes", nlohmann::json::array()},
          {"faults", nlohmann::json::array()},
          {"accessibility", {{"trusted", true}, {"applications", nlohmann::json::array()}}},
          {"postedEvents", nlohmann::json::array()}};
}

nlohmann::json machine_with_microphone() { return machine(nlohmann::json::array({virtual_microphone()})); }

// Repeats the first channel's sine (amplitude 0.5, 440 Hz, 48 kHz), narrows it to float and passes
// it through the recorder's own convert_sample, so tests can demand exact equality; one cycle
// spans about 109.1 samples.
std::int16_t expected_sine_sample(std::uint64_t n) {
  const auto x = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * double(n) / 48000.0));
  return convert_sample(x);
}

// Argument order is WAV path, event log path, duration as text, parent pid; the duration stays a
// string so values such as 0.0004 reach the recorder unchanged.
std::vector<std::string> recorder_args(const RecordingFiles& files, const std::string& seconds,
                                       pid_t parent) {
  return {files.wav, files.events, seconds, std::to_string(parent)};
}

ProcessResult record(const TestWorld& world, const std::vector<std::string>& args) {
  return runProcess(binaryPath("orvo-demo-recorder"), args, world.environment(), "", std::chrono::seconds(30));
}

ProcessResult record_with_file_size_limit(const TestWorld& world, const std::vector<std::string>& args,
                                          std::size_t bytes) {
  // env resets SIGXFSZ to its default action, then prlimit sets RLIMIT_FSIZE to bytes and runs the
  // recorder, so the recorder starts with that limit and that signal action in place.
  std::vector<std::string> command = {"--default-signal=XFSZ", "prlimit", "--fsize=" + std::to_string(bytes),
                                      binaryPath("orvo-demo-recorder")};
  command.insert(command.end(), args.begin(), args.end());
  return runProcess("/usr/bin/env", command, world.environment(), "", std::chrono::seconds(30));
}

bool private_tmpfs_possible(std::string* why) {
  TempDir mount_point;
  // unshare -r maps this user to root in a new user namespace and -m adds a private mount
  // namespace; the mount point goes in as $0, so its path is never spliced into the shell text.
  // The mount vanishes with the namespace, and the TempDir is removed on return.
  const ProcessResult probe = runProcess(
      "/usr/bin/unshare", {"-rm", "sh", "-c", "mount -t tmpfs -o size=1m tmpfs \"$0\"", mount_point.path()});
  *why = probe.standardError;
  return probe.exitStatus == 0;
}

int pipe_without_reader() {
  int ends[2];
  // On failure a non-fatal test failure is recorded and -1 returned, so callers must check before
  // using the descriptor.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return -1;
  }
  // With the read end closed, a write to the returned end fails with EPIPE or raises SIGPIPE.
  close(ends[0]);
  return ends[1];
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each newline yet still returns a final line without one: a\nb and a\nb\n both
  // give {a, b}, and empty text gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool is_event_record(const std::string& line) {
  // Static, so the pattern compiles once per process; regex_match must span the whole line, so an
  // extra, missing or reordered key fails. monotonicMs needs exactly three decimals, reason may be
  // empty and status may be negative.
  static const std::regex pattern(
      R"(\{"atUnixMs":\d+,"monotonicMs":\d+\.\d{3},"hostTicksToNsNumerator":1,"hostTicksToNsDenominator":1,)"
      R"("event":"[a-z_]+","reason":"[a-z_]*","status":-?\d+,"capturedFrames":\d+,"droppedFrames":\d+,)"
      R"("timestampDiscontinuities":\d+,"deviceSampleTime":\d+,"deviceHostTime":\d+\})");
  return std::regex_match(line, pattern);
}

std::string recording_point_line(int device_channels, const char* max_seconds) {
  // max_seconds is text the caller formats, such as 2.500 for a 2.5 s limit, so comparing whole
  // lines also checks the recorder's rounding.
  return std::string(R"({"event":"recording_point","device":"ORVO Microphone",)") +
         R"("recordingPoint":"local_orvo_virtual_microphone","farEndRecording":false,"sampleRate":48000,)" +
         R"("channels":1,"bitsPerSample":16,"deviceChannels":)" + std::to_string(device_channels) +
         R"(,"channelSelection":"first","maxDurationSeconds":)" + max_seconds + "}";
}

std::vector<std::string> EventLog::sequence() const {
  std::vector<std::string> result;
  for (const auto& r : records) {
    // An empty reason leaves two slashes: event started, reason empty, status 0 gives started//0.
    result.push_back(r["event"].get<std::string>() + "/" + r["reason"].get<std::string>() + "/" +
                     std::to_string(r["status"].get<long long>()));
  }
  return result;
}

EventLog read_event_log(const std::string& path) {
  EventLog log;
  const std::string text = readFile(path);
  // Every record ends with a newline, so a missing final one means the last line was cut off
  // mid-write.
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last record is not complete";
  for (const std::string& line : lines_of(text)) {
    // rfind from position 0 is a prefix test. The recording point is accepted only while nothing
    // has been read yet, so a second one, or one after any record, fails.
    if (line.rfind(R"({"event":"recording_point")", 0) == 0) {
      EXPECT_TRUE(log.records.empty() && log.recording_point.empty()) << "recording point not first: " << line;
      log.recording_point = line;
      expectMatchesSchema("recorder-recording-point", line);
      continue;
    }
    EXPECT_TRUE(is_event_record(line)) << line;
    expectMatchesSchema("recorder-event", line);
    // Parsed even if the pattern check failed; text that is not JSON makes parse throw and ends
    // the test.
    log.records.push_back(nlohmann::json::parse(line));
  }
  return log;
}

bool wait_for_event(const std::string& path, const std::string& name, int count,
                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The closing quote makes a name match only whole: a needle for progress does not count
  // progress_x.
  const std::string needle = "\"event\":\"" + name + "\"";
  while (std::chrono::steady_clock::now() < deadline) {
    // Rereads the whole file every 20 ms until the deadline and succeeds once at least count
    // occurrences exist.
    const std::string text = readFile(path);
    int seen = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++seen;
    if (seen >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

WavFile read_wav(const std::string& path) {
  const std::string bytes = readFile(path);
  WavFile wav;
  // Shorter than a header: the failure is recorded and a zeroed WavFile returned.
  if (bytes.size() < 44) {
    ADD_FAILURE() << path << " holds " << bytes.size() << " bytes";
    return wav;
  }
  // Little-endian: bytes 01 02 03 04 starting at at give 0x04030201.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                  << 8);
  };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(bytes.substr(36, 4), "data");
  // A 16-byte fmt chunk and a block align of 2 put the data chunk at byte 44 with one 16-bit value
  // per frame, which the fixed offsets below rely on.
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(32), 2u);
  wav.riff_size = u32(4);
  wav.format = u16(20);
  wav.channels = u16(22);
  wav.sample_rate = u32(24);
  wav.byte_rate = u32(28);
  wav.bits = u16(34);
  wav.data_size = u32(40);
  // The count comes from the file's length, not data_size, so callers can compare the two to catch
  // a header that misstates the size; an odd trailing byte is ignored.
  wav.samples.resize((bytes.size() - 44) / 2);
  for (std::size_t i = 0; i < wav.samples.size(); ++i) {
    wav.samples[i] = static_cast<std::int16_t>(u16(44 + 2 * i));
  }
  return wav;
}

std::string python_wave_reading(const std::string& path) {
  const ProcessResult result =
      runProcess("/usr/bin/env", {"python3", "-c",
                                  "import sys, wave\n"
                                  "w = wave.open(sys.argv[1], 'rb')\n"
                                  "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), "
                                  "len(w.readframes(w.getnframes())))\n",
                                  path});
  // print ends with a newline, which callers include in the expected string; a failure is prefixed
  // with error so it can never match.
  return result.exitStatus == 0 ? result.standardOutput : "error " + result.standardError;
}

std::size_t expect_truthful_wav(const std::string& path) {
  const std::size_t file_size = readFile(path).size();
  const WavFile wav = read_wav(path);
  // For 1000 sample bytes: file size 1044, data_size 1000, riff_size 1036.
  EXPECT_EQ(file_size, 44 + std::size_t(wav.data_size));
  EXPECT_EQ(wav.riff_size, 36 + wav.data_size);
  EXPECT_EQ(wav.sample_rate, 48000u);
  EXPECT_EQ(python_wave_reading(path),
            "1 2 48000 " + std::to_string(wav.samples.size()) + " " + std::to_string(2 * wav.samples.size()) + "\n");
  // Stops at the first mismatch, so a shifted or wrong-channel file reports one failure rather
  // than thousands.
  for (std::size_t n = 0; n < wav.samples.size(); ++n) {
    if (wav.samples[n] != expected_sine_sample(n)) {
      ADD_FAILURE() << "sample " << n << " is " << wav.samples[n] << ", not " << expected_sine_sample(n);
      break;
    }
  }
  return wav.samples.size();
}

mode_t permission_bits(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  // Masking with 0777 drops the file type and special bits, so 0600 compares directly; if stat
  // fails, info stays zeroed and this returns 0.
  return info.st_mode & 0777;
}

// F_OK tests existence alone, with no permission check.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace orvo::test
