#include "route/route_restore.h"

#include "platform/error_record.h"
#include "route/process_values.h"
#include "route/write_confirmation.h"

namespace orvo::route {

using platform::kAudioHardwarePropertyDefaultInputDevice;
using platform::kAudioHardwarePropertyDefaultOutputDevice;

namespace {

struct DirectionOutcome {
  bool restored = false;
  bool fallback = false;
};

DirectionOutcome restoreDirection(AudioObjectPropertySelector selector, const std::string& savedUID,
                                  bool allowMissingSaved, const RestoreAccess& access) {
  const std::string currentUID = access.readUID(access.readDefault(selector));
  if (currentUID.empty()) return {};
  if (!isVirtualUID(currentUID)) return {.restored = true};

  std::optional<AudioObjectID> target;
  bool fallback = false;
  if (isPhysicalUID(savedUID)) target = access.findDevice(savedUID);
  if (!target) {
    // A saved device that is physical but gone is always replaced; a saved UID that was never
    // physical only when the caller allows it.
    if (!isPhysicalUID(savedUID) && !allowMissingSaved) return {};
    target = access.findFallback(selector);
    if (!target) return {};
    fallback = true;
  }

  const std::string targetUID = access.readUID(*target);
  if (!isPhysicalUID(targetUID)) return {};

  // Someone may have moved the default off the virtual devices since the first read; theirs stands.
  const std::string nowUID = access.readUID(access.readDefault(selector));
  if (nowUID.empty()) return {};
  if (!isVirtualUID(nowUID)) return {.restored = true};

  access.writeDefault(selector, *target);

  // The write can be accepted and still leave another device as the default, or land a little later.
  const bool restored = awaitWrite([&] { return access.readUID(access.readDefault(selector)) == targetUID; });
  return {.restored = restored, .fallback = fallback && restored};
}

DirectionOutcome restoreDirectionQuietly(AudioObjectPropertySelector selector, const std::string& savedUID,
                                         bool allowMissingSaved, const RestoreAccess& access) {
  try {
    return restoreDirection(selector, savedUID, allowMissingSaved, access);
  } catch (const platform::ErrorRecord&) {
    return {};
  }
}

}  // namespace

nlohmann::json restoreRoute(const std::string& inputUID, const std::string& outputUID, bool allowMissingSaved,
                            const RestoreAccess& access) {
  const DirectionOutcome input =
      restoreDirectionQuietly(kAudioHardwarePropertyDefaultInputDevice, inputUID, allowMissingSaved, access);
  const DirectionOutcome output =
      restoreDirectionQuietly(kAudioHardwarePropertyDefaultOutputDevice, outputUID, allowMissingSaved, access);
  return {
      {"restored", input.restored && output.restored},
      {"inputRestored", input.restored},
      {"outputRestored", output.restored},
      {"fallbackUsed", input.fallback || output.fallback},
      {"inputFallback", input.fallback},
      {"outputFallback", output.fallback},
  };
}

}  // namespace orvo::route
