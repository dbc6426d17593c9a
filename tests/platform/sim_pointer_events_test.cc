/*
 * Checks that pointer events made and posted through the simulated backend are appended in order
 * to the world file's postedEvents, each with its type, coordinates, button and a millisecond
 * timestamp.
 */
#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/pointer_events.h"
#include "platform/sim/default_world.h"
#include "tests/support/temp_dir.h"

namespace orvo::platform {
namespace {

using nlohmann::json;

TEST(SimPointerEventsTest, PostedEventsAreAppendedToTheWorld) {
  const test::TestWorld world(sim::defaultWorld());
  // Points the simulator at this test's world file, which is where the posted events are read back
  // from.
  setenv("ORVO_SIM_WORLD", world.path().c_str(), 1);
  PointerEvents& events = backendPointerEvents();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    CGEventType type;
    CGPoint point;
    // Expected JSON for each coordinate: finite values stay numbers, while NaN and the infinities
    // are expected as the strings "nan", "inf" and "-inf", since JSON has no number for them.
    json x, y;
  } cases[] = {
      {kCGEventMouseMoved, {100, 200}, 100, 200},
      {kCGEventLeftMouseDown, {-20, 1000.5}, -20, 1000.5},
      {kCGEventLeftMouseUp, {std::nan(""), inf}, "nan", "inf"},
      {kCGEventMouseMoved, {-inf, 0}, "-inf", 0},
  };
  for (const auto& c : cases) {
    const auto event = events.createMouseEvent(c.type, c.point, kCGMouseButtonLeft);
    ASSERT_NE(event, nullptr);
    events.post(*event);
  }
  const json posted = world.read()["postedEvents"];
  ASSERT_EQ(posted.size(), std::size(cases));
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < posted.size(); ++i) {
    EXPECT_EQ(posted[i]["type"], cases[i].type);
    EXPECT_EQ(posted[i]["x"], cases[i].x);
    EXPECT_EQ(posted[i]["y"], cases[i].y);
    EXPECT_EQ(posted[i]["button"], 0);
    // Timestamps may repeat when posts share a millisecond but must never go backwards; previous
    // starts at 0, so the first only has to be non-negative.
    EXPECT_GE(posted[i]["atMs"].get<std::int64_t>(), previous);
    previous = posted[i]["atMs"];
  }
}

}  // namespace
}  // namespace orvo::platform
