/*
 * Runs "orvo-audio-route click x y" in a TestWorld built from desktop(), then reads back the
 * pointer events the world recorded under postedEvents. A successful click must print
 * {"clicked":true}, write nothing to stderr, exit 0 and leave exactly one move, press and release
 * at the parsed point, with pauses between them. Coordinates that are not exactly one number, or
 * an argument count other than two, must exit 1 with error 400 and post nothing.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

// Event type numbers as they appear in the "type" field of the recorded events, for a move, a left
// press and a left release.
constexpr int kMouseMoved = 5;
constexpr int kLeftMouseDown = 1;
constexpr int kLeftMouseUp = 2;

// No devices or processes and an empty postedEvents list, so every event found afterwards was
// posted by the command under test.
nlohmann::json desktop() {
  return {
      {"osVersion", "14.5.0"},
      {"defaultInput", 0},
      {"defaultOutput", 0},
      {"devices", nlohmann::json::array()},
      {"processes", nlohmann::json::array()},
      {"faults", nlohmann::json::array()},
      {"accessibility", {{"trusted", true}, {"applications", nlohmann::json::array()}}},
      {"postedEvents", nlohmann::json::array()},
  };
}

// A world with no postedEvents key reads as an empty array.
nlohmann::json postedEvents(const TestWorld& world) { return world.read().value("postedEvents", nlohmann::json::array()); }

ProcessResult clickWith(const TestWorld& world, const std::vector<std::string>& coordinates) {
  std::vector<std::string> args{"click"};
  args.insert(args.end(), coordinates.begin(), coordinates.end());
  return runProcess(binaryPath("orvo-audio-route"), args, world.environment());
}

// A move, a press and a release of the left button at the point, paced 80 ms and 60 ms apart.
void expectOneClickAt(const nlohmann::json& events, double x, double y) {
  // ASSERT returns from this helper when the count is wrong, so events[i] below is never indexed
  // past the end.
  ASSERT_EQ(events.size(), 3u) << events.dump();
  const int types[] = {kMouseMoved, kLeftMouseDown, kLeftMouseUp};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["type"], types[i]) << i;
    EXPECT_EQ(events[i]["x"], x) << i;
    EXPECT_EQ(events[i]["y"], y) << i;
    EXPECT_EQ(events[i]["button"], 0) << i;
  }
  // The gaps come from the world's atMs timestamps: at least 80 ms from move to press and 60 ms
  // from press to release.
  EXPECT_GE(events[1]["atMs"].get<double>() - events[0]["atMs"].get<double>(), 80);
  EXPECT_GE(events[2]["atMs"].get<double>() - events[1]["atMs"].get<double>(), 60);
}

TEST(ClickCommandTest, PostsMovePressAndReleaseAtThePoint) {
  const TestWorld world(desktop());
  const auto result = clickWith(world, {"100", "200"});
  EXPECT_EQ(result.standardOutput, "{\"clicked\":true}\n");
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 0);
  expectOneClickAt(postedEvents(world), 100, 200);
}

TEST(ClickCommandTest, AcceptedCoordinateTextsGiveTheParsedPoint) {
  struct Case {
    std::string x, y;
    double expectedX, expectedY;
  };
  // Each text goes through the full C number syntax: "1e2" is 100 and hex "0x1p4" is 1 × 2^4 = 16.
  const Case cases[] = {
      {"100", "7", 100, 7}, {"-5.5", "1e2", -5.5, 100}, {"1e2", "-5.5", 100, -5.5},
      {"0x1p4", "100", 16, 100}, {"-20", "1e3", -20, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x + " " + c.y);
    const TestWorld world(desktop());
    const auto result = clickWith(world, {c.x, c.y});
    EXPECT_EQ(result.standardOutput, "{\"clicked\":true}\n");
    EXPECT_EQ(result.exitStatus, 0);
    expectOneClickAt(postedEvents(world), c.expectedX, c.expectedY);
  }
}

// The click needs only the event services: Core Audio refusing this process a notification thread,
// which every audio command of the tool fails on, does not touch it.
TEST(ClickCommandTest, ClicksWhereCoreAudioRefusesANotificationThread) {
  nlohmann::json machine = desktop();
  // The fault makes a write to object 1 at that selector and global scope answer -50.
  machine["faults"] = nlohmann::json::array(
      {{{"object", 1}, {"selector", "rnlp"}, {"scope", "glob"}, {"operation", "write"}, {"status", -50}}});
  const TestWorld world(machine);
  const auto clicked = clickWith(world, {"100", "200"});
  EXPECT_EQ(clicked.standardOutput, "{\"clicked\":true}\n");
  EXPECT_EQ(clicked.standardError, "");
  EXPECT_EQ(clicked.exitStatus, 0);
  expectOneClickAt(postedEvents(world), 100, 200);

  // The same world, with the fault still in place, makes an audio command fail with that -50 and
  // exit 1.
  const auto status = runProcess(binaryPath("orvo-audio-route"), {"status"}, world.environment());
  EXPECT_EQ(status.standardOutput, "");
  EXPECT_EQ(status.standardError, "Audio routing failed: -50\n");
  EXPECT_EQ(status.exitStatus, 1);
}

TEST(ClickCommandTest, RefusedArgumentsPostNothing) {
  // Surrounding spaces, an empty text or a unit suffix in either coordinate, and zero, one or
  // three arguments are all refused with 400.
  const std::vector<std::vector<std::string>> cases = {
      {"abc", "200"}, {" 100", "200"}, {"100 ", "200"}, {"", "200"}, {"10px", "200"},
      {"100", "abc"}, {"100", " 200"}, {"100", "200 "}, {"100", ""}, {"100", "10px"},
      {}, {"100"}, {"100", "200", "300"},
  };
  for (const auto& coordinates : cases) {
    SCOPED_TRACE(::testing::PrintToString(coordinates));
    const TestWorld world(desktop());
    const auto result = clickWith(world, coordinates);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "Audio routing failed: 400\n");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(postedEvents(world), nlohmann::json::array());
  }
}

}  // namespace
}  // namespace orvo::test
