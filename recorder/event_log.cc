#include "recorder/event_log.h"

#include <cinttypes>
#include <ctime>

#include "platform/host_time.h"
#include "recorder/capture.h"

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void event(std::FILE* events, const char* name, const char* reason, std::int64_t status) {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const orvo::platform::HostTimebase timebase = orvo::platform::hostTimebase();
  timespec monotonic{};
  clock_gettime(CLOCK_MONOTONIC, &monotonic);

  const long long at_unix_ms = static_cast<long long>(wall.tv_sec) * 1000 + wall.tv_nsec / 1000000;
  const double monotonic_ms =
      (static_cast<double>(monotonic.tv_nsec) / 1e9 + static_cast<double>(monotonic.tv_sec)) * 1000.0;
  std::fprintf(events,
               "{\"atUnixMs\":%lld,\"monotonicMs\":%.3f,\"hostTicksToNsNumerator\":%" PRIu32
               ",\"hostTicksToNsDenominator\":%" PRIu32 ",\"event\":\"%s\",\"reason\":\"%s\",\"status\":%" PRId64
               ",\"capturedFrames\":%" PRIu64 ",\"droppedFrames\":%" PRIu64 ",\"timestampDiscontinuities\":%" PRIu64
               ",\"deviceSampleTime\":%" PRIu64 ",\"deviceHostTime\":%" PRIu64 "}\n",
               at_unix_ms, monotonic_ms, timebase.numerator, timebase.denominator, name, reason, status, written.load(),
               dropped.load(), discontinuities.load(), last_sample.load(), last_host.load());
  std::fflush(events);
}

void recording_point(std::FILE* events, const orvo::platform::AudioStreamBasicDescription& device_format,
                     double max_seconds) {
  std::fprintf(events,
               "{\"event\":\"recording_point\",\"device\":\"ORVO Microphone\",\"recordingPoint\":"
               "\"local_orvo_virtual_microphone\",\"farEndRecording\":false,\"sampleRate\":%.0f,\"channels\":1,"
               "\"bitsPerSample\":16,\"deviceChannels\":%" PRIu32
               ",\"channelSelection\":\"first\",\"maxDurationSeconds\":%.3f}\n",
               device_format.mSampleRate, device_format.mChannelsPerFrame, max_seconds);
}
