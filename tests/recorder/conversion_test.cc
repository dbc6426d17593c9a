#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "recorder/capture.h"
#include "tests/recorder/capture_support.h"

namespace orvo::test {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct Conversion {
  float input;
  std::int16_t output;
};

const Conversion conversion_table[] = {
    {1.0f, 32767},
    {2.0f, 32767},
    {-1.0f, -32768},
    {-3.5f, -32768},
    {0.5f, 16383},
    {-0.5f, -16383},
    {1e-9f, 0},
    {-1e-9f, 0},
    {0.0f, 0},
    {-0.0f, 0},
    {-0.99999f, -32766},
    {0.99999f, 32766},
    {nan, 0},
    {-nan, 0},
    {infinity, 0},
    {-infinity, 0},
    {std::numeric_limits<float>::max(), 32767},
    {std::numeric_limits<float>::lowest(), -32768},
    {std::nextafter(1.0f, 0.0f), 32766},  // 0.99999994 × 32767 = 32766.998
    {std::nextafter(-1.0f, 0.0f), -32766},
    {1.0f / 32767.0f, 1},  // rounds to just above 1 in single precision
    {std::numeric_limits<float>::denorm_min(), 0},
};

// Feeds values through the callback as a mono buffer and returns what reaches the ring.
std::vector<std::int16_t> through_capture(const std::vector<float>& values) {
  drain_all();
  InputBuffer buffer(values, 1);
  deliver(&buffer.list);
  return drain_all();
}

TEST(SampleConversion, FollowsTheTable) {
  for (const Conversion& c : conversion_table) EXPECT_EQ(convert_sample(c.input), c.output) << c.input;
}

// The callback converts mono and stereo runs four frames at a time; every lane position must give the
// table's result.
TEST(SampleConversion, CallbackMatchesTheTableInEveryLane) {
  std::vector<float> values;
  std::vector<std::int16_t> expected;
  for (int offset = 0; offset < 4; ++offset) {
    for (int pad = 0; pad < offset; ++pad) {
      values.push_back(0.125f);
      expected.push_back(4095);
    }
    for (const Conversion& c : conversion_table) {
      values.push_back(c.input);
      expected.push_back(c.output);
    }
  }
  EXPECT_EQ(through_capture(values), expected);

  std::vector<float> stereo;
  for (float v : values) {
    stereo.push_back(v);
    stereo.push_back(-0.5f);
  }
  drain_all();
  InputBuffer buffer(stereo, 2);
  deliver(&buffer.list);
  EXPECT_EQ(drain_all(), expected);
}

// A sweep across the whole float range by bit pattern, through the callback's mono and stereo paths.
TEST(SampleConversion, CallbackMatchesScalarConversionAcrossAllFloats) {
  std::vector<float> values;
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 65521) {
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  }
  const std::vector<std::int16_t> mono = through_capture(values);
  ASSERT_EQ(mono.size(), values.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < values.size(); ++i) mismatches += mono[i] != convert_sample(values[i]);
  EXPECT_EQ(mismatches, 0u);

  std::vector<float> stereo;
  for (float v : values) {
    stereo.push_back(v);
    stereo.push_back(0.5f);
  }
  drain_all();
  InputBuffer buffer(stereo, 2);
  deliver(&buffer.list);
  EXPECT_EQ(drain_all(), mono);
}

}  // namespace
}  // namespace orvo::test
