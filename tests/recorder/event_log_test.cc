/*
 * Tests the recorder's event log writer by reading back its file as a host would. Each test opens
 * a fresh log through LogFile, calls event or recording_point on it, and compares the file's text.
 * Records are matched as exact JSON, except the wall-clock and monotonic fields: record_pattern
 * captures those, and the tests check them against clock readings taken around the call. A
 * recording point record stays out of the file until the next event call, and then both lines
 * appear together. FileSizeLimit forces a short write, so a test can check that the partial record
 * is taken back before the next record is appended.
 */
#include "recorder/event_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <regex>
#include <string>

#include "recorder/capture.h"
#include "tests/recorder/capture_support.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

// A fresh event log file, read back as the host reads it.
struct LogFile {
  TempDir dir;
  // Members are initialised in declaration order, so dir already exists when path is built from
  // it.
  std::string path = dir.file("events.jsonl");
  event_log log;

  // The directory is fresh, so O_EXCL finds no file there and the log starts empty.
  LogFile() { log.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }
  // LogFile owns the descriptor and closes it only when it goes out of scope, after every read of
  // the file.
  ~LogFile() { close(log.fd); }
  std::string text() const { return readFile(path); }
};

// Runs write on a fresh log and returns what reached its file.
template <typename Write>
std::string written_text(Write write) {
  LogFile file;
  // The file is read before LogFile is destroyed, while the descriptor is still open.
  write(file.log);
  return file.text();
}

// Milliseconds since the Unix epoch, truncated: tv_sec 1 and tv_nsec 999999999 give 1999.
long long wall_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The record with its clock fields captured; everything else must match exactly.
std::regex record_pattern(const std::string& rest) {
  // Group 1 captures atUnixMs and group 2 captures monotonicMs with exactly three decimals. rest
  // is spliced in as regex text, so callers escape the closing brace. The trailing newline means a
  // match needs exactly one whole line.
  return std::regex(R"(\{"atUnixMs":(\d+),"monotonicMs":(\d+\.\d{3}),"hostTicksToNsNumerator":1,)"
                    R"("hostTicksToNsDenominator":1,)" +
                    rest + "\n");
}

TEST(EventRecord, BeforeAnyCaptureCarriesZeroCounters) {
  // The readings are taken in nested order around the write, so both clock fields of the record
  // must fall between them.
  const long long wall_before = wall_ms();
  const double monotonic_before = monotonic_seconds() * 1000;
  const std::string line = written_text([](event_log& log) { event(log, "started", "", 0); });
  const double monotonic_after = monotonic_seconds() * 1000;
  const long long wall_after = wall_ms();

  std::smatch match;
  ASSERT_TRUE(std::regex_match(line, match,
                               record_pattern(R"re("event":"started","reason":"","status":0,"capturedFrames":0,)re"
                                              R"re("droppedFrames":0,"timestampDiscontinuities":0,)re"
                                              R"re("deviceSampleTime":0,"deviceHostTime":0\})re")))
      << line;
  EXPECT_GE(std::stoll(match[1]), wall_before);
  EXPECT_LE(std::stoll(match[1]), wall_after);
  // monotonicMs is printed to three decimals, so it may differ from an exact reading by less than
  // 0.001 ms; the bounds allow that much.
  EXPECT_GE(std::stod(match[2]), monotonic_before - 0.001);
  EXPECT_LE(std::stod(match[2]), monotonic_after + 0.001);
}

TEST(EventRecord, CarriesTheCaptureCountersAndStatus) {
  // 300 frames of two channels. Two deliveries of this buffer give the 600 captured frames
  // expected in the record.
  InputBuffer buffer(std::vector<float>(2 * 300, 0.1f), 2);
  platform::AudioTimeStamp time{};
  time.mFlags = platform::kAudioTimeStampSampleTimeValid | platform::kAudioTimeStampHostTimeValid;
  time.mSampleTime = 4096.75;
  time.mHostTime = 123456789012345;
  deliver(&buffer.list, &time);
  // The second delivery starts at 9000, not at 4096.75 + 300. The record counts this as one
  // discontinuity and reports 9000 as the last device sample time.
  time.mSampleTime = 9000;
  deliver(&buffer.list, &time);  // a jump

  const std::string line = written_text([](event_log& log) { event(log, "error", "device_lost", -10851); });
  EXPECT_TRUE(std::regex_match(line, record_pattern(R"re("event":"error","reason":"device_lost","status":-10851,)re"
                                                    R"re("capturedFrames":600,"droppedFrames":0,)re"
                                                    R"re("timestampDiscontinuities":1,"deviceSampleTime":9000,)re"
                                                    R"re("deviceHostTime":123456789012345\})re")))
      << line;
  // Called only after the record is written, so the record sees the counters exactly as the two
  // deliveries left them.
  drain_all();
}

