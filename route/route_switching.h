#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "route/route_restore.h"

// The route commands that switch the default devices. Each takes the argument words after its
// command word and checks their count before anything is read, raising ("ORVOAudio", 400) for a
// wrong count.
namespace orvo::route {

// "activate" [OUTPUT-UID]: activateRoute, then normalizeVirtualGain (whose result is not reported).
// Returns the saved route; activation failures raise unchanged and skip the normalisation.
nlohmann::json activateCommand(const std::vector<std::string>& args);

// Puts back the route that "activate" OUTPUT-UID replaced with savedRoute, for when its report
// cannot reach the host, who alone could restore it. The input goes back as "restore" does it; the
// output, when the activation switched it, goes back to the saved output device while OUTPUT-UID is
// still the default (another choice made meanwhile stands). Never raises.
void undoActivation(const nlohmann::json& savedRoute, const std::string& outputUID, const RestoreAccess& access = {});

// "restore" INPUT-UID OUTPUT-UID: restoreRoute of the saved route with the first built-in device as
// fallback. Never fails once the count is right.
nlohmann::json restoreCommand(const std::vector<std::string>& args);

// "recover" without arguments: restoreRoute with no saved route, falling back only to a built-in
// device that is the only one of its direction. Never fails once the count is right.
nlohmann::json recoverCommand(const std::vector<std::string>& args);

}  // namespace orvo::route
