#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace orvo::platform {

using AXError = std::int32_t;
inline constexpr AXError kAXErrorSuccess = 0;
inline constexpr AXError kAXErrorCannotComplete = -25204;
inline constexpr AXError kAXErrorAttributeUnsupported = -25205;
inline constexpr AXError kAXErrorNotImplemented = -25208;
inline constexpr AXError kAXErrorNoValue = -25212;

// An accessibility element of another application. The handle owns its reference: the element is
// released when the last handle goes.
class AccessibilityElement {
 public:
  virtual ~AccessibilityElement() = default;
};
using AXUIElement = std::shared_ptr<const AccessibilityElement>;

struct AXURLValue {
  std::string absoluteString;
};
// A value of a kind the observer does not use (attributed text, point, range, an array that holds
// anything but elements, ...).
struct AXOtherValue {};

// The value copied out of an attribute read. std::monostate: the read succeeded with no value.
// Text is UTF-8, as the platform gave it.
using AXAttributeValue =
    std::variant<std::monostate, std::string, AXURLValue, bool, double, std::vector<AXUIElement>, AXOtherValue>;

struct RunningApplication {
  std::int32_t processIdentifier = 0;
};

// The accessibility interface and the running-application list. Calls are synchronous and may be
// made from any thread. An attribute read waits for the target application's answer, at most the
// messaging timeout that governs the element read: the one set on that very element object, else the
// process-wide one. A timeout set on one element does not reach the elements read out of it, not even
// ones equal to it; only the process-wide timeout bounds every read.
class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Never prompts the user.
  virtual bool isProcessTrusted() = 0;

  // The running applications with that bundle identifier, in the platform's order; possibly none.
  // Applications without a process (process identifier -1) are left out.
  virtual std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) = 0;

  virtual AXUIElement createApplication(std::int32_t processIdentifier) = 0;

  // Reads of this element object wait at most about this many seconds; one that runs out fails with
  // kAXErrorCannotComplete. 0 goes back to the process-wide timeout.
  virtual AXError setMessagingTimeout(const AXUIElement& element, float timeoutSeconds) = 0;

  // The process-wide messaging timeout (the platform's default is long, about 6 s), which bounds
  // every read of an element that has no timeout of its own. 0 restores the default.
  virtual AXError setSystemWideMessagingTimeout(float timeoutSeconds) = 0;

  // On kAXErrorSuccess *outValue holds the value (possibly none); otherwise it is std::monostate.
  virtual AXError copyAttributeValue(const AXUIElement& element, const std::string& attribute,
                                     AXAttributeValue* outValue) = 0;
};

// The process's accessibility interface: the one installed with setAccessibility, else the backend's.
Accessibility& accessibility();
void setAccessibility(Accessibility* accessibility);
Accessibility& backendAccessibility();

}  // namespace orvo::platform
