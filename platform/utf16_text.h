#pragma once

#include <string>
#include <string_view>

namespace orvo::platform {

// The UTF-8 text of a string of UTF-16 code units, as a platform string (a Core Foundation string)
// holds them. A surrogate that is not half of a high-low pair stands for no character: it becomes
// U+FFFD, and only that unit is replaced. A NUL unit is kept.
std::string utf8FromUtf16(std::u16string_view units);

}  // namespace orvo::platform
