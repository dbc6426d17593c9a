#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/audio_types.h"

// The recorder's JSON-lines event log. Main thread only. Write errors on the log are not reported: a
// lost record changes neither the recording nor the exit status. What a host reads is never torn,
// though: a record reaches the file whole or not at all, so every line of the log is a JSON object.

inline constexpr std::size_t record_capacity = 512;  // the longest record is under 400 bytes

struct event_log {
  int fd = -1;
  off_t length = 0;               // the end of the last whole record, where the next one goes
  char pending[record_capacity];  // the recording point record, until the record that follows it
  std::size_t pending_length = 0;
};

// CLOCK_MONOTONIC in seconds.
double monotonic_seconds();

// Writes one event record (clocks, host timebase, name, reason, status and the capture counters) with
// a pending recording point record before it. name and reason are written between quotes as they
// are: they hold only lower-case letters and underscores.
void event(event_log& log, const char* name, const char* reason, std::int64_t status);

// Makes the recording point record that describes what is recorded, to be written with the "started"
// record that follows it, so that a host sees both lines together.
void recording_point(event_log& log, const orvo::platform::AudioStreamBasicDescription& device_format,
                     double max_seconds);
