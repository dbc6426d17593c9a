#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <string>
#include <type_traits>

namespace orvo::platform {

struct CFReleaser {
  void operator()(CFTypeRef reference) const noexcept { CFRelease(reference); }
};

// Owns one Core Foundation reference (from a Create or Copy call) and releases it when it goes.
template <class Reference>
using CFOwned = std::unique_ptr<std::remove_pointer_t<Reference>, CFReleaser>;

// The string's text in UTF-8; a lone surrogate in it becomes U+FFFD (see utf8FromUtf16).
std::string utf8String(CFStringRef string);

// A new string holding text (UTF-8); null when text is not valid UTF-8.
CFOwned<CFStringRef> makeCFString(const std::string& text);

}  // namespace orvo::platform
