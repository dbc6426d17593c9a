// orvo-demo-recorder AUDIO.wav EVENTS.jsonl MAX_SECONDS PARENT_PID
//
// Records the virtual microphone into a 16-bit mono WAV file with a JSON-lines event log, until a signal,
// the duration limit, the parent's exit or a failure. Reports only through the log and the exit status.

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/audio_hardware.h"
#include "platform/help_and_version.h"
#include "platform/standard_descriptors.h"
#include "recorder/arguments.h"
#include "recorder/capture.h"
#include "recorder/event_log.h"
#include "recorder/usage_text.h"
#include "recorder/wav_header.h"

using orvo::platform::AudioObjectID;
using orvo::platform::AudioObjectPropertyAddress;
using orvo::platform::OSStatus;

namespace {

constexpr int exit_ok = 0;
constexpr int exit_usage = 2;
constexpr int exit_files = 3;
constexpr int exit_disk = 4;
constexpr int exit_device = 5;
constexpr int exit_io_proc = 6;

constexpr std::uint64_t min_free_bytes = 134217728;  // 128 MiB
constexpr double tick_seconds = 1.0;
constexpr double callback_timeout_seconds = 5.0;
constexpr useconds_t pass_sleep_us = 20000;

struct run_state {
  event_log events;            // its descriptor is -1 once closed
  std::FILE* audio = nullptr;  // owns audio_fd; the file's bytes go through the descriptor (see drain)
  int audio_fd = -1;
  AudioObjectID device = 0;
  orvo::platform::AudioDeviceIOProcID io_proc = nullptr;
  std::uint32_t frames_in_file = 0;
  double max_seconds = 0;
  pid_t parent_pid = 0;
  double start_time = 0;
  double last_progress_time = 0;
  double last_callback_change = 0;
  std::uint64_t seen_callbacks = 0;
  std::uint64_t seen_dropped = 0;
  std::uint64_t seen_discontinuities = 0;
  const char* stop_reason = "duration_limit";
  int run_status = exit_ok;
};

void install_stop_handler() {
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // an interrupted file write carries on instead of failing the recording
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A hang-up (the host's terminal or session going away) ends the recording cleanly too, instead of
  // killing it with a header up to a second behind the data. One that the recorder was started with
  // ignored stays ignored: whoever started it so (nohup) asked for it to outlive the session.
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
}

// Writes an "error" record and makes status the run status.
void fail(run_state& run, const char* reason, std::int64_t code, int status) {
  event(run.events, "error", reason, code);
  run.run_status = status;
}

// A failure that ends the recording: its "error" record, its run status and the stop reason "error".
// Returns false, the answer of a check that stops the recording.
bool stop_on_failure(run_state& run, const char* reason, std::int64_t code, int status) {
  fail(run, reason, code, status);
  run.stop_reason = "error";
  return false;
}

// Whether at least 128 MiB are available to unprivileged users on the file system of fd. When not,
// *status is the query's error number, or 0 when only the space is too low.
bool enough_free_space(int fd, std::int64_t* status) {
  struct statvfs space {};
  if (fstatvfs(fd, &space) != 0) {
    *status = errno;
    return false;
  }
  *status = 0;
  return std::uint64_t(space.f_bavail) * std::uint64_t(space.f_frsize) >= min_free_bytes;
}

bool format_accepted(OSStatus status) {
  return status == 0 && format.mFormatID == orvo::platform::kAudioFormatLinearPCM &&
         (format.mFormatFlags & orvo::platform::kAudioFormatFlagIsFloat) != 0 &&
         (format.mFormatFlags & orvo::platform::kAudioFormatFlagIsBigEndian) == 0 && format.mBitsPerChannel == 32 &&
         format.mSampleRate >= 8000.0 && format.mSampleRate <= 192000.0 && format.mChannelsPerFrame != 0;
}

// The header's rate at the end of a run: the device's when it reported a usable one. A rate that cannot
// be written into the header's 32-bit byte-rate field counts as unusable too.
std::int32_t final_rate() {
  const double rate = format.mSampleRate;
  if (rate >= 8000.0 && rate <= double(std::numeric_limits<std::int32_t>::max())) return std::int32_t(rate);
  return 48000;
}

// Startup from the provisional header to the started device. False with the run status set and the
// "error" record written when a step fails.
bool start_recording(run_state& run) {
  auto& hardware = orvo::platform::audioHardware();
  if (!wav_header(run.audio_fd, 48000, 0)) {
    fail(run, "wav_header", errno, exit_disk);
    return false;
  }
  std::int64_t space_status = 0;
  if (!enough_free_space(run.audio_fd, &space_status)) {
    fail(run, "disk_space", space_status, exit_disk);
    return false;
  }

  // Before the first query: without a notification thread of its own Core Audio leaves this process
  // with the device list and alive flags it first saw, and the tick would never see the device go.
  // A refusal ends nothing: the callback watchdog still stops a recording whose device went away.
  hardware.useOwnNotificationThread();
  OSStatus status = 0;
  run.device = find_device(&status);
  if (run.device == 0) {
    fail(run, "device_unavailable", status, exit_device);
    return false;
  }

  const AudioObjectPropertyAddress format_address{orvo::platform::kAudioDevicePropertyStreamFormat,
                                                  orvo::platform::kAudioObjectPropertyScopeInput,
                                                  orvo::platform::kAudioObjectPropertyElementMain};
  std::uint32_t size = sizeof format;
  status = hardware.getPropertyData(run.device, format_address, &size, &format);
  if (!format_accepted(status)) {
    fail(run, "unsupported_device_format", status, exit_device);
    return false;
  }

  if (!wav_header(run.audio_fd, std::int32_t(format.mSampleRate), 0)) {
    fail(run, "wav_header", errno, exit_disk);
    return false;
  }

  status = hardware.createIOProcID(run.device, capture, nullptr, &run.io_proc);
  if (status != 0) {
    run.io_proc = nullptr;
    fail(run, "create_io_proc", status, exit_io_proc);
    return false;
  }
  status = hardware.deviceStart(run.device, run.io_proc);
  if (status != 0) {
    fail(run, "device_start", status, exit_io_proc);
    return false;
  }

  recording_point(run.events, format, run.max_seconds);
  event(run.events, "started", "", 0);
  return true;
}

// The once-a-second checks. False when the recording must stop (stop reason and run status set); a tick
// that stops updates none of the seen values.
bool tick(run_state& run, double now) {
  if (kill(run.parent_pid, 0) != 0 && errno == ESRCH) {
    run.stop_reason = "parent_exited";
    run.run_status = exit_ok;
    return false;
  }
  std::int64_t space_status = 0;
  if (!enough_free_space(run.audio_fd, &space_status)) {
    return stop_on_failure(run, "disk_space", space_status, exit_disk);
  }

  const AudioObjectPropertyAddress alive_address{orvo::platform::kAudioDevicePropertyDeviceIsAlive,
                                                 orvo::platform::kAudioObjectPropertyScopeGlobal,
                                                 orvo::platform::kAudioObjectPropertyElementMain};
  std::uint32_t alive = 0;
  std::uint32_t size = sizeof alive;
  const OSStatus status = orvo::platform::audioHardware().getPropertyData(run.device, alive_address, &size, &alive);
  if (status != 0 || alive == 0) return stop_on_failure(run, "device_lost", status, exit_device);

  const std::uint64_t callbacks_now = callbacks.load();
  double last_callback_change = run.last_callback_change;
  if (callbacks_now != run.seen_callbacks) last_callback_change = now;
  if (now - last_callback_change >= callback_timeout_seconds) {
    return stop_on_failure(run, "audio_callback_timeout", 0, exit_device);
  }

  const std::uint64_t dropped_now = dropped.load();
  const std::uint64_t discontinuities_now = discontinuities.load();
  if (dropped_now != run.seen_dropped) event(run.events, "discontinuity", "ring_overflow", 0);
  if (discontinuities_now != run.seen_discontinuities) {
    event(run.events, "discontinuity", "device_sample_timestamp", 0);
  }
  event(run.events, "progress", "", 0);

  if (!wav_header(run.audio_fd, std::int32_t(format.mSampleRate), run.frames_in_file)) {
    return stop_on_failure(run, "audio_flush", errno, exit_disk);
  }

  run.last_progress_time = now;
  run.last_callback_change = last_callback_change;
  run.seen_callbacks = callbacks_now;
  run.seen_dropped = dropped_now;
  run.seen_discontinuities = discontinuities_now;
  return true;
}

// Drains every 20 ms and ticks once a second until something ends the recording.
void control_loop(run_state& run) {
  run.stop_reason = "duration_limit";
  run.last_progress_time = run.last_callback_change = run.start_time;
  run.seen_callbacks = run.seen_dropped = run.seen_discontinuities = 0;
  for (;;) {
    if (!drain(run.audio_fd, &run.frames_in_file)) {
      stop_on_failure(run, "audio_write", errno, exit_disk);
      return;
    }
    const double now = monotonic_seconds();
    run.run_status = exit_ok;
    if (now - run.start_time >= run.max_seconds) return;
    if (now - run.last_progress_time >= tick_seconds && !tick(run, now)) return;
    usleep(pass_sleep_us);
    if (stop_requested.load()) {
      run.stop_reason = "signal";
      return;
    }
  }
}

void stop_device(run_state& run) {
  event(run.events, "stopping", run.stop_reason, run.run_status);
  const OSStatus status = orvo::platform::audioHardware().deviceStop(run.device, run.io_proc);
  if (status != 0) fail(run, "device_stop", status, exit_io_proc);
}

void close_event_log(run_state& run) {
  close(run.events.fd);
  run.events.fd = -1;
}

// Every run that created the WAV stream ends here: everything captured reaches the file under a final
// header, the file is synced and closed, and "stopped" tells the exit status.
int finalise(run_state& run) {
  if (run.io_proc != nullptr) {
    orvo::platform::audioHardware().destroyIOProcID(run.device, run.io_proc);
    run.io_proc = nullptr;
  }
  if (!drain(run.audio_fd, &run.frames_in_file)) fail(run, "audio_write", errno, exit_disk);

  // The file is synced even when its header could not be brought up to date: what is on disk stays.
  int error = 0;
  bool finalized = wav_header(run.audio_fd, final_rate(), run.frames_in_file) == 1;
  if (!finalized) error = errno;
  if (fsync(run.audio_fd) != 0 && finalized) {
    finalized = false;
    error = errno;
  }
  if (!finalized) fail(run, "finalize_wav", error, exit_disk);
  const int closed = std::fclose(run.audio);
  run.audio = nullptr;
  if (closed != 0) fail(run, "audio_close", errno, exit_disk);

  event(run.events, "stopped", "", run.run_status);
  close_event_log(run);
  return run.run_status;
}

// Creates path, which must not exist yet, with mode 0600. The descriptor, or -1 with errno set.
int create_exclusive(const char* path, int access) { return open(path, access | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }

// A stream over fd, which it then owns; when none can be made, fd is closed and null returned with
// errno telling why.
std::FILE* stream_over(int fd, const char* mode) {
  std::FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

int run_recorder(int argc, char* argv[]) {
  install_stop_handler();
  // Past a file-size limit (RLIMIT_FSIZE) a write fails with EFBIG and the recording ends as on a full
  // disk, with whole samples under an exact header; the signal's default action would kill it mid-file
  // instead. A host cannot be relied on to ignore it: Python's subprocess resets it in the child.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc != 5) {
    std::fputs("usage: orvo-demo-recorder AUDIO.wav EVENTS.jsonl MAX_SECONDS PARENT_PID\n", stderr);
    return exit_usage;
  }
  run_state run;
  if (!parse_max_seconds(argv[3], &run.max_seconds) || !parse_parent_pid(argv[4], &run.parent_pid)) {
    return exit_usage;
  }

  run.events.fd = create_exclusive(argv[2], O_WRONLY);
  if (run.events.fd < 0) return exit_files;

  // Neither ending writes "stopped": there is no WAV file to describe.
  const int audio_fd = create_exclusive(argv[1], O_RDWR);
  if (audio_fd < 0) {
    event(run.events, "error", "audio_open", errno);
    close_event_log(run);
    return exit_files;
  }
  run.audio = stream_over(audio_fd, "wb+");
  if (run.audio == nullptr) {
    event(run.events, "error", "audio_fdopen", errno);
    close_event_log(run);
    return exit_files;
  }
  run.audio_fd = audio_fd;

  if (!start_recording(run)) return finalise(run);

  run.start_time = monotonic_seconds();
  if (stop_requested.load()) {
    run.stop_reason = "signal";
    run.run_status = exit_ok;
  } else {
    control_loop(run);
  }
  stop_device(run);
  return finalise(run);
}

}  // namespace

int main(int argc, char* argv[]) {
  // A reader gone from the pipe of the usage line or of --help must cost a failed write, not a death by
  // signal: the exit status still tells.
  std::signal(SIGPIPE, SIG_IGN);
  if (auto status = orvo::platform::answerHelpOrVersion(argc, argv, "orvo-demo-recorder", usage_text)) return *status;
  orvo::platform::ensureStandardDescriptorsOpen();
  return run_recorder(argc, argv);
}
