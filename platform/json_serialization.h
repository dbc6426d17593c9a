#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvo::platform {

// Codes of the JSON writer's and reader's own failures, raised as ErrorRecord in kCocoaErrorDomain.
inline constexpr int kJSONWriteInvalidError = 3852;  // a value JSON cannot hold (NaN, infinity, bad UTF-8)
inline constexpr int kJSONReadCorruptError = 3840;   // text that is not the JSON expected

// Compact JSON with every object's keys sorted ascending (byte order), UTF-8 text written as is,
// a solidus written as "\/", control characters escaped. Integral floating-point values are written
// without a fraction (1.0 as 1). Raises ErrorRecord(kCocoaErrorDomain, kJSONWriteInvalidError) for a
// non-finite number or a string that is not valid UTF-8. No line feed is appended.
std::string serializeJSON(const nlohmann::json& value);

// The JSON number for a 32-bit float: the shortest decimal that reads back as the same float, so
// 0.8f is written as 0.8 rather than 0.800000011920929.
nlohmann::json floatNumber(float value);

}  // namespace orvo::platform
