#pragma once

#include <cstdint>
#include <memory>

namespace orvo::platform {

using CGEventType = std::uint32_t;
inline constexpr CGEventType kCGEventLeftMouseDown = 1;
inline constexpr CGEventType kCGEventLeftMouseUp = 2;
inline constexpr CGEventType kCGEventMouseMoved = 5;

using CGMouseButton = std::uint32_t;
inline constexpr CGMouseButton kCGMouseButtonLeft = 0;

struct CGPoint {
  double x = 0;
  double y = 0;
};

// A created event; released when the handle goes.
class MouseEvent {
 public:
  virtual ~MouseEvent() = default;
};

// Quartz event services: synthetic mouse events posted to the system-wide input stream.
class PointerEvents {
 public:
  virtual ~PointerEvents() = default;

  // A mouse event of that type at the point (global display coordinates), without an event source;
  // nullptr when it cannot be created.
  virtual std::unique_ptr<MouseEvent> createMouseEvent(CGEventType type, CGPoint position, CGMouseButton button) = 0;

  // Posts the event to the HID event tap.
  virtual void post(const MouseEvent& event) = 0;
};

PointerEvents& pointerEvents();
void setPointerEvents(PointerEvents* events);
PointerEvents& backendPointerEvents();

}  // namespace orvo::platform
