#include "route/aux/process_report.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/audio_hardware.h"
#include "platform/error_record.h"
#include "platform/json_serialization.h"
#include "platform/os_version.h"
#include "route/audio_properties.h"
#include "route/process_values.h"
#include "route/route_command.h"

namespace orvo::route {
namespace {

using platform::ErrorRecord;

// The hardware offers process objects from 14.2 on.
constexpr platform::OperatingSystemVersion kProcessObjectsVersion{14, 2, 0};

std::optional<AudioObjectID> findQuietly(const std::string& wanted) {
  try {
    return find(wanted);
  } catch (const ErrorRecord&) {
    return std::nullopt;
  }
}

std::uint32_t uint32PropertyOr(AudioObjectID object, AudioObjectPropertySelector selector, std::uint32_t fallback) {
  try {
    return uint32Property(object, selector);
  } catch (const ErrorRecord&) {
    return fallback;
  }
}

nlohmann::json deviceUIDs(AudioObjectID process, AudioObjectPropertyScope scope) {
  nlohmann::json uids = nlohmann::json::array();
  for (const AudioObjectID device : idsProperty(process, platform::kAudioProcessPropertyDevices, scope)) {
    uids.push_back(uid(device));
  }
  return uids;
}

nlohmann::json processEntries() {
  nlohmann::json entries = nlohmann::json::array();
  for (const AudioObjectID process : idsProperty(system, platform::kAudioHardwarePropertyProcessObjectList)) {
    std::string bundle = stringProperty(process, platform::kAudioProcessPropertyBundleID);
    nlohmann::json inputs = deviceUIDs(process, platform::kAudioObjectPropertyScopeInput);
    nlohmann::json outputs = deviceUIDs(process, platform::kAudioObjectPropertyScopeOutput);
    // Objects that name neither an application nor a device say nothing useful.
    if (bundle.empty() && inputs.empty() && outputs.empty()) continue;

    const std::uint32_t pid = uint32PropertyOr(process, platform::kAudioProcessPropertyPID, 0);
    const bool runningInput = uint32PropertyOr(process, platform::kAudioProcessPropertyIsRunningInput, 0) != 0;
    const bool runningOutput = uint32PropertyOr(process, platform::kAudioProcessPropertyIsRunningOutput, 0) != 0;
    entries.push_back({{"bundle", std::move(bundle)},
                       {"pid", pid},
                       {"input", std::move(inputs)},
                       {"output", std::move(outputs)},
                       {"runningInput", runningInput},
                       {"runningOutput", runningOutput}});
  }
  return entries;
}

}  // namespace

bool runningSomewhere(const std::string& wanted) {
  const auto device = findQuietly(wanted);
  if (!device) return false;
  return uint32PropertyOr(*device, platform::kAudioDevicePropertyDeviceIsRunningSomewhere, 0) != 0;
}

std::optional<double> volumeDecibels(const std::string& wanted) {
  const auto device = findQuietly(wanted);
  if (!device) return std::nullopt;
  const platform::AudioObjectPropertyAddress where{platform::kAudioDevicePropertyVolumeDecibels,
                                                   platform::kAudioObjectPropertyScopeInput,
                                                   platform::kAudioObjectPropertyElementMain};
  auto& hardware = platform::audioHardware();
  if (!hardware.hasProperty(*device, where)) return std::nullopt;
  float decibels = 0;
  std::uint32_t size = sizeof decibels;
  if (hardware.getPropertyData(*device, where, &size, &decibels) != 0) return std::nullopt;
  // Some drivers give minus infinity for silence; JSON has no such number, and one value must not
  // cost the whole report.
  if (!std::isfinite(decibels)) return std::nullopt;
  return static_cast<double>(decibels);
}

nlohmann::json processReport() {
  nlohmann::json report = nlohmann::json::object();
  report["supported"] = false;
  report["microphoneInUse"] = runningSomewhere(microphoneUID);
  report["speakerInUse"] = runningSomewhere(speakerUID);

  report["devices"] = deviceReport();

  // The hardware holds 32-bit floats: narrowing back is exact, and the report gives the float's
  // shortest form, -6.4 rather than the widened -6.400000095367432.
  nlohmann::json volumes = nlohmann::json::object();
  if (const auto decibels = volumeDecibels(microphoneUID)) {
    volumes["microphone"] = platform::floatNumber(static_cast<float>(*decibels));
  }
  if (const auto decibels = volumeDecibels(speakerUID)) {
    volumes["speaker"] = platform::floatNumber(static_cast<float>(*decibels));
  }
  report["volumeDb"] = std::move(volumes);

  if (platform::isOperatingSystemAtLeast(kProcessObjectsVersion)) {
    report["processes"] = processEntries();
    report["supported"] = true;
  }
  return report;
}

}  // namespace orvo::route
