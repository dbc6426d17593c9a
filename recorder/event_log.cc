#include "recorder/event_log.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/host_time.h"
#include "recorder/capture.h"

namespace {

// Writes all of text at the descriptor's offset, carrying on after a partial write. Whether it did.
bool write_whole(int fd, const char* text, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, text + done, size - done);
    if (n > 0) {
      done += std::size_t(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Puts text at the end of the log in one piece. A full file system or a file-size limit can take
// part of it and refuse the rest; the fragment is cut off again, since the next record would
// otherwise be glued to it. Should the cut fail as well, the next record is still written from where
// this one began, over the fragment.
void append(event_log& log, const char* text, std::size_t size) {
  if (write_whole(log.fd, text, size)) {
    log.length += off_t(size);
    return;
  }
  while (ftruncate(log.fd, log.length) != 0 && errno == EINTR) {
  }
  lseek(log.fd, log.length, SEEK_SET);
}

}  // namespace

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void event(event_log& log, const char* name, const char* reason, std::int64_t status) {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const orvo::platform::HostTimebase timebase = orvo::platform::hostTimebase();
  timespec monotonic{};
  clock_gettime(CLOCK_MONOTONIC, &monotonic);

  const long long at_unix_ms = static_cast<long long>(wall.tv_sec) * 1000 + wall.tv_nsec / 1000000;
  const double monotonic_ms =
      (static_cast<double>(monotonic.tv_nsec) / 1e9 + static_cast<double>(monotonic.tv_sec)) * 1000.0;
  char text[2 * record_capacity];
  const std::size_t pending = log.pending_length;
  std::memcpy(text, log.pending, pending);
  log.pending_length = 0;
  const int length = std::snprintf(
      text + pending, sizeof text - pending,
      "{\"atUnixMs\":%lld,\"monotonicMs\":%.3f,\"hostTicksToNsNumerator\":%" PRIu32
      ",\"hostTicksToNsDenominator\":%" PRIu32 ",\"event\":\"%s\",\"reason\":\"%s\",\"status\":%" PRId64
      ",\"capturedFrames\":%" PRIu64 ",\"droppedFrames\":%" PRIu64 ",\"timestampDiscontinuities\":%" PRIu64
      ",\"deviceSampleTime\":%" PRIu64 ",\"deviceHostTime\":%" PRIu64 "}\n",
      at_unix_ms, monotonic_ms, timebase.numerator, timebase.denominator, name, reason, status, written.load(),
      dropped.load(), discontinuities.load(), last_sample.load(), last_host.load());
  // A record that did not fit would be cut off without its line feed: it is left out instead.
  if (length < 0 || std::size_t(length) >= sizeof text - pending) return;
  append(log, text, pending + std::size_t(length));
}

void recording_point(event_log& log, const orvo::platform::AudioStreamBasicDescription& device_format,
                     double max_seconds) {
  const int length =
      std::snprintf(log.pending, sizeof log.pending,
                    "{\"event\":\"recording_point\",\"device\":\"ORVO Microphone\",\"recordingPoint\":"
                    "\"local_orvo_virtual_microphone\",\"farEndRecording\":false,\"sampleRate\":%.0f,\"channels\":1,"
                    "\"bitsPerSample\":16,\"deviceChannels\":%" PRIu32
                    ",\"channelSelection\":\"first\",\"maxDurationSeconds\":%.3f}\n",
                    device_format.mSampleRate, device_format.mChannelsPerFrame, max_seconds);
  log.pending_length = length > 0 && std::size_t(length) < sizeof log.pending ? std::size_t(length) : 0;
}
