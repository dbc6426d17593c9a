/*
 * Checks two argument parsers against tables of accepted and rejected text. Seconds must be
 * finite, above zero and at most 3600, and may have leading spaces, a sign, hex or an exponent; a
 * rejected text must leave the output untouched. Parent pids must be base 10 and at least 2.
 */
#include "recorder/arguments.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

TEST(MaxSecondsArgument, AcceptsFiniteSecondsUpToAnHour) {
  const struct {
    const char* text;
    double seconds;
  } accepted[] = {{"3600", 3600}, {" 5", 5}, {"0x1p4", 16}, {"2.5", 2.5}, {"+1e1", 10}, {"0.001", 0.001}};
  for (const auto& c : accepted) {
    double seconds = -1;
    EXPECT_TRUE(parse_max_seconds(c.text, &seconds)) << '"' << c.text << '"';
    EXPECT_EQ(seconds, c.seconds) << '"' << c.text << '"';
  }
}

TEST(MaxSecondsArgument, RejectsEverythingElse) {
  for (const char* text : {"0", "-1", "3600.5", "inf", "nan", "10s", "", " ", "5 ", "-0", "1e-400", "1e400"}) {
    double seconds = -1;
    EXPECT_FALSE(parse_max_seconds(text, &seconds)) << '"' << text << '"';
    // Starting at -1 shows that a rejected text writes nothing to the output.
    EXPECT_EQ(seconds, -1) << '"' << text << '"';
  }
}

TEST(ParentPidArgument, AcceptsBase10FromTwo) {
  const struct {
    const char* text;
    pid_t pid;
  } accepted[] = {{"2", 2}, {" 42", 42}, {"+17", 17}, {"0100", 100}, {"2147483647", 2147483647}};
  for (const auto& c : accepted) {
    pid_t pid = -1;
    EXPECT_TRUE(parse_parent_pid(c.text, &pid)) << '"' << c.text << '"';
    EXPECT_EQ(pid, c.pid) << '"' << c.text << '"';
  }
}

TEST(ParentPidArgument, RejectsEverythingElse) {
  // "2147483648" is one past the largest accepted pid, and "0x10" fails because only base 10 is
  // read.
  for (const char* text : {"1", "0", "-5", "12abc", "", "0x10", "2.0", "2147483648", "99999999999999999999"}) {
    pid_t pid = -1;
    EXPECT_FALSE(parse_parent_pid(text, &pid)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace orvo::test
