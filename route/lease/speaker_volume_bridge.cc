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

bool same(float a, float b) { return !differs(a, b); }
bool same(std::uint32_t a, std::uint32_t b) { return a == b; }

enum class Copy { none, speakerToTarget, targetToSpeaker };

// The echo rule, the same for volume and mute. inStep is the value both sides last held together: it
// is set whenever the bridge writes a side or finds both sides equal. A side that differs from it was
// changed by someone else since, and its value is the one to keep:
// - both sides equal: nothing to copy (this is how the bridge's own writes come back, so no echo);
// - only the speaker moved: copied onto the target while the speaker is the default output; while
//   another device plays, the speaker's value means nothing and it takes the target's back;
// - only the target moved: copied onto the speaker;
// - both moved: the speaker wins on its own notification, the target on its own and on a change of
//   the default output.
// Nothing is copied when speakerPlays cannot tell whether the speaker is the default output.
template <typename Value, typename SpeakerPlays>
Copy chooseCopy(Value speaker, Value target, Value& inStep, bool speakerChanged, SpeakerPlays speakerPlays) {
  Copy copy = Copy::none;
  if (!same(speaker, target)) {
    const bool speakerMoved = !same(speaker, inStep);
    const bool targetMoved = !same(target, inStep);
    copy = Copy::targetToSpeaker;
    if (speakerMoved && (!targetMoved || speakerChanged)) {
      const std::optional<bool> plays = speakerPlays();
      if (!plays) return Copy::none;
      if (*plays) copy = Copy::speakerToTarget;
    }
  }
  inStep = copy == Copy::targetToSpeaker ? target : speaker;
  return copy;
}

template <typename Value>
std::optional<Value> loudest(const std::vector<Value>& values) {
  if (values.empty()) return std::nullopt;
  return *std::max_element(values.begin(), values.end());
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

std::optional<std::uint32_t> SpeakerVolumeBridge::targetMuted() const {
  // Separate channels count as muted only when all of them are.
  if (muteChannels_.empty()) return std::nullopt;
  std::uint32_t muted = 1;
  for (const auto channel : muteChannels_) {
    const auto value = access_.readMute(target_, channel);
    if (!value) return std::nullopt;
    if (*value == 0) muted = 0;
  }
  return muted;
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

  lastVolume_ = loudest(targetVolumes()).value_or(1.0f);
  lastMute_ = targetMuted().value_or(0);

  try {
    access_.writeVolume(speaker_, kAudioObjectPropertyElementMain, lastVolume_);
    access_.writeMute(speaker_, kAudioObjectPropertyElementMain, lastMute_);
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
           &SpeakerVolumeBridge::physicalChanged);
    listen(system,
           {platform::kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain},
           &SpeakerVolumeBridge::deviceListChanged);
  } catch (...) {
    stop();
    throw;
  }
  return report();
}

void SpeakerVolumeBridge::virtualChanged() { bringIntoStep(true); }

void SpeakerVolumeBridge::physicalChanged() { bringIntoStep(false); }

void SpeakerVolumeBridge::bringIntoStep(bool speakerChanged) {
  const auto speakerPlays = [this]() -> std::optional<bool> {
    try {
      return access_.defaultOutput() == speaker_;
    } catch (const platform::ErrorRecord&) {
      return std::nullopt;
    }
  };
  try {
    const auto speakerVolume = access_.readVolume(speaker_, kAudioObjectPropertyElementMain);
    const auto targetVolume = loudest(targetVolumes());
    if (speakerVolume && targetVolume) {
      switch (chooseCopy(*speakerVolume, *targetVolume, lastVolume_, speakerChanged, speakerPlays)) {
        case Copy::speakerToTarget:
          writeTargetVolume(*speakerVolume, *targetVolume);
          break;
        case Copy::targetToSpeaker:
          access_.writeVolume(speaker_, kAudioObjectPropertyElementMain, *targetVolume);
          break;
        case Copy::none:
          break;
      }
    }
    const auto speakerMute = access_.readMute(speaker_, kAudioObjectPropertyElementMain);
    const auto targetMute = targetMuted();
    if (speakerMute && targetMute) {
      const std::uint32_t muted = *speakerMute != 0 ? 1 : 0;
      switch (chooseCopy(muted, *targetMute, lastMute_, speakerChanged, speakerPlays)) {
        case Copy::speakerToTarget:
          writeTargetMute(muted);
          break;
        case Copy::targetToSpeaker:
          access_.writeMute(speaker_, kAudioObjectPropertyElementMain, *targetMute);
          break;
        case Copy::none:
          break;
      }
    }
  } catch (const platform::ErrorRecord&) {
    stop();
  }
}

void SpeakerVolumeBridge::writeTargetVolume(float volume, float reference) {
  // Separate channels keep their balance: the loudest takes the new volume, the others scale with it.
  std::vector<std::pair<AudioObjectPropertyElement, float>> written;
  for (const auto channel : volumeChannels_) {
    float value = volume;
    if (channel != kAudioObjectPropertyElementMain && reference > 0) {
      const float current = access_.readVolume(target_, channel).value_or(reference);
      value = std::min((current * volume) / reference, 1.0f);
    }
    access_.writeVolume(target_, channel, value);
    written.emplace_back(channel, value);
  }
  // The target may apply writes late; until it does, its old value would look like a change of its
  // own and be copied back over the one just forwarded. A value that cannot be read tells nothing, so
  // it ends the wait.
  awaitWrite([&] {
    return std::all_of(written.begin(), written.end(), [&](const auto& write) {
      const auto now = access_.readVolume(target_, write.first);
      return !now || same(*now, write.second);
    });
  });
}

void SpeakerVolumeBridge::writeTargetMute(std::uint32_t muted) {
  for (const auto channel : muteChannels_) access_.writeMute(target_, channel, muted);
  awaitWrite([&] {  // as for the volume
    return std::all_of(muteChannels_.begin(), muteChannels_.end(), [&](AudioObjectPropertyElement channel) {
      const auto now = access_.readMute(target_, channel);
      return !now || (*now != 0) == (muted != 0);
    });
  });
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
