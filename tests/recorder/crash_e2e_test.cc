// A recorder killed outright leaves a file that a standard reader opens: the header refreshed at the
// last tick describes only data that reached the file before it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>

#include "tests/recorder/recorder_e2e_support.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

TEST(RecorderCrash, SigkillLeavesAReadableFileUpToTheLastTick) {
  const TestWorld world(machine_with_microphone());
  RecordingFiles files;
  InteractiveProcess recorder(binaryPath("orvo-demo-recorder"), recorder_args(files, "60"), world.environment());
  ASSERT_TRUE(wait_for_event(files.events, "progress", 2));
  std::this_thread::sleep_for(500ms);  // mid-way between ticks, with data drained after the last refresh
  kill(recorder.pid(), SIGKILL);
  EXPECT_EQ(recorder.wait(10s), 128 + SIGKILL);

  const WavFile wav = read_wav(files.wav);
  const std::uint32_t described = wav.data_size / 2;
  EXPECT_GE(described, 48000u);              // at least the first second
  EXPECT_LE(described, wav.samples.size());  // never more than the file holds
  EXPECT_EQ(wav.riff_size, 36 + wav.data_size);
  EXPECT_EQ(wav.sample_rate, 48000u);
  for (std::uint32_t n = 0; n < described; ++n) ASSERT_EQ(wav.samples[n], expected_sine_sample(n)) << n;

  std::istringstream reading(python_wave_reading(files.wav));
  int channels = 0, width = 0, rate = 0;
  std::uint64_t frames = 0, bytes = 0;
  reading >> channels >> width >> rate >> frames >> bytes;
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(frames, described);
  EXPECT_EQ(bytes, 2 * described);

  const EventLog log = read_event_log(files.events);
  EXPECT_EQ(log.records.back()["event"], "progress");
}

}  // namespace
}  // namespace orvo::test
