#pragma once

#include <cstdio>

#include <nlohmann/json.hpp>

namespace orvo::observer {

inline constexpr const char* browserBundleIdentifier = "com.google.Chrome";

// One observation: the trust check, the browser lookup and the scan, turned into the result object
// ("trusted", "reason", and when trusted "complete" and "meetings").
nlohmann::json observe();

// Writes the result as one line of compact JSON with sorted keys. A result that cannot be written as
// JSON writes nothing.
void emit(const nlohmann::json& result, std::FILE* output = stdout);

}  // namespace orvo::observer
