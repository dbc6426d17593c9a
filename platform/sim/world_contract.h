#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvo::platform::sim {

// What makes world break the world format, naming the place ("devices[1].controls[0].scope: ..."),
// or nothing when it keeps it. Keys the format does not know are allowed.
std::optional<std::string> contractProblem(const nlohmann::json& world);

// The deepest nesting of arrays and objects in one another that a world may have. Copying, comparing
// and writing a value recurse once per level, so a reader of outside JSON checks this right after
// parsing, before it does anything else with the value.
inline constexpr int kMaxNesting = 1000;

// Whether value nests arrays and objects more than kMaxNesting levels deep. Looks no deeper than
// that, so it is safe on any parsed value.
bool nestedTooDeep(const nlohmann::json& value);

}  // namespace orvo::platform::sim
