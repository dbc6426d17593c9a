#pragma once

#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace orvo::observer {

// Set by any attribute read that fails in a way a missing value does not explain (the application
// did not answer, messaging failed, ...). False at the start of a run and never reset during it;
// it makes the run's result incomplete.
extern bool accessFailed;

// The attribute's value; std::monostate when the element has none or the read failed. Exactly one
// platform read. The element is borrowed.
platform::AXAttributeValue attribute(const platform::AXUIElement& element, const std::string& name);

// The attribute as text, exactly as read, or the absolute string of a URL value; empty text when
// neither is there. An attribute that gives no text on the first read is read a second time.
std::string string(const platform::AXUIElement& element, const std::string& name);

// The element's "AXChildren" in the platform's order; empty unless the value is an array of elements.
std::vector<platform::AXUIElement> children(const platform::AXUIElement& element);

}  // namespace orvo::observer
