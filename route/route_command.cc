#include "route/route_command.h"

#include "route/audio_properties.h"
#include "route/error_domains.h"
#include "route/process_values.h"
#include "route/route_switching.h"

namespace orvo::route {

nlohmann::json statusReport() {
  const AudioObjectID input = defaultDevice(platform::kAudioHardwarePropertyDefaultInputDevice);
  const AudioObjectID output = defaultDevice(platform::kAudioHardwarePropertyDefaultOutputDevice);
  // The speaker is only looked up once the microphone is known to be there.
  const bool installed = find(microphoneUID).has_value() && find(speakerUID).has_value();

  nlohmann::json report = {
      {"installed", installed},
      {"inputUID", uid(input)},
      {"outputUID", uid(output)},
      {"devices", deviceReport()},
  };
  return report;
}

nlohmann::json deviceReport() {
  nlohmann::json list = nlohmann::json::array();
  for (const AudioObjectID device : devices()) {
    list.push_back({{"uid", uid(device)}, {"name", stringProperty(device, platform::kAudioObjectPropertyName)}});
  }
  return list;
}

nlohmann::json routeCommand(const std::string& word, const std::vector<std::string>& args) {
  if (word == "status") return statusReport();
  if (word == "activate") return activateCommand(args);
  if (word == "restore") return restoreCommand(args);
  if (word == "recover") return recoverCommand(args);
  throw audioError(kMalformedRequest);
}

}  // namespace orvo::route
