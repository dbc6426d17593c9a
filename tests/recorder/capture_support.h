#pragma once

// Helpers for driving the process-wide capture state from tests: feeding the callback and draining the
// ring into memory. The state is never reset, so tests measure changes from what they find.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recorder/capture.h"

namespace orvo::test {

// An interleaved float buffer as the device delivers it, with the list that points at it.
struct InputBuffer {
  std::vector<float> samples;
  platform::AudioBufferList list{};

  InputBuffer(std::vector<float> interleaved, std::uint32_t channels) : samples(std::move(interleaved)) {
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = channels;
    list.mBuffers[0].mDataByteSize = static_cast<std::uint32_t>(samples.size() * sizeof(float));
    list.mBuffers[0].mData = samples.data();
  }
  InputBuffer(const InputBuffer&) = delete;
};

inline void deliver(const platform::AudioBufferList* list, const platform::AudioTimeStamp* time = nullptr) {
  capture(0, nullptr, list, time, nullptr, nullptr, nullptr);
}

// Feeds frames of silence, mono, without a time stamp, in one callback.
inline void deliver_silence(std::uint64_t frames) {
  InputBuffer buffer(std::vector<float>(frames, 0.0f), 1);
  deliver(&buffer.list);
}

// A file for drain to write into, on an unlinked temporary file, read back behind the 44-byte header
// where drain puts the samples.
class DrainTarget {
 public:
  DrainTarget() : file_(std::tmpfile()) { EXPECT_NE(file_, nullptr); }
  ~DrainTarget() { std::fclose(file_); }
  DrainTarget(const DrainTarget&) = delete;

  int fd() const { return fileno(file_); }
  // Every byte of the file.
  std::vector<unsigned char> bytes() const {
    struct stat info {};
    EXPECT_EQ(fstat(fd(), &info), 0);
    std::vector<unsigned char> result(static_cast<std::size_t>(info.st_size));
    EXPECT_EQ(pread(fd(), result.data(), result.size(), 0), ssize_t(result.size()));
    return result;
  }
  // The whole samples behind the header.
  std::vector<std::int16_t> samples() const {
    const std::vector<unsigned char> all = bytes();
    std::vector<std::int16_t> result(all.size() > 44 ? (all.size() - 44) / 2 : 0);
    if (!result.empty()) std::memcpy(result.data(), all.data() + 44, 2 * result.size());
    return result;
  }

 private:
  std::FILE* file_;
};

// Everything the ring holds, drained into a fresh file.
inline std::vector<std::int16_t> drain_all() {
  DrainTarget target;
  std::uint32_t frames = 0;
  EXPECT_EQ(drain(target.fd(), &frames), 1);
  std::vector<std::int16_t> samples = target.samples();
  EXPECT_EQ(frames, samples.size());
  return samples;
}

// Empties the ring and moves the ring position to `position` (mod the ring size), leaving it empty.
inline void move_empty_ring_to(std::uint64_t position) {
  drain_all();
  const std::uint64_t gap = (position - written.load()) & ring_mask;
  if (gap > 0) {
    deliver_silence(gap);
    drain_all();
  }
  ASSERT_EQ(written.load() & ring_mask, position);
  ASSERT_EQ(consumed.load(), written.load());
}

}  // namespace orvo::test
