#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "route/error_domains.h"

namespace orvo::route {

using RequestWords = std::vector<std::string>;

// Reply codes for failures that carry no error record of their own.
inline constexpr std::int64_t kRequestTooLong = 413;  // a line longer than the reader's limit
inline constexpr std::int64_t kRequestFailed = kUnexpectedFailure;  // anything else, such as running out of memory

// A request is a JSON array whose items are all strings. Anything else, including a line holding a
// NUL byte, raises ErrorRecord(NSCocoaErrorDomain, 3840).
RequestWords decodeRequest(const std::string& line);

// The one reply line (without its line feed) for a request line: {"result":...} with what handle
// returns, or {"error":CODE} with the code of the error record that decoding, handling or writing
// the result raised, or kRequestFailed for any other failure. Never fails on account of the request.
std::string replyTo(const std::string& line, const std::function<nlohmann::json(const RequestWords&)>& handle);

}  // namespace orvo::route
