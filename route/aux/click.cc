#include "route/aux/click.h"

#include <unistd.h>

#include "platform/pointer_events.h"

namespace orvo::route {
namespace {

void postMouseEvent(platform::CGEventType type, double x, double y) {
  auto& events = platform::pointerEvents();
  if (const auto event = events.createMouseEvent(type, {x, y}, platform::kCGMouseButtonLeft)) events.post(*event);
}

}  // namespace

void click(double x, double y) {
  postMouseEvent(platform::kCGEventMouseMoved, x, y);
  // Paced like a hand: the target sees the pointer arrive before the button goes down.
  usleep(80000);
  postMouseEvent(platform::kCGEventLeftMouseDown, x, y);
  usleep(60000);
  postMouseEvent(platform::kCGEventLeftMouseUp, x, y);
}

}  // namespace orvo::route
