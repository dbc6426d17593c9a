#include "route/route_switching.h"

#include "platform/error_record.h"
#include "route/aux/virtual_gain_normalization.h"
#include "route/device_selection.h"
#include "route/error_domains.h"
#include "route/process_values.h"
#include "route/route_activation.h"
#include "route/route_restore.h"

namespace orvo::route {

nlohmann::json activateCommand(const std::vector<std::string>& args) {
  if (args.size() > 1) throw audioError(kMalformedRequest);
  nlohmann::json savedRoute = activateRoute(args.empty() ? "" : args[0]);
  normalizeVirtualGain();
  return savedRoute;
}

namespace {

// Makes the device with savedUID the default again, unless someone else has chosen another device
// since the activation. The default may still read as the saved device because the activation's
// write has not landed yet: the write is made all the same, and lands after it.
void putBack(AudioObjectPropertySelector selector, const std::string& savedUID, const std::string& activatedUID,
             const RestoreAccess& access) {
  if (savedUID.empty() || savedUID == activatedUID) return;
  try {
    const std::string current = access.readUID(access.readDefault(selector));
    if (current != activatedUID && current != savedUID) return;
    if (const auto saved = access.findDevice(savedUID)) access.writeDefault(selector, *saved);
  } catch (const platform::ErrorRecord&) {
    // Nothing more can be done; the run is failing already.
  }
}

}  // namespace

void undoActivation(const nlohmann::json& savedRoute, const std::string& outputUID, const RestoreAccess& access) {
  const std::string savedOutput = savedRoute.value("outputUID", "");
  putBack(platform::kAudioHardwarePropertyDefaultInputDevice, savedRoute.value("inputUID", ""), microphoneUID, access);
  // Without OUTPUT-UID, or with the saved one, the activation kept the default output.
  if (!outputUID.empty() && outputUID != savedOutput) {
    putBack(platform::kAudioHardwarePropertyDefaultOutputDevice, savedOutput, outputUID, access);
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