// The recording point record as it reaches the file: with the record after it.
std::string recording_point_line(const platform::AudioStreamBasicDescription& device_format, double max_seconds) {
  // A recording point alone leaves the file empty, so an event is written after it to flush it.
  // find('\n') + 1 keeps the first line together with its newline.
  const std::string text = written_text([&](event_log& log) {
    recording_point(log, device_format, max_seconds);
    event(log, "started", "", 0);
  });
  return text.substr(0, text.find('\n') + 1);
}

TEST(RecordingPointRecord, DescribesTheDeviceAndTheLimit) {
  platform::AudioStreamBasicDescription device_format{};
  device_format.mSampleRate = 48000;
  device_format.mChannelsPerFrame = 2;
  // The device has two channels, yet the record reports channels 1 and deviceChannels 2. The limit
  // 2.5 prints as 2.500.
  EXPECT_EQ(recording_point_line(device_format, 2.5),
            R"({"event":"recording_point","device":"ORVO Microphone","recordingPoint":"local_orvo_virtual_microphone",)"
            R"("farEndRecording":false,"sampleRate":48000,"channels":1,"bitsPerSample":16,"deviceChannels":2,)"
            R"("channelSelection":"first","maxDurationSeconds":2.500})"
            "\n");
  // A fractional rate of 44100.4 is reported as 44100, and a limit of 3600 prints as 3600.000.
  device_format.mSampleRate = 44100.4;
  device_format.mChannelsPerFrame = 1;
  EXPECT_EQ(recording_point_line(device_format, 3600),
            R"({"event":"recording_point","device":"ORVO Microphone","recordingPoint":"local_orvo_virtual_microphone",)"
            R"("farEndRecording":false,"sampleRate":44100,"channels":1,"bitsPerSample":16,"deviceChannels":1,)"
            R"("channelSelection":"first","maxDurationSeconds":3600.000})"
            "\n");
}

// The host sees the recording point and "started" together, never one without the other.
TEST(RecordingPointRecord, ReachesTheFileTogetherWithTheRecordAfterIt) {
  LogFile file;
  platform::AudioStreamBasicDescription device_format{};
  device_format.mSampleRate = 48000;
  device_format.mChannelsPerFrame = 2;
  recording_point(file.log, device_format, 5);
  EXPECT_EQ(file.text(), "");
  event(file.log, "started", "", 0);
  const std::string text = file.text();
  const auto first_end = text.find('\n') + 1;
  EXPECT_EQ(text.substr(0, first_end), recording_point_line(device_format, 5));
  EXPECT_TRUE(std::regex_match(text.substr(first_end), record_pattern(R"re("event":"started",.*)re"))) << text;
}

// Lowers this process's file-size limit with SIGXFSZ ignored, as the recorder runs, and puts both back.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered. Because SIGXFSZ is ignored, a write past the limit fails with
  // an error instead of ending the test process.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // The limit is restored before the signal action, so nothing can be written past the lowered
  // limit while SIGXFSZ is back at its earlier action.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  // Copying is deleted so the limit and the signal action are restored exactly once.
  FileSizeLimit(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_signal_)(int) = SIG_DFL;
};

// A limit inside the second record makes its write short, then refused (as a file system that fills up
// mid-record does). The fragment goes; once there is room again the next record follows the first.
TEST(EventLog, ARecordCutShortIsTakenBackAndTheNextFollowsTheLastWholeOne) {
  LogFile file;
  event(file.log, "started", "", 0);
  const std::string first = file.text();
  ASSERT_EQ(first.back(), '\n');
  {
    // Only 100 bytes are left after the first record. The progress record is longer than that, so
    // its write stops partway through.
    const FileSizeLimit limit(first.size() + 100);
    event(file.log, "progress", "", 0);
  }
  // The limit is back here, and the fragment of the progress record is gone, leaving only the
  // first record.
  EXPECT_EQ(file.text(), first);
  event(file.log, "stopping", "signal", 0);
  const std::string text = file.text();
  // The stopping record starts exactly where the first record ends, with no leftover bytes between
  // them.
  ASSERT_EQ(text.substr(0, first.size()), first);
  EXPECT_TRUE(std::regex_match(text.substr(first.size()), record_pattern(R"re("event":"stopping",.*)re"))) << text;
}

}  // namespace
}  // namespace orvo::test
