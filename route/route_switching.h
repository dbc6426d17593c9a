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
// cannot reach the host, who alone could restore it. Each default that the activation wrote goes back
// to the saved device while it is still the activation's device, or still the saved one because the
// activation's write has not landed yet (writes to one default land in the order they were made, so
// the route ends as it was once all have landed); a device chosen by someone else meanwhile stands.
// Never raises.
void undoActivation(const nlohmann::json& savedRoute, const std::string& outputUID, const RestoreAccess& access = {});

// "restore" INPUT-UID OUTPUT-UID: restoreRoute of the saved route with the first built-in device as
// fallback. Never fails once the count is right.
nlohmann::json restoreCommand(const std::vector<std::string>& args);

// "recover" without arguments: restoreRoute with no saved route, falling back only to a built-in
// device that is the only one of its direction. Never fails once the count is right.
nlohmann::json recoverCommand(const std::vector<std::string>& args);

}  // namespace orvo::route
