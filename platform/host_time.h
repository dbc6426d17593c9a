#pragma once

#include <cstdint>

namespace orvo::platform {

// Converts host ticks to nanoseconds: nanoseconds = ticks × numerator ÷ denominator. Audio time
// stamps' host times are counted in these ticks.
struct HostTimebase {
  std::uint32_t numerator = 1;
  std::uint32_t denominator = 1;
};

HostTimebase hostTimebase();

}  // namespace orvo::platform
