#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvo::platform::sim {

// What makes world break the world format, naming the place ("devices[1].controls[0].scope: ..."),
// or nothing when it keeps it. Keys the format does not know are allowed.
std::optional<std::string> contractProblem(const nlohmann::json& world);

}  // namespace orvo::platform::sim
