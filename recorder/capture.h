#pragma once

// Capture from the virtual microphone: the device search, the real-time IO callback, the ring buffer
// between the IO thread and the main thread, and the counters the event log reports.
//
// The ring has exactly one producer (`capture`, on the device's IO thread) and one consumer (`drain`,
// on the main thread). Everything here is process-wide and lives for the whole run.

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

#include "platform/audio_types.h"

inline constexpr std::uint32_t ring_frames = 524288;  // a power of two: positions are masked
inline constexpr std::uint64_t ring_mask = ring_frames - 1;

// Samples as they go into the file: signed 16-bit, little-endian whatever the host.
extern std::int16_t ring[ring_frames];

extern std::atomic<std::uint64_t> written;          // frames ever stored (producer index)
extern std::atomic<std::uint64_t> consumed;         // frames ever written out (consumer index)
extern std::atomic<std::uint64_t> callbacks;        // callbacks that carried usable input
extern std::atomic<std::uint64_t> dropped;          // frames lost because the ring was full
extern std::atomic<std::uint64_t> discontinuities;  // jumps of the device's sample time
extern std::atomic<std::uint64_t> last_sample;      // latest device sample time, truncated
extern std::atomic<std::uint64_t> last_host;        // latest device host time, in host ticks

// Where the next input should begin in device sample time; negative until the first input sets it.
// Touched by `capture` alone.
extern double expected_sample;

// The device's input stream format, filled by the run sequence's format query; zero until then.
extern orvo::platform::AudioStreamBasicDescription format;

// Set to 1 by `request_stop`; a signal handler may store to it.
extern std::atomic<int> stop_requested;
static_assert(std::atomic<int>::is_always_lock_free);

// One 32-bit float sample to signed 16-bit: 0 for NaN and infinities, 32767 from 1.0 up, -32768 from
// -1.0 down, otherwise x × 32767 in single precision truncated toward zero.
inline std::int16_t convert_sample(float x) {
  if (std::isnan(x) || std::isinf(x)) return 0;
  if (x >= 1.0f) return 32767;
  if (x <= -1.0f) return -32768;
  return static_cast<std::int16_t>(x * 32767.0f);
}

// The sample as stored in the ring and the file.
inline std::int16_t little_endian_sample(std::int16_t value) {
  if constexpr (std::endian::native == std::endian::big) {
    const auto bits = static_cast<std::uint16_t>(value);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((bits << 8) | (bits >> 8)));
  }
  return value;
}

// The id of the last device in the system's device list named exactly "ORVO Microphone", or 0. *status
// receives the device-list query's status, 12 when the list buffer cannot be allocated, or 0.
orvo::platform::AudioObjectID find_device(orvo::platform::OSStatus* status);

// The IO procedure: stores the first channel of the input buffer in the ring. Takes no lock, allocates
// nothing and makes no system call. Always returns 0.
orvo::platform::OSStatus capture(orvo::platform::AudioObjectID device, const orvo::platform::AudioTimeStamp* now,
                                 const orvo::platform::AudioBufferList* input_data,
                                 const orvo::platform::AudioTimeStamp* input_time,
                                 orvo::platform::AudioBufferList* output_data,
                                 const orvo::platform::AudioTimeStamp* output_time, void* client_data);

// Main thread only. Appends every frame stored so far to the WAV file on fd, behind the *frames_in_file
// samples its data chunk already holds, and adds the samples written to *frames_in_file. The writes go
// to the descriptor at explicit offsets, so the count is exactly what the file accepted: the file
// always holds one unbroken run of samples in capture order. Returns 1, or 0 when a write failed (errno
// tells why); then half a sample left by the failed write is cut off the file again, and what was not
// written stays in the ring for a later call.
int drain(int fd, std::uint32_t* frames_in_file);

// The SIGTERM, SIGINT and SIGHUP handler: sets stop_requested, nothing else.
void request_stop(int signal_number);
