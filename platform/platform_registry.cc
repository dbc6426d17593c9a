#include <atomic>

#include "platform/accessibility.h"
#include "platform/audio_hardware.h"
#include "platform/os_version.h"
#include "platform/pointer_events.h"

namespace orvo::platform {
namespace {
std::atomic<AudioHardware*> installedAudioHardware{nullptr};
std::atomic<Accessibility*> installedAccessibility{nullptr};
std::atomic<PointerEvents*> installedPointerEvents{nullptr};
}  // namespace

AudioHardware& audioHardware() {
  AudioHardware* installed = installedAudioHardware.load();
  return installed ? *installed : backendAudioHardware();
}
void setAudioHardware(AudioHardware* hardware) { installedAudioHardware.store(hardware); }

Accessibility& accessibility() {
  Accessibility* installed = installedAccessibility.load();
  return installed ? *installed : backendAccessibility();
}
void setAccessibility(Accessibility* accessibility) { installedAccessibility.store(accessibility); }

PointerEvents& pointerEvents() {
  PointerEvents* installed = installedPointerEvents.load();
  return installed ? *installed : backendPointerEvents();
}
void setPointerEvents(PointerEvents* events) { installedPointerEvents.store(events); }

bool isOperatingSystemAtLeast(const OperatingSystemVersion& wanted) {
  const OperatingSystemVersion running = operatingSystemVersion();
  if (running.majorVersion != wanted.majorVersion) return running.majorVersion > wanted.majorVersion;
  if (running.minorVersion != wanted.minorVersion) return running.minorVersion > wanted.minorVersion;
  return running.patchVersion >= wanted.patchVersion;
}

}  // namespace orvo::platform
