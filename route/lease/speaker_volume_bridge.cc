#include "route/lease/speaker_volume_bridge.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/json_serialization.h"
#include "route/error_domains.h"
#include "route/process_values.h"
#include "route/write_confirmation.h"

namespace orvo::route {

using platform::kAudioDevicePropertyMute;
using platform::kAudioDevicePropertyVolumeScalar;
using platform::kAudioObjectPropertyElementMain;
using platform::kAudioObjectPropertyScopeGlobal;
using platform::kAudioObjectPropertyScopeOutput;

namespace {

// Differences up to this are rounding noise of the hardware, not a change; it is what keeps the two
// sides from echoing each other's writes back and forth.
constexpr float kVolumeTolerance = 0.0001f;

bool differs(float a, float b) { return std::fabs(a - b) > kVolumeTolerance; }

bool isLabelOf(const std::string& label, const std::string& name) {
  const std::string prefix = name + " (";
  return label.size() > prefix.size() && label.compare(0, prefix.size(), prefix) == 0 && label.back() == ')';
}

}  // namespace

std::shared_ptr<SpeakerVolumeBridge> SpeakerVolumeBridge::create(SpeakerVolumeAccess access) {
  return std::shared_ptr<SpeakerVolumeBridge>(new SpeakerVolumeBridge(std::move(access)));
}

SpeakerVolumeBridge::SpeakerVolumeBridge(SpeakerVolumeAccess access) : access_(std::move(access)) {}

SpeakerVolumeBridge::~SpeakerVolumeBridge() {
  for (const auto& remove : listeners_) {
    try {
      remove();
    } catch (...) {
      // A destructor must not throw; the registration's callback is harmless without the bridge.
    }
  }
}

nlohmann::json SpeakerVolumeBridge::report() const {
  return {
      {"supported", speaker_ != 0},
      {"targetUID", targetUID_},
      {"hardwareVolume", !volumeChannels_.empty()},
      {"hardwareMute", !muteChannels_.empty()},
      {"volume", platform::floatNumber(lastVolume_)},
      {"muted", lastMute_ != 0},
  };
}

nlohmann::json SpeakerVolumeBridge::notSupported() const {
  return {{"supported", false}, {"reason", "driver-update-required"}, {"targetUID", targetUID_}};
}

void SpeakerVolumeBridge::stop() noexcept {
  // First, so that callbacks already queued find themselves outdated.
  ++generation_;
  for (const auto& remove : listeners_) {
    try {
      remove();
    } catch (...) {
      // Removal is best effort: the generation test already silences the callback.
    }
  }
  listeners_.clear();
  if (speaker_ != 0) {
    try {
      access_.forward(speaker_, 0);
    } catch (...) {
      // The driver may already be gone; stopping must complete regardless.
    }
  }
  speaker_ = 0;
  target_ = 0;
  targetUID_.clear();
}

void SpeakerVolumeBridge::listen(AudioObjectID object, const AudioObjectPropertyAddress& where, Handler handler) {
  const std::int64_t registeredUnder = generation_;
  std::weak_ptr<SpeakerVolumeBridge> weak = weak_from_this();
  auto remover = access_.observe(object, where, [weak = std::move(weak), registeredUnder, handler] {
    const auto bridge = weak.lock();
    if (bridge && bridge->generation_ == registeredUnder) ((*bridge).*handler)();
  });
  listeners_.push_back(std::move(remover));
}

std::uint32_t SpeakerVolumeBridge::forwardingMask() const {
  return (volumeChannels_.empty() ? 0 : kForwardVolume) | (muteChannels_.empty() ? 0 : kForwardMute);
}

std::vector<float> SpeakerVolumeBridge::targetVolumes() const {
  std::vector<float> values;
  for (const auto channel : volumeChannels_) {
    const auto value = access_.readVolume(target_, channel);
    if (!value) return {};
    values.push_back(*value);
  }
  return values;
}

std::vector<std::uint32_t> SpeakerVolumeBridge::targetMutes() const {
  std::vector<std::uint32_t> values;
  for (const auto channel : muteChannels_) {
    const auto value = access_.readMute(target_, channel);
    if (!value) return {};
    values.push_back(*value);
  }
  return values;
}

nlohmann::json SpeakerVolumeBridge::select(const std::string& name) {
  const std::vector<DeviceEntry> entries = access_.devices();

  std::vector<const DeviceEntry*> candidates;
  for (const auto& entry : entries) {
    if (!isVirtualUID(entry.uid) && !entry.name.empty() && access_.supportsOutput(entry.id)) {
      candidates.push_back(&entry);
    }
  }
  std::vector<const DeviceEntry*> matches;
  for (const auto* candidate : candidates) {
    if (candidate->name == name) matches.push_back(candidate);
  }
  if (matches.empty()) {
    for (const auto* candidate : candidates) {
      if (isLabelOf(name, candidate->name)) matches.push_back(candidate);
    }
  }
  if (matches.size() != 1) throw volumeError(kDeviceUnavailable);
  const DeviceEntry match = *matches.front();

  const auto speakerEntry =
      std::find_if(entries.begin(), entries.end(), [](const DeviceEntry& entry) { return entry.uid == speakerUID; });
  if (speakerEntry == entries.end()) throw volumeError(kDeviceUnavailable);
  const AudioObjectID speakerId = speakerEntry->id;

  if (match.id == target_ && speakerId == speaker_) return report();

  stop();
  target_ = match.id;
  targetUID_ = match.uid;
  if (!access_.supportsForwarding(speakerId)) return notSupported();
  speaker_ = speakerId;

  // The main element when it is settable, otherwise whichever of the two channels are.
  const auto settableChannels = [&](AudioObjectPropertySelector selector) {
    if (access_.writable(target_, selector, kAudioObjectPropertyElementMain)) {
      return std::vector<AudioObjectPropertyElement>{kAudioObjectPropertyElementMain};
    }
    std::vector<AudioObjectPropertyElement> channels;
    for (const AudioObjectPropertyElement channel : {1u, 2u}) {
      if (access_.writable(target_, selector, channel)) channels.push_back(channel);
    }
    return channels;
  };
  volumeChannels_ = settableChannels(kAudioDevicePropertyVolumeScalar);
  muteChannels_ = settableChannels(kAudioDevicePropertyMute);

  const auto volumes = targetVolumes();
  lastVolume_ = volumes.empty() ? 1.0f : *std::max_element(volumes.begin(), volumes.end());
  const auto mutes = targetMutes();
  lastMute_ = !mutes.empty() && std::all_of(mutes.begin(), mutes.end(), [](std::uint32_t m) { return m != 0; }) ? 1 : 0;

  try {
    writeSpeakerVolume(lastVolume_);
    writeSpeakerMute(lastMute_);
    access_.forward(speaker_, forwardingMask());

    const auto output = [](AudioObjectPropertySelector selector, AudioObjectPropertyElement element) {
      return AudioObjectPropertyAddress{selector, kAudioObjectPropertyScopeOutput, element};
    };
    listen(speaker_, output(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyElementMain),
           &SpeakerVolumeBridge::virtualChanged);
    listen(speaker_, output(kAudioDevicePropertyMute, kAudioObjectPropertyElementMain),
           &SpeakerVolumeBridge::virtualChanged);
    for (const auto channel : volumeChannels_) {
      listen(target_, output(kAudioDevicePropertyVolumeScalar, channel), &SpeakerVolumeBridge::physicalChanged);
    }
    for (const auto channel : muteChannels_) {
      listen(target_, output(kAudioDevicePropertyMute, channel), &SpeakerVolumeBridge::physicalChanged);
    }
    listen(system,
           {platform::kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal,
            kAudioObjectPropertyElementMain},
           &SpeakerVolumeBridge::defaultOutputChanged);
    listen(system,
           {platform::kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain},
           &SpeakerVolumeBridge::deviceListChanged);
  } catch (...) {
    stop();
    throw;
  }
  return report();
}

void SpeakerVolumeBridge::virtualChanged() {
  // Seen even when not forwarded, so that defaultOutputChanged can tell a change still on its way
  // here from one that was already dealt with.
  const auto volume = access_.readVolume(speaker_, kAudioObjectPropertyElementMain);
  const auto mute = access_.readMute(speaker_, kAudioObjectPropertyElementMain);
  if (volume) seenSpeakerVolume_ = volume;
  if (mute) seenSpeakerMute_ = mute;
  try {
    // The virtual speaker's controls mean something only while it is what the system plays through.
    if (access_.defaultOutput() != speaker_) return;
  } catch (const platform::ErrorRecord&) {
    return;
  }
  if (!volume || !mute) return;

  std::vector<std::pair<AudioObjectPropertyElement, float>> volumesWritten;
  std::vector<std::pair<AudioObjectPropertyElement, std::uint32_t>> mutesWritten;
  try {
    if (differs(*volume, lastVolume_)) {
      lastVolume_ = *volume;
      const auto volumes = targetVolumes();
      const float reference = volumes.empty() ? 0.0f : *std::max_element(volumes.begin(), volumes.end());
      // Separate channels keep their balance: the loudest takes the new volume, the others scale with it.
      for (const auto channel : volumeChannels_) {
        float value = *volume;
        if (channel != kAudioObjectPropertyElementMain && reference > 0) {
          const float current = access_.readVolume(target_, channel).value_or(reference);
          value = std::min((current * *volume) / reference, 1.0f);
        }
        access_.writeVolume(target_, channel, value);
        volumesWritten.emplace_back(channel, value);
      }
    }
    if (*mute != lastMute_) {
      lastMute_ = *mute;
      for (const auto channel : muteChannels_) {
        access_.writeMute(target_, channel, *mute);
        mutesWritten.emplace_back(channel, *mute);
      }
    }
  } catch (const platform::ErrorRecord&) {
    stop();
    return;
  }
  // The target may apply the writes late; its old values, read at once, would be copied back over
  // the change just forwarded. A value that cannot be read tells nothing, so it ends the wait.
  awaitWrite([&] {
    for (const auto& [channel, value] : volumesWritten) {
      const auto now = access_.readVolume(target_, channel);
      if (now && differs(*now, value)) return false;
    }
    for (const auto& [channel, value] : mutesWritten) {
      const auto now = access_.readMute(target_, channel);
      if (now && *now != value) return false;
    }
    return true;
  });
  physicalChanged();
}

void SpeakerVolumeBridge::physicalChanged() { copyTargetToSpeaker(false); }

void SpeakerVolumeBridge::defaultOutputChanged() { copyTargetToSpeaker(true); }

void SpeakerVolumeBridge::copyTargetToSpeaker(bool evenIfInStep) {
  // Unless asked to, a target value equal to the one last brought into step is not copied: it is the
  // echo of the bridge's own write, and the virtual speaker may already hold a newer change that is
  // still waiting on the queue, which copying would undo. When asked to (the default output changed),
  // a speaker value the bridge has not seen yet is left alone all the same: it is a change made just
  // now, and its own notification forwards it to the target.
  try {
    if (!volumeChannels_.empty()) {
      const auto volumes = targetVolumes();
      if (!volumes.empty()) {
        const float loudest = *std::max_element(volumes.begin(), volumes.end());
        const auto current = access_.readVolume(speaker_, kAudioObjectPropertyElementMain);
        const bool unseen = current && seenSpeakerVolume_ && differs(*current, *seenSpeakerVolume_);
        const bool wanted = evenIfInStep ? !unseen : differs(loudest, lastVolume_);
        if (wanted && differs(loudest, current.value_or(-1.0f))) {
          // Remembered before the write, so that the echo reaching virtualChanged finds no change.
          lastVolume_ = loudest;
          writeSpeakerVolume(loudest);
        }
      }
    }
    if (muteChannels_.empty()) return;
    const auto mutes = targetMutes();
    if (mutes.empty()) return;
    const std::uint32_t muted = std::all_of(mutes.begin(), mutes.end(), [](std::uint32_t m) { return m != 0; }) ? 1 : 0;
    const auto current = access_.readMute(speaker_, kAudioObjectPropertyElementMain);
    const bool unseen = current && seenSpeakerMute_ && *current != *seenSpeakerMute_;
    const bool wanted = evenIfInStep ? !unseen : muted != lastMute_;
    if (wanted && (!current || *current != muted)) {
      lastMute_ = muted;
      writeSpeakerMute(muted);
    }
  } catch (const platform::ErrorRecord&) {
    stop();
  }
}

void SpeakerVolumeBridge::writeSpeakerVolume(float value) {
  access_.writeVolume(speaker_, kAudioObjectPropertyElementMain, value);
  seenSpeakerVolume_ = value;
}

void SpeakerVolumeBridge::writeSpeakerMute(std::uint32_t value) {
  access_.writeMute(speaker_, kAudioObjectPropertyElementMain, value);
  seenSpeakerMute_ = value;
}

void SpeakerVolumeBridge::deviceListChanged() {
  std::vector<DeviceEntry> entries;
  try {
    entries = access_.devices();
  } catch (const platform::ErrorRecord&) {
    stop();
    return;
  }
  // Either side gone, or back under a new id, ends the forwarding; a replugged device is not taken
  // up again until the host selects it.
  const auto present = [&](const std::string& uid, AudioObjectID id) {
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const DeviceEntry& e) { return e.uid == uid; });
    return entry != entries.end() && entry->id == id;
  };
  if (!present(targetUID_, target_) || !present(speakerUID, speaker_)) stop();
}

void SpeakerVolumeBridge::clearLeftoverForwarding() noexcept {
  try {
    for (const auto& entry : access_.devices()) {
      if (entry.uid != speakerUID) continue;
      if (access_.supportsForwarding(entry.id)) access_.forward(entry.id, 0);
      return;
    }
  } catch (...) {
    // Nothing to clear, or nothing that can be cleared; forwarding starts afresh at the next select.
  }
}

}  // namespace orvo::route
