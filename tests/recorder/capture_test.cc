#include "recorder/capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/recorder/capture_support.h"

namespace orvo::test {
namespace {

struct Counters {
  std::uint64_t written, consumed, callbacks, dropped, discontinuities, last_sample, last_host;

  static Counters now() {
    return {::written.load(),         ::consumed.load(),    ::callbacks.load(), ::dropped.load(),
            ::discontinuities.load(), ::last_sample.load(), ::last_host.load()};
  }
  friend bool operator==(const Counters&, const Counters&) = default;
};

TEST(CaptureCallback, UnusableInputChangesNothing) {
  drain_all();
  float sample = 0.5f;
  platform::AudioTimeStamp time{};
  time.mFlags = platform::kAudioTimeStampSampleTimeValid | platform::kAudioTimeStampHostTimeValid;
  time.mSampleTime = 123456;
  time.mHostTime = 987654321;

  platform::AudioBufferList no_buffers{};
  platform::AudioBufferList null_data{1, {{1, 4, nullptr}}};
  platform::AudioBufferList no_channels{1, {{0, 4, &sample}}};
  const struct {
    const char* name;
    const platform::AudioBufferList* list;
  } cases[] = {{"null list", nullptr},
               {"zero buffers", &no_buffers},
               {"null data", &null_data},
               {"zero channels", &no_channels}};
  for (const auto& c : cases) {
    const Counters before = Counters::now();
    deliver(c.list, &time);
    EXPECT_EQ(Counters::now(), before) << c.name;
  }
}

TEST(CaptureCallback, StoresOnlyTheFirstChannelOfWholeFrames) {
  drain_all();
  std::vector<float> interleaved;
  for (int frame = 0; frame < 512; ++frame) {
    interleaved.push_back(frame / 1024.0f);  // first channel: a ramp
    interleaved.push_back(-0.75f);           // second channel: must not appear
  }
  interleaved.push_back(0.9f);  // half a frame: 4 trailing bytes
  InputBuffer buffer(interleaved, 2);
  ASSERT_EQ(buffer.list.mBuffers[0].mDataByteSize, 4100u);

  const Counters before = Counters::now();
  deliver(&buffer.list);
  const Counters after = Counters::now();
  EXPECT_EQ(after.written - before.written, 512u);
  EXPECT_EQ(after.callbacks - before.callbacks, 1u);
  EXPECT_EQ(after.dropped, before.dropped);

  const std::vector<std::int16_t> stored = drain_all();
  ASSERT_EQ(stored.size(), 512u);
  for (int frame = 0; frame < 512; ++frame) {
    EXPECT_EQ(stored[frame], convert_sample(frame / 1024.0f)) << "frame " << frame;
  }
}

TEST(CaptureCallback, StoresWhatFitsAndCountsTheRestAsDropped) {
  drain_all();
  deliver_silence(ring_frames - 100);  // leaves room for 100 frames

  InputBuffer buffer(std::vector<float>(512, 0.25f), 1);
  Counters before = Counters::now();
  deliver(&buffer.list);
  Counters after = Counters::now();
  EXPECT_EQ(after.written - before.written, 100u);
  EXPECT_EQ(after.dropped - before.dropped, 412u);
  EXPECT_EQ(after.callbacks - before.callbacks, 1u);
  EXPECT_EQ(after.written - after.consumed, ring_frames);

  before = after;
  deliver(&buffer.list);  // no room at all
  after = Counters::now();
  EXPECT_EQ(after.written, before.written);
  EXPECT_EQ(after.dropped - before.dropped, 512u);
  EXPECT_EQ(after.callbacks - before.callbacks, 1u);

  const std::vector<std::int16_t> stored = drain_all();
  ASSERT_EQ(stored.size(), ring_frames);
  EXPECT_EQ(stored[ring_frames - 101], 0);
  for (std::uint32_t i = ring_frames - 100; i < ring_frames; ++i) ASSERT_EQ(stored[i], 8191) << i;
}

// A stream that records the size of every write it receives and, once `capacity` bytes are taken,
// refuses the rest with ENOSPC.
struct RecordingSink {
  std::vector<std::size_t> writes;
  std::vector<char> bytes;
  std::size_t capacity = SIZE_MAX;

