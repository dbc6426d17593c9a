#pragma once

#include <nlohmann/json.hpp>

// Bringing the virtual speaker to unity gain.
namespace orvo::route {

// Raises the virtual speaker's volume to 1.0 and clears its mute, on the input and then the output
// scope, and returns {"normalized": [...]} with "speaker:volume" or "speaker:mute" for each write
// that was made, in order. Leaves a speaker that carries the volume-forwarding property alone, since
// its controls then mirror a physical device. Never raises: an unreadable device list, a missing
// speaker or a failing read or write only means fewer labels.
nlohmann::json normalizeVirtualGain();

}  // namespace orvo::route
