#pragma once

#include <nlohmann/json.hpp>

namespace orvo::route {

// Writes value as one JSON report line on standard output: compact, keys sorted, followed by "\n".
// Raises the JSON writer's error record, having written nothing, when value cannot be serialised.
void output(const nlohmann::json& value);

}  // namespace orvo::route
