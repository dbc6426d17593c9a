/*
 * Simulates the posting of mouse events. createMouseEvent packs a type, position and button into a
 * SimMouseEvent. post turns that event into a JSON record with a monotonic millisecond timestamp
 * and appends the record to the current world's "postedEvents" array. Events of any other
 * MouseEvent class are ignored.
 */
#include <time.h>

#include <cmath>

#include "platform/pointer_events.h"
#include "platform/sim/world_store.h"

namespace orvo::platform {
namespace {

// Holds exactly the fields that post records. post recognizes only events of this class, so an
// event made by another backend is dropped without a trace.
class SimMouseEvent final : public MouseEvent {
 public:
  SimMouseEvent(CGEventType type, CGPoint position, CGMouseButton button)
      : type(type), position(position), button(button) {}
  const CGEventType type;
  const CGPoint position;
  const CGMouseButton button;
};

// JSON has no NaN or infinity; such coordinates are written as text.
nlohmann::json coordinate(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

std::int64_t monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole seconds are scaled to milliseconds and the nanoseconds are truncated: 5 s and
  // 250,999,999 ns give 5250.
  return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Posting appends the event to the world's "postedEvents".
class SimPointerEvents final : public PointerEvents {
 public:
  std::unique_ptr<MouseEvent> createMouseEvent(CGEventType type, CGPoint position, CGMouseButton button) override {
    return std::make_unique<SimMouseEvent>(type, position, button);
  }

  void post(const MouseEvent& event) override {
    const auto* mouse = dynamic_cast<const SimMouseEvent*>(&event);
    if (!mouse) return;
    const nlohmann::json posted = {{"type", mouse->type},
                                   {"x", coordinate(mouse->position.x)},
                                   {"y", coordinate(mouse->position.y)},
                                   {"button", mouse->button},
                                   {"atMs", monotonicMilliseconds()}};
    try {
      sim::WorldStore::current().modify([&](nlohmann::json& world) { world["postedEvents"].push_back(posted); });
    } catch (const sim::WorldError& e) {
      sim::reportWorldProblem(e);  // posting cannot fail; the event is lost like one the system drops
    }
  }
};

}  // namespace

PointerEvents& backendPointerEvents() {
  // Created on the first call through static initialization and never deleted, so the returned
  // reference stays valid for the rest of the process, including during static destruction.
  static auto* events = new SimPointerEvents;
  return *events;
}

}  // namespace orvo::platform
