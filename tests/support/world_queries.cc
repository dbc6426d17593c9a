/*
 * Collects, in the world's order, the values of every output-scope volume control of any element
 * on devices with that UID; an empty array when none match.
 */
#include "tests/support/world_queries.h"

namespace orvo::test {

nlohmann::json outputVolumes(const nlohmann::json& world, const std::string& uid) {
  nlohmann::json volumes = nlohmann::json::array();
  for (const auto& device : world["devices"]) {
    if (device["uid"] != uid) continue;
    for (const auto& control : device["controls"]) {
      if (control["selector"] == "volm" && control["scope"] == "outp") volumes.push_back(control["value"]);
    }
  }
  return volumes;
}

}  // namespace orvo::test
