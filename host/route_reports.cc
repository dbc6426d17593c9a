/*
 * Reads the route tool's JSON reports into typed structs, fetching every needed key through
 * requiredField. requiredField throws HostError(kHostDomain, kUnexpectedOutput) with the key and
 * the dumped object when the key is missing or holds the wrong JSON kind. holds pairs each C++
 * type with the JSON type test that must pass, so get<T> is only reached for a value of a matching
 * kind. The template is defined here and explicitly instantiated for the types the callers use.
 */
#include "host/route_reports.h"

#include <cstdint>

#include "host/host_error.h"

namespace orvo::host {
namespace {

// Being [[noreturn]], it can end a failed check without any return path after it.
[[noreturn]] void unexpected(const nlohmann::json& object, const std::string& why) {
  throw HostError(kHostDomain, kUnexpectedOutput, why + " in " + object.dump());
}

// double accepts any number, integers included. An unsigned T needs a non-negative integer, and
// other integer types accept any integer. For example, 3.0 fails for std::int64_t but passes for
// double.
template <typename T>
bool holds(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, bool>) return value.is_boolean();
  else if constexpr (std::is_same_v<T, std::string>) return value.is_string();
  else if constexpr (std::is_same_v<T, double>) return value.is_number();
  else if constexpr (std::is_same_v<T, nlohmann::json>) return true;
  else if constexpr (std::is_unsigned_v<T>) return value.is_number_unsigned();
  else return value.is_number_integer();
}

}  // namespace

template <typename T>
T requiredField(const nlohmann::json& object, const char* key) {
  // Checked first so that a device entry that is not an object gives the same kind of error.
  if (!object.is_object()) unexpected(object, "not an object");
  const auto found = object.find(key);
  if (found == object.end()) unexpected(object, std::string("no \"") + key + "\"");
  if (!holds<T>(*found)) unexpected(object, std::string("\"") + key + "\" of the wrong type");
  return found->get<T>();
}

// The template body lives only in this file, so a T not instantiated here would fail to link for
// callers elsewhere.
template bool requiredField<bool>(const nlohmann::json&, const char*);
template std::string requiredField<std::string>(const nlohmann::json&, const char*);
template double requiredField<double>(const nlohmann::json&, const char*);
template std::int64_t requiredField<std::int64_t>(const nlohmann::json&, const char*);
template std::uint64_t requiredField<std::uint64_t>(const nlohmann::json&, const char*);
template nlohmann::json requiredField<nlohmann::json>(const nlohmann::json&, const char*);

SavedRoute savedRouteFrom(const nlohmann::json& report) {
  return {requiredField<std::string>(report, "inputUID"), requiredField<std::string>(report, "outputUID")};
}

RestoreReport restoreReportFrom(const nlohmann::json& report) {
  return {requiredField<bool>(report, "restored"),      requiredField<bool>(report, "inputRestored"),
          requiredField<bool>(report, "outputRestored"), requiredField<bool>(report, "fallbackUsed"),
          requiredField<bool>(report, "inputFallback"),  requiredField<bool>(report, "outputFallback")};
}

RouteStatus routeStatusFrom(const nlohmann::json& report) {
  RouteStatus status{requiredField<bool>(report, "installed"), requiredField<std::string>(report, "inputUID"),
                     requiredField<std::string>(report, "outputUID"), {}};
  // A non-array value passes requiredField<nlohmann::json> and is rejected on the next line.
  const auto devices = requiredField<nlohmann::json>(report, "devices");
  if (!devices.is_array()) unexpected(report, "\"devices\" is not an array");
  // Each device needs a string name and uid, and one bad entry fails the whole report. An empty
  // array gives an empty list.
  for (const auto& device : devices) {
    status.devices.push_back({requiredField<std::string>(device, "name"), requiredField<std::string>(device, "uid")});
  }
  return status;
}

VolumeReport volumeReportFrom(const nlohmann::json& report) {
  VolumeReport volume;
  volume.supported = requiredField<bool>(report, "supported");
  volume.targetUID = requiredField<std::string>(report, "targetUID");
  // A report with "reason" is the unsupported form: only supported, targetUID and reason are read,
  // and the volume fields keep their defaults. A "reason" that is not a string still throws.
  if (report.contains("reason")) {
    volume.reason = requiredField<std::string>(report, "reason");
    return volume;
  }
  volume.volume = requiredField<double>(report, "volume");
  volume.muted = requiredField<bool>(report, "muted");
  volume.hardwareVolume = requiredField<bool>(report, "hardwareVolume");
  volume.hardwareMute = requiredField<bool>(report, "hardwareMute");
  return volume;
}

nlohmann::json toJson(const SavedRoute& route) {
  return {{"inputUID", route.inputUID}, {"outputUID", route.outputUID}};
}

}  // namespace orvo::host
