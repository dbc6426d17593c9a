/*
 * Tests click() through FakePointerEvents, which setPointerEvents installs for each test. The fake
 * builds events that carry their type, point and button, and post() stamps each event with a
 * steady-clock time so pauses can be measured. post() casts back to the fake's Event type, so it
 * expects only events this fake created. Setting refusedType makes creation of that one type
 * return nullptr.
 */
#include "route/aux/click.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pointer_events.h"

namespace orvo::route {
namespace {

using namespace orvo::platform;
using Clock = std::chrono::steady_clock;

// Records each posted event with its time; can refuse to create events of one type.
class FakePointerEvents : public PointerEvents {
 public:
  struct Event : MouseEvent {
    CGEventType type;
    CGPoint position;
    CGMouseButton button;
    Event(CGEventType t, CGPoint p, CGMouseButton b) : type(t), position(p), button(b) {}
  };
  struct Posted {
    CGEventType type;
    CGPoint position;
    CGMouseButton button;
    Clock::time_point at;
  };

  std::unique_ptr<MouseEvent> createMouseEvent(CGEventType type, CGPoint position, CGMouseButton button) override {
    if (refusedType && *refusedType == type) return nullptr;
    return std::make_unique<Event>(type, position, button);
  }
  void post(const MouseEvent& event) override {
    const auto& e = static_cast<const Event&>(event);
    posted.push_back({e.type, e.position, e.button, Clock::now()});
  }

  std::optional<CGEventType> refusedType;
  std::vector<Posted> posted;
};

class ClickTest : public ::testing::Test {
 protected:
  void SetUp() override { setPointerEvents(&events); }
  void TearDown() override { setPointerEvents(nullptr); }

  FakePointerEvents events;
};

// With the press refused, only the move and the release are posted, both at (-20, 1000) with the
// left button. Their gap is still at least 140 ms, the 80 ms and 60 ms pauses together, so a
// skipped event does not skip its wait.
TEST_F(ClickTest, EventThatCannotBeCreatedIsSkippedButThePausesStay) {
  events.refusedType = kCGEventLeftMouseDown;
  click(-20, 1000);

  ASSERT_EQ(events.posted.size(), 2u);
  EXPECT_EQ(events.posted[0].type, kCGEventMouseMoved);
  EXPECT_EQ(events.posted[1].type, kCGEventLeftMouseUp);
  for (const auto& e : events.posted) {
    EXPECT_EQ(e.position.x, -20);
    EXPECT_EQ(e.position.y, 1000);
    EXPECT_EQ(e.button, kCGMouseButtonLeft);
  }
  EXPECT_GE(events.posted[1].at - events.posted[0].at, std::chrono::milliseconds(140));
}

}  // namespace
}  // namespace orvo::route
