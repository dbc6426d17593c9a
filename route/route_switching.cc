#include "route/route_switching.h"

#include "platform/error_record.h"
#include "route/aux/virtual_gain_normalization.h"
#include "route/device_selection.h"
#include "route/error_domains.h"
#include "route/route_activation.h"
#include "route/route_restore.h"

namespace orvo::route {

nlohmann::json activateCommand(const std::vector<std::string>& args) {
  if (args.size() > 1) throw audioError(kMalformedRequest);
  nlohmann::json savedRoute = activateRoute(args.empty() ? "" : args[0]);
  normalizeVirtualGain();
  return savedRoute;
}

void undoActivation(const nlohmann::json& savedRoute, const std::string& outputUID, const RestoreAccess& access) {
  const std::string savedInput = savedRoute.value("inputUID", "");
  const std::string savedOutput = savedRoute.value("outputUID", "");
  restoreRoute(savedInput, savedOutput, false, access);
  // "restore" leaves a physical output alone, so the switch to OUTPUT-UID is undone here.
  if (outputUID.empty() || outputUID == savedOutput || savedOutput.empty()) return;
  try {
    const AudioObjectPropertySelector output = platform::kAudioHardwarePropertyDefaultOutputDevice;
    if (access.readUID(access.readDefault(output)) != outputUID) return;
    if (const auto previous = access.findDevice(savedOutput)) access.writeDefault(output, *previous);
  } catch (const platform::ErrorRecord&) {
    // Nothing more can be done; the run is failing already.
  }
}

nlohmann::json restoreCommand(const std::vector<std::string>& args) {
  if (args.size() != 2) throw audioError(kMalformedRequest);
  return restoreRoute(args[0], args[1]);
}

nlohmann::json recoverCommand(const std::vector<std::string>& args) {
  if (!args.empty()) throw audioError(kMalformedRequest);
  // Without a saved route, only a built-in device that is the only candidate is a safe guess.
  return restoreRoute("", "", true,
                      {.findFallback = [](AudioObjectPropertySelector selector) { return builtInDevice(selector, true); }});
}

}  // namespace orvo::route
