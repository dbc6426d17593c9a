#include "route/route_activation.h"

#include "route/device_selection.h"
#include "route/error_domains.h"
#include "route/process_values.h"
#include "route/write_confirmation.h"

namespace orvo::route {

using platform::kAudioHardwarePropertyDefaultInputDevice;
using platform::kAudioHardwarePropertyDefaultOutputDevice;

nlohmann::json activateRoute(const std::string& outputUID, const ActivationAccess& access) {
  const AudioObjectID previousInput = access.readDefault(kAudioHardwarePropertyDefaultInputDevice);
  const AudioObjectID previousOutput = access.readDefault(kAudioHardwarePropertyDefaultOutputDevice);

  const std::optional<AudioObjectID> microphone = access.findDevice(microphoneUID);
  if (!microphone) throw audioError(kDeviceUnavailable);
  // The speaker is not used here: its presence shows that the whole driver is installed.
  if (!access.findDevice(speakerUID)) throw audioError(kDeviceUnavailable);

  const std::string wanted = outputUID.empty() ? access.readUID(previousOutput) : outputUID;
  const AudioObjectID target =
      physicalOutputDevice(wanted, {.findDevice = access.findDevice, .supportsStreams = access.supportsStreams});

  access.writeDefault(kAudioHardwarePropertyDefaultInputDevice, *microphone);
  if (target != previousOutput) {
    try {
      access.writeDefault(kAudioHardwarePropertyDefaultOutputDevice, target);
    } catch (const platform::ErrorRecord&) {
      // Leave the route as it was; the caller needs the output write's failure, not the undo's.
      try {
        access.writeDefault(kAudioHardwarePropertyDefaultInputDevice, previousInput);
      } catch (const platform::ErrorRecord&) {
      }
      throw;
    }
  }

  nlohmann::json saved = {{"inputUID", access.readUID(previousInput)}, {"outputUID", access.readUID(previousOutput)}};

  // The route is in place once the writes have landed, which the platform may do late. Whether they
  // do changes nothing about the activation, so a failed read only ends the wait.
  try {
    awaitWrite([&] {
      return access.readDefault(kAudioHardwarePropertyDefaultInputDevice) == *microphone &&
             (target == previousOutput || access.readDefault(kAudioHardwarePropertyDefaultOutputDevice) == target);
    });
  } catch (const platform::ErrorRecord&) {
  }
  return saved;
}

}  // namespace orvo::route
