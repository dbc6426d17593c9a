#pragma once

#include <nlohmann/json.hpp>

namespace orvo::platform::sim {

// The world a missing world file starts with (and `orvo-sim reset` writes): a laptop with the ORVO
// driver installed and a Google Meet meeting open in Chrome. docs/simulated-machine.md shows it whole.
nlohmann::json defaultWorld();

}  // namespace orvo::platform::sim
