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
// A control that snaps to steps reads back the step nearest to the value written. Steps of up to an
// eighth of the range are taken for a write landing; a reading farther from every write outstanding
// is someone else's change.
constexpr float kLandingDistance = 0.0625f + kVolumeTolerance;

bool differs(float a, float b, float tolerance = kVolumeTolerance) { return std::fabs(a - b) > tolerance; }

bool isLabelOf(const std::string& label, const std::string& name) {
  const std::string prefix = name + " (";
  return label.size() > prefix.size() && label.compare(0, prefix.size(), prefix) == 0 && label.back() == ')';
}

template <typename Value>
std::optional<Value> loudest(const std::vector<Value>& values) {
  if (values.empty()) return std::nullopt;
  return *std::max_element(values.begin(), values.end());
}

// Separate mute channels count as muted only when all of them are.
float allMuted(const std::vector<float>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return v != 0; }) ? 1.0f : 0.0f;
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
  // Without a settable control on the target nothing is forwarded, and what the speaker holds is all
  // there is to tell.
  float volume = lastVolume_;
  bool muted = lastMute_ != 0;
  if (speaker_ != 0 && volumeChannels_.empty()) {
    if (const auto held = access_.readVolume(speaker_, kAudioObjectPropertyElementMain)) volume = *held;
  }
  if (speaker_ != 0 && muteChannels_.empty()) {
    if (const auto held = access_.readMute(speaker_, kAudioObjectPropertyElementMain)) muted = *held != 0;
  }
  return {
      {"supported", speaker_ != 0},
      {"targetUID", targetUID_},
      {"hardwareVolume", !volumeChannels_.empty()},
      {"hardwareMute", !muteChannels_.empty()},
      {"volume", platform::floatNumber(volume)},
      {"muted", muted},
  };
}

nlohmann::json SpeakerVolumeBridge::notSupported() const {
  return {{"supported", false}, {"reason", "driver-update-required"}, {"targetUID", targetUID_}};
}

