#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/audio_types.h"

// The recorder's JSON-lines event log. Main thread only. Write errors on the log are not detected: a
// lost record changes neither the recording nor the exit status.

// CLOCK_MONOTONIC in seconds.
double monotonic_seconds();

// Writes one event record (clocks, host timebase, name, reason, status and the capture counters) and
// flushes it. name and reason are written between quotes as they are: they hold only lower-case letters
// and underscores.
void event(std::FILE* events, const char* name, const char* reason, std::int64_t status);

// Writes the recording point record that describes what is recorded, without flushing: the "started"
// record that follows it pushes both out together.
void recording_point(std::FILE* events, const orvo::platform::AudioStreamBasicDescription& device_format,
                     double max_seconds);
