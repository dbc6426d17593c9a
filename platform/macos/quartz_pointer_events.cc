#include <CoreGraphics/CoreGraphics.h>

#include <memory>
#include <utility>

#include "platform/macos/core_foundation.h"
#include "platform/pointer_events.h"

// Our event types carry Quartz's names inside orvo::platform; Quartz's own are the global ones (::).
namespace orvo::platform {
namespace {

// Our event constants are Quartz's own values.
static_assert(kCGEventLeftMouseDown == ::kCGEventLeftMouseDown);
static_assert(kCGEventLeftMouseUp == ::kCGEventLeftMouseUp);
static_assert(kCGEventMouseMoved == ::kCGEventMouseMoved);
static_assert(kCGMouseButtonLeft == ::kCGMouseButtonLeft);

class QuartzMouseEvent final : public MouseEvent {
 public:
  explicit QuartzMouseEvent(CFOwned<CGEventRef> event) : event_(std::move(event)) {}
  CGEventRef get() const { return event_.get(); }

 private:
  CFOwned<CGEventRef> event_;
};

class QuartzPointerEvents final : public PointerEvents {
 public:
  std::unique_ptr<MouseEvent> createMouseEvent(CGEventType type, CGPoint position, CGMouseButton button) override {
    CFOwned<CGEventRef> event(::CGEventCreateMouseEvent(nullptr, static_cast<::CGEventType>(type),
                                                        ::CGPointMake(position.x, position.y),
                                                        static_cast<::CGMouseButton>(button)));
    if (!event) return nullptr;
    return std::make_unique<QuartzMouseEvent>(std::move(event));
  }

  void post(const MouseEvent& event) override {
    if (const auto* quartzEvent = dynamic_cast<const QuartzMouseEvent*>(&event)) {
      ::CGEventPost(::kCGHIDEventTap, quartzEvent->get());
    }
  }
};

}  // namespace

PointerEvents& backendPointerEvents() {
  static QuartzPointerEvents events;
  return events;
}

}  // namespace orvo::platform
