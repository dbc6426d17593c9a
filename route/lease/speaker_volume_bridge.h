#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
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
  // default output device (physicalChanged). Each brings volume and mute into step (in the .cc file):
  // the value a user last set on either side wins, the speaker's only while it is the default output,
  // and a reading that shows one of the bridge's own writes landing is never taken for a user's change.
  // Failures are absorbed: a failed read leaves its property alone, a failed write stops the bridge.
  // deviceListChanged stops the bridge when the target or the virtual speaker is gone or has a new id.
  void virtualChanged();
  void physicalChanged();
  void deviceListChanged();

 private:
  explicit SpeakerVolumeBridge(SpeakerVolumeAccess access);

  enum class Property { volume, mute };

  // One write the bridge made that has not been seen to land yet.
  struct PendingWrite {
    float value;
    std::uint64_t id;
    // Someone changed the control since: the write is still recognised when it lands, and the value
    // wanted is written again then.
    bool superseded = false;
  };
  // What the bridge knows of one control it writes (a side's volume or mute at one element).
  struct WriteTrack {
    std::optional<float> held;  // the value last read, or found by a write landing
    std::deque<PendingWrite> outstanding;  // oldest first; writes to one control land in order
    float landingSlack = 0;  // how far from the value written a write of it landed: a stepped control
    bool overdue = false;  // a write did not land in time; the value held stands as someone's change

    // The value the control holds once its outstanding writes have landed, as far as the bridge knows.
    std::optional<float> expected() const {
      return outstanding.empty() || outstanding.back().superseded ? held : outstanding.back().value;
    }
  };
  using ControlKey = std::tuple<AudioObjectID, AudioObjectPropertySelector, AudioObjectPropertyElement>;

  // The target's volume at each of its channels; empty when a read gives nothing.
  std::vector<float> targetVolumes() const;
  // 1 when every mute channel of the target is muted, 0 when not; nothing without channels or when a
  // read gives nothing.
  std::optional<std::uint32_t> targetMuted() const;
  std::uint32_t forwardingMask() const;
  void bringIntoStep(bool speakerChanged);
  void bringPropertyIntoStep(Property property, bool speakerChanged);
  // Writes value to a control and remembers it as outstanding until it is seen to land or
  // writeLandingLimit has passed. Raises what the write raises.
  void writeTracked(AudioObjectID device, Property property, AudioObjectPropertyElement element, float value);
  // The write with that id has had its time: the control's value is read once more and stands.
  void writeOverdue(std::uint64_t id);
  std::optional<float> readControl(AudioObjectID device, Property property, AudioObjectPropertyElement element) const;
  // Clears the mask of the virtual speaker, wherever it now is. False when there is no speaker (or no
  // device list) to clear it on; a refused write is tried only once.
  bool clearSpeakerForwarding() noexcept;
  // The virtual speaker went away with its mask set: it is cleared as soon as the speaker is back.
  void watchForReturningSpeaker() noexcept;
  void returningSpeakerCheck();
  nlohmann::json notSupported() const;

  SpeakerVolumeAccess access_;
  AudioObjectID speaker_ = 0;  // non-zero only while forwarding
  AudioObjectID target_ = 0;
  std::string targetUID_;
  std::vector<AudioObjectPropertyElement> volumeChannels_;
  std::vector<AudioObjectPropertyElement> muteChannels_;
  // The values that the two sides are being brought to: the last a user set on either side (or, after
  // a write that the target did not apply, what the target holds).
  float lastVolume_ = 1.0f;
  std::uint32_t lastMute_ = 0;
  // The target's channel volumes when their loudest was last above 0: the balance that separate
  // channels keep, also through a volume of 0.
  std::vector<float> balance_;
  std::int64_t generation_ = 0;
  std::vector<ListenerRemover> listeners_;
  // Both sides were seen changed: the decision waits for the notifications still queued.
  bool bothMovedPending_ = false;
  bool decidingBothMoved_ = false;
  bool lastNotifiedSpeaker_ = false;
  std::map<ControlKey, WriteTrack> tracks_;
  std::uint64_t lastWriteId_ = 0;
};

}  // namespace orvo::route
