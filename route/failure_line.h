#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "route/error_domains.h"

namespace orvo::route {

// The boundary of one run: runs command and returns the exit status, 0 when it returns. Anything it
// throws is caught here, and only here, and becomes the single line "Audio routing failed: CODE" on
// errors with exit status 1: the code of an error record, kUnexpectedFailure for anything else.
int runReportingFailure(const std::function<void()>& command, std::FILE* errors = stderr) noexcept;

}  // namespace orvo::route
