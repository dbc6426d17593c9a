#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "route/lease/speaker_volume_access.h"

namespace orvo::route {

// Keeps the virtual speaker and one physical output device (the target) in step: while the virtual
// speaker is the default output its volume and mute are copied onto the target, and the target's are
// copied back. Every method must run on volumeQueue, where all listener callbacks are delivered too;
// that serial queue is why the bridge needs no lock. Listener callbacks hold only weak references and
// carry the generation they were registered under, so callbacks that arrive after stop() (or after
// the bridge is gone) do nothing.
class SpeakerVolumeBridge : public std::enable_shared_from_this<SpeakerVolumeBridge> {
 public:
  // No hardware access happens here.
  static std::shared_ptr<SpeakerVolumeBridge> create(SpeakerVolumeAccess access);

  // Unregisters listeners that stop() did not get to remove. Writes nothing to the hardware.
  ~SpeakerVolumeBridge();
  SpeakerVolumeBridge(const SpeakerVolumeBridge&) = delete;
  SpeakerVolumeBridge& operator=(const SpeakerVolumeBridge&) = delete;

  // Chooses the physical output device called name (or labelled "name (suffix)") as the target and
  // starts forwarding. Returns the report, or the not-supported object when the virtual speaker lacks
  // the volume-forwarded property. Raises ("ORVOVolume", 404) when the name matches no single output
  // device or the virtual speaker is absent (the bridge is then unchanged), and the status of a failed
  // hardware call (after a failure from the first write on, the bridge is left idle).
  nlohmann::json select(const std::string& name);

  // "supported", "targetUID", "hardwareVolume", "hardwareMute", "volume", "muted".
  nlohmann::json report() const;

  // Ends forwarding: silences queued callbacks, unregisters every listener and clears the forwarding
  // mask. Keeps the channels and last values so that a later report still shows them.
  void stop() noexcept;

  using Handler = void (SpeakerVolumeBridge::*)();
  // Registers handler for changes of the property; it runs only while this bridge exists and no
  // stop() has happened since. Raises what observe raises.
  void listen(AudioObjectID object, const AudioObjectPropertyAddress& where, Handler handler);

  // Clears a forwarding mask that an earlier lease, ended without its clean-up, left on the virtual
  // speaker. Never fails: without a speaker or the property there is nothing to clear.
  void clearLeftoverForwarding() noexcept;

  // Listener handlers: a change of the virtual speaker (virtualChanged); of the target or of the
  // default output device (physicalChanged). Each brings volume and mute into step by the echo rule
  // (in the .cc file): a side that moved away from the value last in step is copied onto the other, the
  // speaker only while it is the default output. Failures are absorbed: a failed read leaves its
  // property alone, a failed write stops the bridge. deviceListChanged stops the bridge when the
  // target or the virtual speaker is gone or has a new id.
  void virtualChanged();
  void physicalChanged();
  void deviceListChanged();

 private:
  explicit SpeakerVolumeBridge(SpeakerVolumeAccess access);

  // The target's volume at each of its channels; empty when a read gives nothing.
  std::vector<float> targetVolumes() const;
  // 1 when every mute channel of the target is muted, 0 when not; nothing without channels or when a
  // read gives nothing.
  std::optional<std::uint32_t> targetMuted() const;
  std::uint32_t forwardingMask() const;
  void bringIntoStep(bool speakerChanged);
  // Copies the speaker's volume (or mute) onto the target and waits, at most writeLandingLimit, for
  // the target to read back what was written.
  void writeTargetVolume(float volume, float reference);
  void writeTargetMute(std::uint32_t muted);
  nlohmann::json notSupported() const;

  SpeakerVolumeAccess access_;
  AudioObjectID speaker_ = 0;  // non-zero only while forwarding
  AudioObjectID target_ = 0;
  std::string targetUID_;
  std::vector<AudioObjectPropertyElement> volumeChannels_;
  std::vector<AudioObjectPropertyElement> muteChannels_;
  // The values in step on both sides: set whenever the bridge writes one side or finds both equal.
  float lastVolume_ = 1.0f;
  std::uint32_t lastMute_ = 0;
  std::int64_t generation_ = 0;
  std::vector<ListenerRemover> listeners_;
};

}  // namespace orvo::route
