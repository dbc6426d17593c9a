// The callback on its own thread against the draining main thread: nothing is lost or reordered while
// there is room, and the indices never disagree about what the ring holds.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "recorder/capture.h"
#include "tests/recorder/capture_support.h"

namespace orvo::test {
namespace {

constexpr std::uint32_t callback_frames = 512;
constexpr std::uint32_t total_callbacks = 4000;  // about 4 ring turns

float value_of(std::uint64_t frame) { return static_cast<float>(frame % 65536) / 32768.0f - 1.0f; }

TEST(CaptureConcurrency, ProducerAndConsumerHandOverEveryFrameInOrder) {
  drain_all();
  const std::uint64_t first_frame = written.load();
  std::atomic<bool> producing{true};

  std::thread producer([&] {
    std::vector<float> interleaved(2 * callback_frames);
    platform::AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, static_cast<std::uint32_t>(interleaved.size() * sizeof(float)), interleaved.data()};
    platform::AudioTimeStamp time{};
    time.mFlags = platform::kAudioTimeStampSampleTimeValid | platform::kAudioTimeStampHostTimeValid;
    for (std::uint32_t n = 0; n < total_callbacks; ++n) {
      const std::uint64_t base = std::uint64_t(n) * callback_frames;
      for (std::uint32_t i = 0; i < callback_frames; ++i) {
        interleaved[2 * i] = value_of(base + i);
        interleaved[2 * i + 1] = 0.75f;
      }
      // Waits for room, as a device slower than the drain would, so that nothing is dropped.
      while (ring_frames - (written.load() - consumed.load()) < callback_frames) std::this_thread::yield();
      time.mSampleTime = static_cast<double>(base);
      time.mHostTime = base * 1000;
      deliver(&list, &time);
    }
    producing.store(false);
  });

  DrainTarget target;
  std::uint32_t frames_in_file = 0;
  bool more = true;
  while (more) {
    more = producing.load();  // one last drain after the producer finished
    const std::uint64_t c = consumed.load();
    const std::uint64_t w = written.load();
    ASSERT_LE(w - c, ring_frames);
    ASSERT_EQ(drain(target.fd(), &frames_in_file), 1);
    std::this_thread::yield();
  }
  producer.join();

  const std::uint64_t total = std::uint64_t(total_callbacks) * callback_frames;
  EXPECT_EQ(written.load() - first_frame, total);
  EXPECT_EQ(dropped.load(), 0u);
  EXPECT_EQ(discontinuities.load(), 0u);
  EXPECT_EQ(last_sample.load(), total - callback_frames);
  ASSERT_EQ(frames_in_file, total);
  const std::vector<std::int16_t> samples = target.samples();
  ASSERT_EQ(samples.size(), total);
  std::uint64_t mismatches = 0;
  for (std::uint64_t i = 0; i < total; ++i) mismatches += samples[i] != convert_sample(value_of(i));
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace orvo::test
