#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo::route {

// Serves the route commands: "status" and the switching commands. Any other word raises
// ("ORVOAudio", 400). Words are compared whole and case-sensitive.
nlohmann::json routeCommand(const std::string& word, const std::vector<std::string>& args);

// What is installed and routed now: "installed", "inputUID", "outputUID" and "devices".
nlohmann::json statusReport();

// One {"uid","name"} object per audio device, in the order of the device list; "" for a value that
// cannot be read. Raises the device list's failure.
nlohmann::json deviceReport();

}  // namespace orvo::route