  std::FILE* open() {
    cookie_io_functions_t functions{};
    functions.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
      auto* sink = static_cast<RecordingSink*>(cookie);
      sink->writes.push_back(size);
      const std::size_t accepted = std::min(size, sink->capacity - sink->bytes.size());
      sink->bytes.insert(sink->bytes.end(), data, data + accepted);
      if (accepted < size) errno = ENOSPC;
      return accepted == 0 ? -1 : static_cast<ssize_t>(accepted);
    };
    std::FILE* stream = fopencookie(this, "w", functions);
    setvbuf(stream, nullptr, _IONBF, 0);  // every fwrite reaches the sink as it is
    return stream;
  }
};

TEST(Drain, WritesAWrappingRunInTwoWrites) {
  move_empty_ring_to(524000);
  std::vector<float> ramp(600);
  for (int i = 0; i < 600; ++i) ramp[i] = i / 32767.0f + 1e-6f;  // converts to exactly i
  InputBuffer buffer(ramp, 1);
  deliver(&buffer.list);

  RecordingSink sink;
  std::FILE* stream = sink.open();
  std::uint32_t frames_in_file = 1000;
  EXPECT_EQ(drain(stream, &frames_in_file), 1);
  std::fclose(stream);

  EXPECT_EQ(sink.writes, (std::vector<std::size_t>{288 * 2, 312 * 2}));
  EXPECT_EQ(frames_in_file, 1600u);
  EXPECT_EQ(consumed.load(), written.load());
  ASSERT_EQ(sink.bytes.size(), 1200u);
  for (int i = 0; i < 600; ++i) {
    std::int16_t sample;
    std::memcpy(&sample, sink.bytes.data() + 2 * i, 2);
    ASSERT_EQ(sample, i) << i;
  }
}

TEST(Drain, WithNothingStoredWritesNothing) {
  drain_all();
  RecordingSink sink;
  std::FILE* stream = sink.open();
  std::uint32_t frames_in_file = 7;
  EXPECT_EQ(drain(stream, &frames_in_file), 1);
  std::fclose(stream);
  EXPECT_TRUE(sink.writes.empty());
  EXPECT_EQ(frames_in_file, 7u);
}

TEST(Drain, ShortWriteKeepsTheRestForTheNextDrain) {
  move_empty_ring_to(0);
  std::vector<float> ramp(300);
  for (int i = 0; i < 300; ++i) ramp[i] = i / 32767.0f + 1e-6f;
  InputBuffer buffer(ramp, 1);
  deliver(&buffer.list);

  RecordingSink full;
  full.capacity = 200;  // 100 samples
  std::FILE* stream = full.open();
  std::uint32_t frames_in_file = 0;
  errno = 0;
  EXPECT_EQ(drain(stream, &frames_in_file), 0);
  EXPECT_EQ(errno, ENOSPC);
  std::fclose(stream);
  EXPECT_EQ(frames_in_file, 100u);
  EXPECT_EQ(written.load() - consumed.load(), 200u);

  const std::vector<std::int16_t> rest = drain_all();
  ASSERT_EQ(rest.size(), 200u);
  EXPECT_EQ(rest.front(), 100);
  EXPECT_EQ(rest.back(), 299);
}

TEST(Drain, ShortWriteOnAFullDevice) {
  std::FILE* stream = std::fopen("/dev/full", "w");
  if (stream == nullptr) GTEST_SKIP() << "no /dev/full here";
  setvbuf(stream, nullptr, _IONBF, 0);
  drain_all();
  deliver_silence(64);
  std::uint32_t frames_in_file = 0;
  errno = 0;
  EXPECT_EQ(drain(stream, &frames_in_file), 0);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(frames_in_file, 0u);
  std::fclose(stream);
  EXPECT_EQ(drain_all().size(), 64u);
}

}  // namespace
}  // namespace orvo::test
