#include "route/aux/virtual_gain_normalization.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_hardware.h"
#include "platform/error_record.h"
#include "route/audio_properties.h"
#include "route/process_values.h"

namespace orvo::route {

using platform::AudioObjectPropertyAddress;
using platform::audioHardware;

namespace {

// Anything from 0.999 up counts as full volume.
constexpr float kFullVolume = 0.999f;

std::optional<AudioObjectID> findSpeaker() {
  try {
    return find(speakerUID);
  } catch (const platform::ErrorRecord&) {
    return std::nullopt;
  }
}

// Each write is tried without asking whether the control is settable: a refused write just gets no
// label.
void raiseVolume(AudioObjectID speaker, const AudioObjectPropertyAddress& where, std::vector<std::string>& labels) {
  if (!audioHardware().hasProperty(speaker, where)) return;
  float volume = 0;
  std::uint32_t size = sizeof volume;
  if (audioHardware().getPropertyData(speaker, where, &size, &volume) != 0 || !(volume < kFullVolume)) return;
  const float full = 1.0f;
  if (audioHardware().setPropertyData(speaker, where, sizeof full, &full) == 0) labels.push_back("speaker:volume");
}

void clearMute(AudioObjectID speaker, const AudioObjectPropertyAddress& where, std::vector<std::string>& labels) {
  if (!audioHardware().hasProperty(speaker, where)) return;
  std::uint32_t muted = 0;
  std::uint32_t size = sizeof muted;
  if (audioHardware().getPropertyData(speaker, where, &size, &muted) != 0 || muted == 0) return;
  const std::uint32_t unmuted = 0;
  if (audioHardware().setPropertyData(speaker, where, sizeof unmuted, &unmuted) == 0) labels.push_back("speaker:mute");
}

}  // namespace

nlohmann::json normalizeVirtualGain() {
  std::vector<std::string> labels;
  const std::optional<AudioObjectID> speaker = findSpeaker();
  // A forwarding speaker's volume and mute mirror the chosen physical device; forcing them to full
  // would turn that device up.
  if (speaker && !audioHardware().hasProperty(*speaker, address(volumeForwardedSelector))) {
    for (const auto scope : {platform::kAudioObjectPropertyScopeInput, platform::kAudioObjectPropertyScopeOutput}) {
      raiseVolume(*speaker, {platform::kAudioDevicePropertyVolumeScalar, scope, platform::kAudioObjectPropertyElementMain},
                  labels);
      clearMute(*speaker, {platform::kAudioDevicePropertyMute, scope, platform::kAudioObjectPropertyElementMain}, labels);
    }
  }
  return {{"normalized", labels}};
}

}  // namespace orvo::route
