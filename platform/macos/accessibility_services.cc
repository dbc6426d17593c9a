#include <ApplicationServices/ApplicationServices.h>

#include <memory>
#include <utility>

#include "platform/accessibility.h"
#include "platform/macos/core_foundation.h"
#include "platform/macos/running_applications.h"

// Our accessibility types carry the platform's names inside orvo::platform; the platform's own are
// the global ones (::).
namespace orvo::platform {
namespace {

// Our result codes are the platform's own values.
static_assert(kAXErrorSuccess == ::kAXErrorSuccess);
static_assert(kAXErrorCannotComplete == ::kAXErrorCannotComplete);
static_assert(kAXErrorAttributeUnsupported == ::kAXErrorAttributeUnsupported);
static_assert(kAXErrorNotImplemented == ::kAXErrorNotImplemented);
static_assert(kAXErrorNoValue == ::kAXErrorNoValue);

// Holds one reference to an accessibility element; the element is released with the last handle.
class AXElementHandle final : public AccessibilityElement {
 public:
  explicit AXElementHandle(CFOwned<AXUIElementRef> element) : element_(std::move(element)) {}
  AXUIElementRef get() const { return element_.get(); }

 private:
  CFOwned<AXUIElementRef> element_;
};

AXUIElement wrap(CFOwned<AXUIElementRef> element) {
  if (!element) return nullptr;
  return std::make_shared<AXElementHandle>(std::move(element));
}

AXUIElementRef native(const AXUIElement& element) {
  const auto* handle = dynamic_cast<const AXElementHandle*>(element.get());
  return handle ? handle->get() : nullptr;
}

// An array becomes a list of elements only when every item is an element.
AXAttributeValue arrayValue(CFArrayRef array) {
  const CFIndex count = CFArrayGetCount(array);
  std::vector<AXUIElement> elements;
  elements.reserve(static_cast<std::size_t>(count));
  for (CFIndex i = 0; i < count; ++i) {
    const CFTypeRef item = CFArrayGetValueAtIndex(array, i);
    if (item == nullptr || CFGetTypeID(item) != AXUIElementGetTypeID()) return AXOtherValue{};
    elements.push_back(wrap(CFOwned<AXUIElementRef>(static_cast<AXUIElementRef>(CFRetain(item)))));
  }
  return elements;
}

AXAttributeValue attributeValue(CFTypeRef value) {
  const CFTypeID type = CFGetTypeID(value);
  if (type == CFStringGetTypeID()) return utf8String(static_cast<CFStringRef>(value));
  if (type == CFURLGetTypeID()) {
    const auto url = static_cast<CFURLRef>(value);
    const CFOwned<CFURLRef> absolute(CFURLCopyAbsoluteURL(url));
    return AXURLValue{utf8String(CFURLGetString(absolute ? absolute.get() : url))};
  }
  if (type == CFBooleanGetTypeID()) {
    return AXAttributeValue(std::in_place_type<bool>, CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0);
  }
  if (type == CFNumberGetTypeID()) {
    double number = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &number);
    return AXAttributeValue(std::in_place_type<double>, number);
  }
  if (type == CFArrayGetTypeID()) return arrayValue(static_cast<CFArrayRef>(value));
  return AXOtherValue{};
}

class AccessibilityServices final : public Accessibility {
 public:
  bool isProcessTrusted() override { return ::AXIsProcessTrusted() != 0; }

  std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) override {
    return runningApplicationsWithBundleIdentifier(bundleIdentifier);
  }

  AXUIElement createApplication(std::int32_t processIdentifier) override {
    return wrap(CFOwned<AXUIElementRef>(::AXUIElementCreateApplication(processIdentifier)));
  }

  AXError setMessagingTimeout(const AXUIElement& target, float timeoutSeconds) override {
    const AXUIElementRef element = native(target);
    if (element == nullptr) return ::kAXErrorIllegalArgument;
    return ::AXUIElementSetMessagingTimeout(element, timeoutSeconds);
  }

  AXError setSystemWideMessagingTimeout(float timeoutSeconds) override {
    // A timeout set on the system-wide element is the process-wide one.
    const CFOwned<AXUIElementRef> systemWide(::AXUIElementCreateSystemWide());
    if (!systemWide) return ::kAXErrorFailure;
    return ::AXUIElementSetMessagingTimeout(systemWide.get(), timeoutSeconds);
  }

  AXError copyAttributeValue(const AXUIElement& element, const std::string& attribute,
                             AXAttributeValue* outValue) override {
    if (outValue == nullptr) return ::kAXErrorIllegalArgument;
    // element may be one of an array that *outValue holds from an earlier read: keep it alive.
    const AXUIElement keep = element;
    *outValue = std::monostate{};
    const AXUIElementRef target = native(keep);
    const CFOwned<CFStringRef> name = makeCFString(attribute);
    if (target == nullptr || !name) return ::kAXErrorIllegalArgument;
    CFTypeRef copied = nullptr;
    const ::AXError error = ::AXUIElementCopyAttributeValue(target, name.get(), &copied);
    // The copied value is ours on every result code, and is released once converted.
    const CFOwned<CFTypeRef> value(copied);
    if (error == ::kAXErrorSuccess && value) *outValue = attributeValue(value.get());
    return error;
  }
};

}  // namespace

Accessibility& backendAccessibility() {
  static AccessibilityServices services;
  return services;
}

}  // namespace orvo::platform
