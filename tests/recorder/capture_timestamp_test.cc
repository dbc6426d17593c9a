// Its own program: the discontinuity rule depends on the callback never having seen a sample time
// before the first step below.

#include <gtest/gtest.h>

#include "recorder/capture.h"
#include "tests/recorder/capture_support.h"

namespace orvo::test {
namespace {

TEST(CaptureTimestamps, CountsSampleTimeJumpsOfMoreThanHalfASample) {
  InputBuffer buffer(std::vector<float>(512, 0.0f), 1);
  const struct {
    double sample_time;
    std::uint64_t discontinuities;  // total after this callback
  } steps[] = {
      {5000, 0},     // the first sample time sets the expectation and is never a jump
      {5512, 0},     // on time
      {6024.5, 0},   // half a sample late: not counted
      {6537.01, 1},  // 0.51 late
      {7049.01, 1},  // on time after the jump
      {8000, 2},     // far ahead
      {8512, 2},     // on time
      {8000, 3},     // backwards
  };
  const std::uint64_t start = discontinuities.load();
  ASSERT_EQ(start, 0u);
  for (const auto& step : steps) {
    platform::AudioTimeStamp time{};
    time.mFlags = platform::kAudioTimeStampSampleTimeValid;
    time.mSampleTime = step.sample_time;
    deliver(&buffer.list, &time);
    EXPECT_EQ(discontinuities.load(), step.discontinuities) << "at sample time " << step.sample_time;
    EXPECT_EQ(last_sample.load(), static_cast<std::uint64_t>(step.sample_time));
  }
  drain_all();
}

TEST(CaptureTimestamps, ExpectationCoversFramesThatDidNotFit) {
  drain_all();
  deliver_silence(ring_frames - 12);  // room for 12 of the next 512 frames
  InputBuffer buffer(std::vector<float>(512, 0.0f), 1);
  platform::AudioTimeStamp time{};
  time.mFlags = platform::kAudioTimeStampSampleTimeValid;
  time.mSampleTime = 100000;
  deliver(&buffer.list, &time);  // may count a jump against the previous test's expectation
  const std::uint64_t before = discontinuities.load();
  time.mSampleTime = 100512;
  deliver(&buffer.list, &time);
  EXPECT_EQ(discontinuities.load(), before);
  drain_all();
}

TEST(CaptureTimestamps, StoresOnlyTheTimesMarkedValid) {
  InputBuffer buffer(std::vector<float>(16, 0.0f), 1);
  platform::AudioTimeStamp time{};
  time.mFlags = platform::kAudioTimeStampHostTimeValid;
  time.mSampleTime = 1e9;
  time.mHostTime = 42424242;
  const std::uint64_t sample_before = last_sample.load();
  const std::uint64_t jumps_before = discontinuities.load();
  deliver(&buffer.list, &time);
  EXPECT_EQ(last_host.load(), 42424242u);
  EXPECT_EQ(last_sample.load(), sample_before);
  EXPECT_EQ(discontinuities.load(), jumps_before);

  time.mFlags = 0;
  time.mHostTime = 7;
  deliver(&buffer.list, &time);
  EXPECT_EQ(last_host.load(), 42424242u);
  drain_all();
}

}  // namespace
}  // namespace orvo::test
