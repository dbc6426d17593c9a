#include "platform/shortest_decimal.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvo::platform {
namespace {

// libstdc++'s std::to_chars is the reference: shortest round trip, nearest digits, its choice of
// fixed or scientific notation.
template <typename T>
std::string referenceChars(T value) {
  char buffer[512];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Compares every value and reports the first few mismatches with their bit patterns.
template <typename T>
void expectSameAsToChars(const std::vector<T>& values) {
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  int mismatches = 0;
  for (const T value : values) {
    const std::string expected = referenceChars(value);
    const std::string written = shortestDecimal(value);
    if (written != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "bits 0x" << std::hex << std::bit_cast<Bits>(value) << ": wrote " << written
                    << ", to_chars " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << values.size() << " values";
}

// Every power of two with its nearest neighbours (where the gap below is half the gap above), the
// powers of ten with theirs, both signs, the extremes and the specials.
template <typename T>
std::vector<T> boundaryValues() {
  using Limits = std::numeric_limits<T>;
  std::vector<T> values;
  const auto addWithNeighbours = [&](T v) {
    T down = v;
    T up = v;
    for (int i = 0; i < 3; ++i) {
      down = std::nextafter(down, T(0));
      up = std::nextafter(up, Limits::infinity());
    }
    for (T x = down; x <= up && std::isfinite(x); x = std::nextafter(x, Limits::infinity())) {
      values.push_back(x);
      values.push_back(-x);
    }
  };
  for (int e = Limits::min_exponent - Limits::digits; e < Limits::max_exponent; ++e) {
    addWithNeighbours(std::ldexp(T(1), e));
  }
  for (int e = Limits::min_exponent10 - 20; e <= Limits::max_exponent10; ++e) {
    const T power = static_cast<T>(std::strtold(("1e" + std::to_string(e)).c_str(), nullptr));
    if (power > 0 && std::isfinite(power)) addWithNeighbours(power);
  }
  for (T v : {Limits::max(), Limits::min(), Limits::denorm_min(), T(0), T(1e15), T(1e16), T(0.1),
              T(0.3), T(1) / 3, T(2) / 3, T(123456789), T(9007199254740993.0)}) {
    addWithNeighbours(v);
  }
  values.push_back(T(0));
  values.push_back(-T(0));
  values.push_back(Limits::infinity());
  values.push_back(-Limits::infinity());
  values.push_back(Limits::quiet_NaN());
  values.push_back(-Limits::quiet_NaN());
  return values;
}

// Random bit patterns (finite ones) and random short decimals, whose shortest form is short and
// where ties between two nearest digit strings can occur.
template <typename T>
std::vector<T> randomValues(std::size_t count, std::mt19937_64& random) {
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  std::vector<T> values;
  while (values.size() < count) {
    const T v = std::bit_cast<T>(static_cast<Bits>(random()));
    if (std::isfinite(v)) values.push_back(v);
  }
  std::uniform_int_distribution<int> digitCount(1, std::numeric_limits<T>::digits10 + 1);
  std::uniform_int_distribution<int> exponent(std::numeric_limits<T>::min_exponent10 - 5,
                                              std::numeric_limits<T>::max_exponent10);
  for (std::size_t i = 0; i < count / 4; ++i) {
    const std::string digits = std::to_string(random() % static_cast<std::uint64_t>(std::pow(10.0, digitCount(random))));
    const std::string text = digits + "e" + std::to_string(exponent(random));
    const T v = sizeof(T) == 8 ? static_cast<T>(std::strtod(text.c_str(), nullptr)) : static_cast<T>(std::strtof(text.c_str(), nullptr));
    if (std::isfinite(v)) values.push_back(v);
  }
  return values;
}

TEST(ShortestDecimalTest, WritesLikeToCharsForEveryFloatPowerOfTwoAndItsNeighbours) {
  expectSameAsToChars(boundaryValues<float>());
}

TEST(ShortestDecimalTest, WritesLikeToCharsForEveryDoublePowerOfTwoAndItsNeighbours) {
  expectSameAsToChars(boundaryValues<double>());
}

TEST(ShortestDecimalTest, WritesLikeToCharsForRandomFloats) {
  std::mt19937_64 random(20261216);
  expectSameAsToChars(randomValues<float>(100000, random));
}

TEST(ShortestDecimalTest, WritesLikeToCharsForRandomDoubles) {
  std::mt19937_64 random(1216);
  expectSameAsToChars(randomValues<double>(100000, random));
}

TEST(ShortestDecimalTest, WritesLikeToCharsForIntegersWhoseShortestDigitsDropTheUnits) {
  // Fixed notation then gives the exact integer, not the shortest digits padded with zeros.
  std::mt19937_64 random(7);
  std::vector<double> doubles;
  std::vector<float> floats;
  for (int i = 0; i < 20000; ++i) {
    const double magnitude = std::ldexp(1.0, 24 + static_cast<int>(random() % 56));
    doubles.push_back(std::nearbyint(magnitude * (1 + static_cast<double>(random() % 1000000) / 1e6)));
    floats.push_back(static_cast<float>(doubles.back()));
  }
  expectSameAsToChars(doubles);
  expectSameAsToChars(floats);
}

TEST(ShortestDecimalTest, BreaksTiesBetweenTwoNearestDigitStringsLikeToChars) {
  // From 2^50 to 2^51 a double's gap is 1/4: n + 0.25 lies exactly halfway between its two shortest
  // candidates n.2 and n.3 (to_chars takes the even one), n + 0.75 between n.7 and n.8.
  std::vector<double> values;
  for (int k = 0; k < 4000; ++k) {
    for (double fraction : {0.25, 0.75}) values.push_back(std::ldexp(1.0, 50) + k * 7919 + fraction);
  }
  expectSameAsToChars(values);
}

TEST(ShortestDecimalTest, WritesFixedScientificOrExactIntegerForms) {
  EXPECT_EQ(shortestDecimal(0.8f), "0.8");
  EXPECT_EQ(shortestDecimal(-1.5e-7), "-1.5e-07");
  EXPECT_EQ(shortestDecimal(1e22), "1e+22");
  EXPECT_EQ(shortestDecimal(std::ldexp(1.0, 60)), "1152921504606846976");
}

}  // namespace
}  // namespace orvo::platform
