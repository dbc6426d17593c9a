#pragma once

// Helpers for running orvo-demo-recorder against the simulated machine and reading what it leaves:
// worlds with a virtual microphone, the event log, and the WAV file (also as a standard reader sees it).
// Compiled once in recorder_e2e_support.cc: the regular expression and JSON code they use is most of
// what a test including them would otherwise compile.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recorder/capture.h"
#include "tests/support/output_schemas.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {

inline constexpr int microphone_id = 40;

nlohmann::json stream_format(double rate, int channels);

// The virtual microphone: 48 kHz float stereo, a 440 Hz sine on the first channel and a constant on the
// second, so that a file holding anything but the first channel shows it.
nlohmann::json virtual_microphone();

nlohmann::json machine(nlohmann::json devices);

nlohmann::json machine_with_microphone();

// The first-channel sample n as the simulated device computes it, converted as the recorder stores it.
std::int16_t expected_sine_sample(std::uint64_t n);

// The recording's files in a fresh directory.
struct RecordingFiles {
  TempDir dir;
  std::string wav = dir.file("audio.wav");
  std::string events = dir.file("events.jsonl");
};

std::vector<std::string> recorder_args(const RecordingFiles& files, const std::string& seconds,
                                       pid_t parent = getpid());

// orvo-demo-recorder ARGS run to its end on WORLD (killed after 30 s).
ProcessResult record(const TestWorld& world, const std::vector<std::string>& args);

// record under a file-size limit (RLIMIT_FSIZE) of `bytes`, with SIGXFSZ at its default action, as a host
// that resets signals for its children (Python's subprocess) starts it.
ProcessResult record_with_file_size_limit(const TestWorld& world, const std::vector<std::string>& args,
                                          std::size_t bytes);

// Whether this system lets a test mount a private tmpfs (in a user and mount namespace of its own);
// when not, why.
bool private_tmpfs_possible(std::string* why);

// The write end of a pipe whose read end is already closed: nobody will ever read what goes in.
int pipe_without_reader();

std::vector<std::string> lines_of(const std::string& text);

// One event record line, whole: every key in its order and format.
bool is_event_record(const std::string& line);

std::string recording_point_line(int device_channels, const char* max_seconds);

// The event log read back: the recording point line (if any) and the event records.
struct EventLog {
  std::string recording_point;
  std::vector<nlohmann::json> records;

  // "event/reason/status" of each record, for comparing whole sequences.
  std::vector<std::string> sequence() const;
  const nlohmann::json& last() const { return records.back(); }
};

EventLog read_event_log(const std::string& path);

// Polls the event log until a record with that event name has been written.
bool wait_for_event(const std::string& path, const std::string& name, int count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The WAV file as this test reads it: the header fields and the samples after the 44-byte header.
struct WavFile {
  std::uint32_t riff_size = 0, sample_rate = 0, byte_rate = 0, data_size = 0;
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::vector<std::int16_t> samples;  // everything after the header
};

WavFile read_wav(const std::string& path);

// What Python's wave module makes of the file: "channels sample-width rate frames bytes-read", or its
// error.
std::string python_wave_reading(const std::string& path);

// The file's header describes exactly the samples the file holds, a standard reader reads them all, and
// they are the device's first channel from the first frame on. Returns the number of samples.
std::size_t expect_truthful_wav(const std::string& path);

mode_t permission_bits(const std::string& path);

bool exists(const std::string& path);

}  // namespace orvo::test
