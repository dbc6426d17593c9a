/*
 * The same install-or-backend choice for audio hardware: an installed pointer, read atomically,
 * serves audioHardware(), and null falls back to the backend's.
 */
#include "platform/audio_hardware.h"

#include <atomic>

namespace orvo::platform {
namespace {
std::atomic<AudioHardware*> installedAudioHardware{nullptr};
}  // namespace

AudioHardware& audioHardware() {
  AudioHardware* installed = installedAudioHardware.load();
  return installed ? *installed : backendAudioHardware();
}
void setAudioHardware(AudioHardware* hardware) { installedAudioHardware.store(hardware); }

}  // namespace orvo::platform
