#include "platform/macos/core_foundation.h"

namespace orvo::platform {

// Converted by length, not as a C string: a NUL inside the string is kept with what follows it.
std::string utf8String(CFStringRef string) {
  const CFRange whole = CFRangeMake(0, CFStringGetLength(string));
  CFIndex size = 0;
  // With no loss byte a character that has no UTF-8 form (a lone surrogate) ends the conversion early.
  if (CFStringGetBytes(string, whole, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size) != whole.length) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  CFIndex written = 0;
  const CFIndex converted = CFStringGetBytes(string, whole, kCFStringEncodingUTF8, 0, false,
                                             reinterpret_cast<UInt8*>(text.data()), size, &written);
  if (converted != whole.length) return {};
  text.resize(static_cast<std::size_t>(written));
  return text;
}

CFOwned<CFStringRef> makeCFString(const std::string& text) {
  return CFOwned<CFStringRef>(CFStringCreateWithBytes(kCFAllocatorDefault,
                                                      reinterpret_cast<const UInt8*>(text.data()),
                                                      static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8,
                                                      false));
}

}  // namespace orvo::platform
