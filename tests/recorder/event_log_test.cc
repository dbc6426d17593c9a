#include "recorder/event_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "recorder/capture.h"
#include "tests/recorder/capture_support.h"

namespace orvo::test {
namespace {

// Runs write on a memory stream and returns what reached it.
template <typename Write>
std::string written_text(Write write) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  write(stream);
  std::fclose(stream);
  std::string text(data, size);
  std::free(data);
  return text;
}

long long wall_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The record with its clock fields captured; everything else must match exactly.
std::regex record_pattern(const std::string& rest) {
  return std::regex(R"(\{"atUnixMs":(\d+),"monotonicMs":(\d+\.\d{3}),"hostTicksToNsNumerator":1,)"
                    R"("hostTicksToNsDenominator":1,)" +
                    rest + "\n");
}

TEST(EventRecord, BeforeAnyCaptureCarriesZeroCounters) {
  const long long wall_before = wall_ms();
  const double monotonic_before = monotonic_seconds() * 1000;
  const std::string line = written_text([](std::FILE* s) { event(s, "started", "", 0); });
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
  EXPECT_GE(std::stod(match[2]), monotonic_before - 0.001);
  EXPECT_LE(std::stod(match[2]), monotonic_after + 0.001);
}

TEST(EventRecord, CarriesTheCaptureCountersAndStatus) {
  InputBuffer buffer(std::vector<float>(2 * 300, 0.1f), 2);
  platform::AudioTimeStamp time{};
  time.mFlags = platform::kAudioTimeStampSampleTimeValid | platform::kAudioTimeStampHostTimeValid;
  time.mSampleTime = 4096.75;
  time.mHostTime = 123456789012345;
  deliver(&buffer.list, &time);
  time.mSampleTime = 9000;
  deliver(&buffer.list, &time);  // a jump

  const std::string line = written_text([](std::FILE* s) { event(s, "error", "device_lost", -10851); });
  EXPECT_TRUE(std::regex_match(line, record_pattern(R"re("event":"error","reason":"device_lost","status":-10851,)re"
                                                    R"re("capturedFrames":600,"droppedFrames":0,)re"
                                                    R"re("timestampDiscontinuities":1,"deviceSampleTime":9000,)re"
                                                    R"re("deviceHostTime":123456789012345\})re")))
      << line;
  drain_all();
}

TEST(EventRecord, IsFlushedAtOnce) {
  char buffer[4096] = {};
  std::FILE* stream = fmemopen(buffer, sizeof buffer, "w");
  setvbuf(stream, nullptr, _IOFBF, 1024);
  event(stream, "progress", "", 0);
  EXPECT_NE(std::string(buffer).find(R"("event":"progress")"), std::string::npos);  // seen before any close
  std::fclose(stream);
}

TEST(RecordingPointRecord, DescribesTheDeviceAndTheLimit) {
  platform::AudioStreamBasicDescription device_format{};
  device_format.mSampleRate = 48000;
  device_format.mChannelsPerFrame = 2;
  EXPECT_EQ(written_text([&](std::FILE* s) { recording_point(s, device_format, 2.5); }),
            R"({"event":"recording_point","device":"ORVO Microphone","recordingPoint":"local_orvo_virtual_microphone",)"
            R"("farEndRecording":false,"sampleRate":48000,"channels":1,"bitsPerSample":16,"deviceChannels":2,)"
            R"("channelSelection":"first","maxDurationSeconds":2.500})"
            "\n");
  device_format.mSampleRate = 44100.4;
  device_format.mChannelsPerFrame = 1;
  EXPECT_EQ(written_text([&](std::FILE* s) { recording_point(s, device_format, 3600); }),
            R"({"event":"recording_point","device":"ORVO Microphone","recordingPoint":"local_orvo_virtual_microphone",)"
            R"("farEndRecording":false,"sampleRate":44100,"channels":1,"bitsPerSample":16,"deviceChannels":1,)"
            R"("channelSelection":"first","maxDurationSeconds":3600.000})"
            "\n");
}

}  // namespace
}  // namespace orvo::test
