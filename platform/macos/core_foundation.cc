#include "platform/macos/core_foundation.h"

#include "platform/utf16_text.h"

namespace orvo::platform {

// Converted from the string's UTF-16 units by length, not as a C string: a NUL inside the string is
// kept with what follows it.
std::string utf8String(CFStringRef string) {
  std::u16string units(static_cast<std::size_t>(CFStringGetLength(string)), u'\0');
  CFStringGetCharacters(string, CFRangeMake(0, static_cast<CFIndex>(units.size())),
                        reinterpret_cast<UniChar*>(units.data()));
  return utf8FromUtf16(units);
}

CFOwned<CFStringRef> makeCFString(const std::string& text) {
  return CFOwned<CFStringRef>(CFStringCreateWithBytes(kCFAllocatorDefault,
                                                      reinterpret_cast<const UInt8*>(text.data()),
                                                      static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8,
                                                      false));
}

}  // namespace orvo::platform
