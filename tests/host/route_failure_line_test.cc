/*
 * Tests routeFailureCode on exactly one "Audio routing failed: " line ending in a line feed. A
 * signed decimal code is read case-sensitively, and anything else gives nullopt: a missing or
 * extra line feed, an empty code, a leading plus, trailing characters, or a value beyond 64 bits.
 */
#include "host/route_failure_line.h"

#include <gtest/gtest.h>

namespace orvo::host {
namespace {

TEST(HostRouteFailureLine, ReadsTheCodeOfExactlyTheFailureLine) {
  const struct {
    const char* text;
    std::optional<std::int64_t> code;
  } cases[] = {
      {"Audio routing failed: 404\n", 404},
      {"Audio routing failed: -50\n", -50},
      {"Audio routing failed: 2003332927\n", 2003332927},
      {"Audio routing failed: 404", std::nullopt},          // no line feed
      {"Audio routing failed: 404\n\n", std::nullopt},      // more than the line
      {"Audio routing failed: \n", std::nullopt},
      {"Audio routing failed: +4\n", std::nullopt},
      {"Audio routing failed: 4x\n", std::nullopt},
      {"Audio routing failed: 99999999999999999999\n", std::nullopt},
      {"audio routing failed: 404\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(routeFailureCode(c.text), c.code) << c.text;
}

}  // namespace
}  // namespace orvo::host
