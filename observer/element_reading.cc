/*
 * Wraps single accessibility reads for the scan so callers never see error codes. attribute turns
 * any failure into no value and raises accessFailed when the failure is not a missing value;
 * string and children build on it to give text and child lists.
 */
#include "observer/element_reading.h"

#include <algorithm>

namespace orvo::observer {

bool accessFailed = false;

namespace {

// These codes only say that the element has no such value.
bool isTolerated(platform::AXError error) {
  return error == platform::kAXErrorNoValue || error == platform::kAXErrorNotImplemented ||
         error == platform::kAXErrorAttributeUnsupported;
}

}  // namespace

platform::AXAttributeValue attribute(const platform::AXUIElement& element, const std::string& name) {
  platform::AXAttributeValue value;
  const platform::AXError error = platform::accessibility().copyAttributeValue(element, name, &value);
  if (error == platform::kAXErrorSuccess) return value;
  // A tolerated error leaves the flag alone, so an element that merely lacks an attribute never
  // makes the run incomplete.
  if (!isTolerated(error)) accessFailed = true;
  return {};
}

std::string string(const platform::AXUIElement& element, const std::string& name) {
  platform::AXAttributeValue first = attribute(element, name);
  if (auto* text = std::get_if<std::string>(&first)) return std::move(*text);
  // A URL attribute gives no text; the second read is where its address is taken from.
  platform::AXAttributeValue second = attribute(element, name);
  if (auto* url = std::get_if<platform::AXURLValue>(&second)) return std::move(url->absoluteString);
  return {};
}

std::vector<platform::AXUIElement> children(const platform::AXUIElement& element) {
  platform::AXAttributeValue value = attribute(element, "AXChildren");
  auto* elements = std::get_if<std::vector<platform::AXUIElement>>(&value);
  if (elements == nullptr) return {};
  // One null child drops the whole list, so walks never receive a null element.
  if (std::any_of(elements->begin(), elements->end(), [](const auto& child) { return child == nullptr; })) return {};
  return std::move(*elements);
}

}  // namespace orvo::observer
