#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvo::host {

// The code of the route tool's failure line, "Audio routing failed: CODE" and a line feed, when
// text is exactly that line; nothing otherwise.
std::optional<std::int64_t> routeFailureCode(std::string_view text);

}  // namespace orvo::host
