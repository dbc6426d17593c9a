#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo::host {

// The route that "activate" replaced: the host keeps it (see SavedRouteStore) and gives it back to
// "restore".
struct SavedRoute {
  std::string inputUID;
  std::string outputUID;
  friend bool operator==(const SavedRoute&, const SavedRoute&) = default;
};

// What "restore" or "recover" did, direction by direction. "Restored" means that the default is not
// on a virtual device at the end: one that was never on one counts too, and is not moved.
struct RestoreReport {
  bool restored = false;
  bool inputRestored = false;
  bool outputRestored = false;
  bool fallbackUsed = false;
  bool inputFallback = false;
  bool outputFallback = false;
  friend bool operator==(const RestoreReport&, const RestoreReport&) = default;
};

struct AudioDevice {
  std::string name;
  std::string uid;
  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

struct RouteStatus {
  bool installed = false;
  std::string inputUID;
  std::string outputUID;
  std::vector<AudioDevice> devices;
};

// The lease's volume forwarding: "volume-target" and "volume-status". When the driver cannot forward
// volume, supported is false and reason is "driver-update-required"; the other fields then stay at
// their defaults.
struct VolumeReport {
  bool supported = false;
  std::string targetUID;
  double volume = 0;
  bool muted = false;
  bool hardwareVolume = false;
  bool hardwareMute = false;
  std::string reason;
};

// Each reads one report; a report without its keys, or with a key of the wrong type, gives
// HostError(kHostDomain, kUnexpectedOutput).
SavedRoute savedRouteFrom(const nlohmann::json& report);
RestoreReport restoreReportFrom(const nlohmann::json& report);
RouteStatus routeStatusFrom(const nlohmann::json& report);
VolumeReport volumeReportFrom(const nlohmann::json& report);

nlohmann::json toJson(const SavedRoute& route);

// The key's value of the expected type, or HostError(kUnexpectedOutput) naming it.
template <typename T>
T requiredField(const nlohmann::json& object, const char* key);

}  // namespace orvo::host