void SpeakerVolumeBridge::stop() noexcept {
  // First, so that callbacks already queued find themselves outdated.
  ++generation_;
  bothMovedPending_ = false;
  for (const auto& remove : listeners_) {
    try {
      remove();
    } catch (...) {
      // Removal is best effort: the generation test already silences the callback.
    }
  }
  listeners_.clear();
  bool maskLeftSet = false;
  if (speaker_ != 0) {
    try {
      access_.forward(speaker_, 0);
    } catch (...) {
      // The speaker may be gone; stopping must complete regardless.
      maskLeftSet = true;
    }
  }
  speaker_ = 0;
  target_ = 0;
  targetUID_.clear();
  if (maskLeftSet) watchForReturningSpeaker();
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

  tracks_.clear();
  const std::vector<float> volumes = targetVolumes();
  lastVolume_ = loudest(volumes).value_or(1.0f);
  balance_ = lastVolume_ > 0 ? volumes : std::vector<float>{};
  lastMute_ = targetMuted().value_or(0);
  // What each control holds now, so that a later reading tells a landing write from a user's change.
  for (const Property property : {Property::volume, Property::mute}) {
    const auto selector = property == Property::volume ? kAudioDevicePropertyVolumeScalar : kAudioDevicePropertyMute;
    for (const auto channel : property == Property::volume ? volumeChannels_ : muteChannels_) {
      tracks_[{target_, selector, channel}].held = readControl(target_, property, channel);
    }
    tracks_[{speaker_, selector, kAudioObjectPropertyElementMain}].held =
        readControl(speaker_, property, kAudioObjectPropertyElementMain);
  }

  try {
    writeTracked(speaker_, Property::volume, kAudioObjectPropertyElementMain, lastVolume_);
    writeTracked(speaker_, Property::mute, kAudioObjectPropertyElementMain, static_cast<float>(lastMute_));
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
  try {
    bringPropertyIntoStep(Property::volume, speakerChanged);
    bringPropertyIntoStep(Property::mute, speakerChanged);
  } catch (const platform::ErrorRecord&) {
    stop();
  }
}

namespace {

// Takes a reading of a control the bridge writes and tells whether someone else changed it. A reading
// that matches a write outstanding (exactly, or within a step for a volume) is that write landing:
// it and the writes made before it are done. One that matches the value held before is a write not
// landed yet. Anything else is someone's change; so is the value of a control that let a write go
// unapplied.
template <typename Track>
bool changedByOthers(Track& track, float reading, bool stepped) {
  if (track.overdue) {
    track.overdue = false;
    track.held = reading;
    return true;
  }
  auto& outstanding = track.outstanding;
  auto landed = std::find_if(outstanding.begin(), outstanding.end(),
                             [&](const auto& write) { return !differs(write.value, reading); });
  if (landed == outstanding.end() && stepped) {
    landed = std::find_if(outstanding.begin(), outstanding.end(),
                          [&](const auto& write) { return !differs(write.value, reading, kLandingDistance); });
  }
  if (landed != outstanding.end()) {
    track.landingSlack = std::max(track.landingSlack, std::fabs(reading - landed->value));
    outstanding.erase(outstanding.begin(), landed + 1);
    track.held = reading;
    return false;
  }
  const bool moved = track.held && differs(*track.held, reading);
  track.held = reading;
  if (moved) {
    for (auto& write : outstanding) write.superseded = true;
  }
  return moved;
}

}  // namespace

// The sides are brought to one value, the last that a user set on either side. A side's reading is
// judged against the bridge's own writes to it (changedByOthers): the target still holding its old
// value while a write to it is on its way, or a late write arriving after a newer one, is not a
// change, so it is never copied back over the newer value. When both sides changed, the speaker wins
// on its own notification, the target on its own and on a change of the default output; a change of
// the speaker counts only while it is the default output (otherwise it takes the value back). Then
// each side whose writes, once landed, would not leave it holding that value is written, the older
// writes still on their way notwithstanding, so that the newest value lands last.
void SpeakerVolumeBridge::bringPropertyIntoStep(Property property, bool speakerChanged) {
  const bool isVolume = property == Property::volume;
  const auto selector = isVolume ? kAudioDevicePropertyVolumeScalar : kAudioDevicePropertyMute;
  const auto& channels = isVolume ? volumeChannels_ : muteChannels_;
  const auto aggregate = [&](const std::vector<float>& values) {
    return isVolume ? *loudest(values) : allMuted(values);
  };
  const auto speakerValue = readControl(speaker_, property, kAudioObjectPropertyElementMain);
  if (channels.empty()) {
    // Nothing is forwarded; the speaker's own value is the one to report once forwarding ends.
    if (speakerValue) {
      changedByOthers(tracks_[{speaker_, selector, kAudioObjectPropertyElementMain}], *speakerValue, isVolume);
      if (isVolume) {
        lastVolume_ = *speakerValue;
      } else {
        lastMute_ = *speakerValue != 0 ? 1 : 0;
      }
    }
    return;
  }
  std::vector<float> targetValues;
  for (const auto channel : channels) {
    const auto value = readControl(target_, property, channel);
    if (!value) return;
    targetValues.push_back(*value);
  }
  if (!speakerValue) return;

  // Judged on copies, kept only when the bridge acts on them: a decision it cannot make now is made
  // on the next notification, from the same readings.
  WriteTrack speakerTrack = tracks_[{speaker_, selector, kAudioObjectPropertyElementMain}];
  std::vector<WriteTrack> targetTracks;
  for (const auto channel : channels) targetTracks.push_back(tracks_[{target_, selector, channel}]);
  const bool speakerMoved = changedByOthers(speakerTrack, *speakerValue, isVolume);
  std::vector<bool> channelMoved;
  for (size_t i = 0; i < channels.size(); ++i) {
    channelMoved.push_back(changedByOthers(targetTracks[i], targetValues[i], isVolume));
  }
  const bool targetMoved = std::find(channelMoved.begin(), channelMoved.end(), true) != channelMoved.end();

  if (speakerMoved && targetMoved && !decidingBothMoved_) {
    // Both sides changed since the bridge last looked: the later change wins, and its notification is
    // the later one. Notifications still queued run before the decision, so the side of the last one
    // to arrive is known then.
    lastNotifiedSpeaker_ = speakerChanged;
    if (!bothMovedPending_ && access_.later) {
      bothMovedPending_ = true;
      access_.later(std::chrono::milliseconds(0), [weak = weak_from_this(), under = generation_] {
        const auto bridge = weak.lock();
        if (!bridge || bridge->generation_ != under) return;
        bridge->bothMovedPending_ = false;
        bridge->decidingBothMoved_ = true;
        bridge->bringIntoStep(bridge->lastNotifiedSpeaker_);
        bridge->decidingBothMoved_ = false;
      });
    }
    if (bothMovedPending_) return;
  }

  float wanted = isVolume ? lastVolume_ : static_cast<float>(lastMute_);
  bool targetWins = targetMoved;
  if (speakerMoved && (!targetMoved || speakerChanged)) {
    std::optional<bool> plays;
    try {
      plays = access_.defaultOutput() == speaker_;
    } catch (const platform::ErrorRecord&) {
    }
    if (!plays) return;
    if (*plays) {
      wanted = *speakerValue;
      targetWins = false;
    }
  }
  if (targetWins) {
    // A channel that did not change counts with the value its writes will leave on it.
    std::vector<float> values;
    for (size_t i = 0; i < channels.size(); ++i) {
      values.push_back(channelMoved[i] ? targetValues[i] : targetTracks[i].expected().value_or(targetValues[i]));
    }
    wanted = aggregate(values);
    if (isVolume && wanted > 0) balance_ = values;
  }

  tracks_[{speaker_, selector, kAudioObjectPropertyElementMain}] = speakerTrack;
  for (size_t i = 0; i < channels.size(); ++i) tracks_[{target_, selector, channels[i]}] = targetTracks[i];
  if (isVolume) {
    lastVolume_ = wanted;
  } else {
    lastMute_ = wanted != 0 ? 1 : 0;
  }

  // A stepped control is in step within the step it showed.
  const auto speakerWillHold = speakerTrack.expected();
  if (!speakerWillHold || differs(*speakerWillHold, wanted, std::max(kVolumeTolerance, speakerTrack.landingSlack))) {
    writeTracked(speaker_, property, kAudioObjectPropertyElementMain, wanted);
  }
  std::vector<float> targetWillHold;
  float slack = kVolumeTolerance;
  for (size_t i = 0; i < channels.size(); ++i) {
    targetWillHold.push_back(targetTracks[i].expected().value_or(targetValues[i]));
    slack = std::max(slack, targetTracks[i].landingSlack);
  }
  if (!differs(aggregate(targetWillHold), wanted, slack)) return;
  // Separate channels keep their balance: the loudest takes the new volume, the others scale with it.
  const float reference = balance_.size() == channels.size() ? loudest(balance_).value_or(0) : 0;
  for (size_t i = 0; i < channels.size(); ++i) {
    float value = wanted;
    if (isVolume && channels.size() > 1 && reference > 0 && balance_[i] != reference) {
      value = std::min((balance_[i] * wanted) / reference, 1.0f);
    }
    writeTracked(target_, property, channels[i], value);
  }
}

std::optional<float> SpeakerVolumeBridge::readControl(AudioObjectID device, Property property,
                                                      AudioObjectPropertyElement element) const {
  if (property == Property::volume) return access_.readVolume(device, element);
  const auto muted = access_.readMute(device, element);
  if (!muted) return std::nullopt;
  return *muted != 0 ? 1.0f : 0.0f;
}

void SpeakerVolumeBridge::writeTracked(AudioObjectID device, Property property, AudioObjectPropertyElement element,
                                       float value) {
  AudioObjectPropertySelector selector = kAudioDevicePropertyVolumeScalar;
  if (property == Property::volume) {
    access_.writeVolume(device, element, value);
  } else {
    selector = kAudioDevicePropertyMute;
    access_.writeMute(device, element, value != 0 ? 1 : 0);
  }
  // A write of the value the control holds, with nothing else on its way, changes nothing and is
  // never seen to land.
  WriteTrack& track = tracks_[{device, selector, element}];
  if (track.outstanding.empty() && track.held && !differs(*track.held, value)) return;
  const std::uint64_t id = ++lastWriteId_;
  track.outstanding.push_back({value, id, false});
  if (!access_.later) return;
  // A write that never shows up (a device that accepts writes and ignores them, or a landing whose
  // notification never came) is looked at again once it has had its time.
  const std::int64_t writtenUnder = generation_;
  access_.later(writeLandingLimit, [weak = weak_from_this(), writtenUnder, id] {
    const auto bridge = weak.lock();
    if (bridge && bridge->generation_ == writtenUnder) bridge->writeOverdue(id);
  });
}

void SpeakerVolumeBridge::writeOverdue(std::uint64_t id) {
  for (auto& [control, track] : tracks_) {
    auto& outstanding = track.outstanding;
    const auto write = std::find_if(outstanding.begin(), outstanding.end(), [&](const auto& w) { return w.id == id; });
    if (write == outstanding.end()) continue;
    const float written = write->value;
    const bool superseded = write->superseded;
    outstanding.erase(outstanding.begin(), write + 1);
    if (superseded) return;
    const auto [device, selector, element] = control;
    const Property property = selector == kAudioDevicePropertyMute ? Property::mute : Property::volume;
    const auto now = readControl(device, property, element);
    if (!now) return;
    const bool landed = std::any_of(outstanding.begin(), outstanding.end(),
                                    [&](const auto& w) { return !differs(w.value, *now); }) ||
                        !differs(written, *now, property == Property::volume ? kLandingDistance : kVolumeTolerance);
    if (landed) {
      // Its notification was lost among others, or the control stepped to the value it held already.
      changedByOthers(track, *now, property == Property::volume);
      if (!differs(written, *now, kLandingDistance)) {
        track.landingSlack = std::max(track.landingSlack, std::fabs(*now - written));
      }
    } else {
      track.overdue = true;
    }
    bringIntoStep(false);
    return;
  }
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

void SpeakerVolumeBridge::clearLeftoverForwarding() noexcept { clearSpeakerForwarding(); }

bool SpeakerVolumeBridge::clearSpeakerForwarding() noexcept {
  try {
    for (const auto& entry : access_.devices()) {
      if (entry.uid != speakerUID) continue;
      try {
        if (access_.supportsForwarding(entry.id)) access_.forward(entry.id, 0);
      } catch (...) {
        // A driver that refuses it now has nothing to wait for; forwarding starts afresh at the next
        // select.
      }
      return true;
    }
  } catch (...) {
  }
  return false;
}

void SpeakerVolumeBridge::watchForReturningSpeaker() noexcept {
  // The speaker may be back already (under a new id); otherwise the device list tells when it is.
  if (clearSpeakerForwarding()) return;
  try {
    listen(system,
           {platform::kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain},
           &SpeakerVolumeBridge::returningSpeakerCheck);
  } catch (const platform::ErrorRecord&) {
    // Then the end of the lease clears it.
  }
}

void SpeakerVolumeBridge::returningSpeakerCheck() {
  // Done watching once cleared: stop() only unregisters here, as nothing is forwarded.
  if (clearSpeakerForwarding()) stop();
}

}  // namespace orvo::route
