#include "platform/macos/core_foundation.h"

#include <cstring>

namespace orvo::platform {

std::string utf8String(CFStringRef string) {
  const CFIndex capacity = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
  if (capacity <= 0) return {};
  std::string text(static_cast<std::size_t>(capacity), '\0');
  if (!CFStringGetCString(string, text.data(), capacity, kCFStringEncodingUTF8)) return {};
  text.resize(std::strlen(text.c_str()));
  return text;
}

CFOwned<CFStringRef> makeCFString(const std::string& text) {
  return CFOwned<CFStringRef>(CFStringCreateWithBytes(kCFAllocatorDefault,
                                                      reinterpret_cast<const UInt8*>(text.data()),
                                                      static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8,
                                                      false));
}

}  // namespace orvo::platform
