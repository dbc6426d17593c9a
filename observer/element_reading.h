#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace orvo::observer {

// Set by any attribute read that fails in a way a missing value does not explain (the application
// did not answer, messaging failed, ...). False at the start of a run and never reset during it;
// it makes the run's result incomplete.
extern bool accessFailed;

// The instant after which no platform read starts. A read it stops is not made and gives what a
// missing attribute gives; `stopped` then tells the caller that something went unread. A read
// already in flight when the instant passes runs to its end.
struct ReadDeadline {
  std::chrono::steady_clock::time_point at;
  bool stopped = false;

  // Whether a read may start now; records the refusal when it may not.
  bool allowsRead();
};

// The attribute's value; std::monostate when the element has none, the read failed, or the
// deadline stopped it. At most one platform read. The element is borrowed.
platform::AXAttributeValue attribute(const platform::AXUIElement& element, const std::string& name,
                                     ReadDeadline* deadline = nullptr);

// The attribute as text, exactly as read, or the absolute string of a URL value; empty text when
// neither is there. An attribute that gives no text on the first read is read a second time.
std::string string(const platform::AXUIElement& element, const std::string& name, ReadDeadline* deadline = nullptr);

// The element's "AXChildren" in the platform's order; empty unless the value is an array of elements.
std::vector<platform::AXUIElement> children(const platform::AXUIElement& element, ReadDeadline* deadline = nullptr);

}  // namespace orvo::observer
