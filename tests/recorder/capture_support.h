#pragma once

// Helpers for driving the process-wide capture state from tests: feeding the callback and draining the
// ring into memory. The state is never reset, so tests measure changes from what they find.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Everything the ring holds, drained through a memory stream.
inline std::vector<std::int16_t> drain_all() {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  std::uint32_t frames = 0;
  EXPECT_EQ(drain(stream, &frames), 1);
  std::fclose(stream);
  std::vector<std::int16_t> samples(size / 2);
  std::copy_n(reinterpret_cast<const std::int16_t*>(data), samples.size(), samples.data());
  std::free(data);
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
