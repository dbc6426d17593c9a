#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

namespace orvo::route {

// The code of a failure that is not an error record (memory exhausted, a library's own exception):
// 2^32, outside the range of every code the tool otherwise reports. A Core Audio status is a 32-bit
// value (read signed, as the tool writes it, or unsigned, as four-character codes are often given),
// errno values are small, and 400, 404 and the JSON writer's codes are taken.
inline constexpr std::int64_t kUnexpectedFailure = std::int64_t{1} << 32;

// The boundary of one run: runs command and returns the exit status, 0 when it returns. Anything it
// throws is caught here, and only here, and becomes the single line "Audio routing failed: CODE" on
// errors with exit status 1: the code of an error record, kUnexpectedFailure for anything else.
int runReportingFailure(const std::function<void()>& command, std::FILE* errors = stderr) noexcept;

}  // namespace orvo::route
