#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvo::test {

// The output-scope volume controls of the device with that UID in a world, one value per element.
nlohmann::json outputVolumes(const nlohmann::json& world, const std::string& uid);

}  // namespace orvo::test
