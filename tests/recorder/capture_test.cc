#include "recorder/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

// Stores 0, 1, ..., count - 1 in the ring, from an empty ring at position.
void deliver_ramp(std::uint64_t position, int count) {
  move_empty_ring_to(position);
  std::vector<float> ramp(count);
  for (int i = 0; i < count; ++i) ramp[i] = i / 32767.0f + 1e-6f;  // converts to exactly i
  InputBuffer buffer(ramp, 1);
  deliver(&buffer.list);
}

void expect_ramp(const std::vector<std::int16_t>& samples, std::size_t count) {
  ASSERT_EQ(samples.size(), count);
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(samples[i], std::int16_t(i)) << i;
}

// A file-size limit on this process, with SIGXFSZ ignored so that a write crossing it comes up short
// and the next one fails with EFBIG, as on a file system that runs out of room mid-write.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    set(bytes);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
  }
  void lift() { set(saved_.rlim_cur); }

 private:
  void set(rlim_t bytes) {
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  rlimit saved_{};
  void (*saved_handler_)(int) = SIG_DFL;
};

// The run up to the end of the storage and then the run from its start, behind the samples the file
// already holds.
TEST(Drain, AppendsAWrappingRunBehindTheSamplesInTheFile) {
  deliver_ramp(524000, 600);
  DrainTarget target;
  std::uint32_t frames_in_file = 1000;
  EXPECT_EQ(drain(target.fd(), &frames_in_file), 1);
  EXPECT_EQ(frames_in_file, 1600u);
  EXPECT_EQ(consumed.load(), written.load());
  const std::vector<std::int16_t> samples = target.samples();
  ASSERT_EQ(samples.size(), 1600u);
  expect_ramp(std::vector<std::int16_t>(samples.begin() + 1000, samples.end()), 600);
}

TEST(Drain, WithNothingStoredWritesNothing) {
  drain_all();
  DrainTarget target;
  std::uint32_t frames_in_file = 7;
  EXPECT_EQ(drain(target.fd(), &frames_in_file), 1);
  EXPECT_TRUE(target.bytes().empty());
  EXPECT_EQ(frames_in_file, 7u);
}

// A write cut off at an odd byte: the half sample is cut off the file again, the rest stays in the ring,
// and once there is room the next drain continues the file exactly where the whole samples end, in a
// run that wraps as well.
TEST(Drain, AWriteCutOffMidSampleLeavesWholeSamplesAndTheNextDrainContinuesThem) {
  for (const std::uint64_t position : {std::uint64_t(0), std::uint64_t(524188)}) {
    SCOPED_TRACE(position);
    deliver_ramp(position, 300);
    DrainTarget target;
    FileSizeLimit limit(44 + 2 * 150 + 1);
    std::uint32_t frames_in_file = 0;
    errno = 0;
    EXPECT_EQ(drain(target.fd(), &frames_in_file), 0);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(frames_in_file, 150u);
    EXPECT_EQ(target.bytes().size(), 44u + 2 * 150);
    EXPECT_EQ(written.load() - consumed.load(), 150u);

    limit.lift();
    EXPECT_EQ(drain(target.fd(), &frames_in_file), 1);
    EXPECT_EQ(frames_in_file, 300u);
    expect_ramp(target.samples(), 300);
  }
}

TEST(Drain, ARefusedWriteKeepsEverySampleInTheRing) {
  const int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  drain_all();
  deliver_silence(64);
  std::uint32_t frames_in_file = 0;
  errno = 0;
  EXPECT_EQ(drain(full, &frames_in_file), 0);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(frames_in_file, 0u);
  close(full);
  EXPECT_EQ(drain_all().size(), 64u);
}

}  // namespace
}  // namespace orvo::test
