#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The route commands that switch the default devices. Each takes the argument words after its
// command word and checks their count before anything is read, raising ("ORVOAudio", 400) for a
// wrong count.
namespace orvo::route {

// "activate" [OUTPUT-UID]: activateRoute, then normalizeVirtualGain (whose result is not reported).
// Returns the saved route; activation failures raise unchanged and skip the normalisation.
nlohmann::json activateCommand(const std::vector<std::string>& args);

// "restore" INPUT-UID OUTPUT-UID: restoreRoute of the saved route with the first built-in device as
// fallback. Never fails once the count is right.
nlohmann::json restoreCommand(const std::vector<std::string>& args);

// "recover" without arguments: restoreRoute with no saved route, falling back only to a built-in
// device that is the only one of its direction. Never fails once the count is right.
nlohmann::json recoverCommand(const std::vector<std::string>& args);

}  // namespace orvo::route
