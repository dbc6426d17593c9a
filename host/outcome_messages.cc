/*
 * Turns what the host learns from its helper programs (a recorder's exit status or event record, a
 * route tool code, a meeting observation, or a HostError) into an Outcome: a message for the user
 * paired with the HostAction the host should take. Reasons given as text go through constant
 * tables that lookUp searches, returning the matching row or a fallback message the caller builds,
 * with kReportBug. Numeric route codes and HostError codes are mapped by switch statements
 * instead. hostErrorOutcome dispatches by error domain and reuses routeFailureOutcome for route
 * codes.
 */
#include "host/outcome_messages.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace orvo::host {
namespace {

// One table row: the exact text to match, the user message and the action it calls for. message
// points at a string literal, so the tables can stay constexpr.
struct ReasonEntry {
  std::string_view reason;
  const char* message;
  HostAction action;
};

// Keyed by the exit code as decimal text, because recorderExitOutcome converts status.code with
// std::to_string before searching. A code with no row, such as 1, falls through to the
// unknown-status message.
constexpr ReasonEntry kRecorderExits[] = {
    {"0", "The recording was saved.", HostAction::kNothing},
    {"2", "The recorder was started with wrong arguments.", HostAction::kReportBug},
    {"3", "The recording's files could not be created in the chosen folder.", HostAction::kChooseRecordingFolder},
    {"4", "The disk is full or could not be written. The recording is kept up to that point.",
     HostAction::kFreeDiskSpace},
    {"5", "The ORVO Microphone is missing, went away or stopped delivering sound. The recording is kept up to that point.",
     HostAction::kRetry},
    {"6", "The audio system could not start or stop the ORVO Microphone. The recording is kept up to that point.",
     HostAction::kRetry},
};

// Reasons of a "stopping" record. Only "error" asks for a retry; the other rows are normal endings
// with nothing to do.
constexpr ReasonEntry kStoppingReasons[] = {
    {"signal", "The recording was stopped.", HostAction::kNothing},
    {"duration_limit", "The recording reached its time limit.", HostAction::kNothing},
    {"parent_exited", "The recording stopped because the app quit.", HostAction::kNothing},
    {"error", "The recording stopped after a failure.", HostAction::kRetry},
};

// Reasons of an "error" record. Failures to create or open the file point to another folder,
// write, flush and close failures point to disk space, and device start, stop or loss points to a
// retry.
constexpr ReasonEntry kErrorReasons[] = {
    {"audio_open", "The recording file could not be created.", HostAction::kChooseRecordingFolder},
    {"audio_fdopen", "The recording file could not be opened.", HostAction::kChooseRecordingFolder},
    {"wav_header", "The recording file could not be written.", HostAction::kFreeDiskSpace},
    {"disk_space", "Less than 128 MiB are free on the recording's disk.", HostAction::kFreeDiskSpace},
    {"device_unavailable", "The ORVO Microphone is not installed.", HostAction::kInstallDriver},
    {"unsupported_device_format", "The ORVO Microphone delivers sound in a format the recorder cannot record.",
     HostAction::kInstallDriver},
    {"create_io_proc", "The audio system refused to record from the ORVO Microphone.", HostAction::kRetry},
    {"device_start", "The audio system could not start the ORVO Microphone.", HostAction::kRetry},
    {"audio_write", "The disk is full or failing: the recording could not be written.", HostAction::kFreeDiskSpace},
    {"device_lost", "The ORVO Microphone went away during the recording.", HostAction::kRetry},
    {"audio_callback_timeout", "The ORVO Microphone stopped delivering sound.", HostAction::kRetry},
    {"audio_flush", "The recording could not be brought up to date on disk.", HostAction::kFreeDiskSpace},
    {"device_stop", "The audio system could not stop the ORVO Microphone.", HostAction::kRetry},
    {"finalize_wav", "The recording could not be finished on disk.", HostAction::kFreeDiskSpace},
    {"audio_close", "The recording file could not be closed.", HostAction::kFreeDiskSpace},
};

// Observer answers. Their actions drive the recording: keep going, stop, look again, or ask for
// permission.
constexpr ReasonEntry kObservations[] = {
    {"accessibility-permission",
     "Allow the app under Accessibility in System Settings, Privacy & Security, so that it can see your meetings.",
     HostAction::kAskForPermission},
    {"browser-not-running", "Google Chrome is not running.", HostAction::kStopRecording},
    {"browser-accessibility-unavailable", "Google Chrome's windows could not all be read.", HostAction::kObserveAgain},
    {"no-observable-meeting", "No meeting is open in Google Chrome.", HostAction::kStopRecording},
    {"meeting-observed", "A meeting is open in Google Chrome.", HostAction::kKeepRecording},
};

// Linear search by exact match, where the first matching row wins. An unmatched reason, including
// an empty one, yields the caller's fallback text with kReportBug, since an unknown reason means a
// program and the host disagree on their protocol.
template <std::size_t N>
Outcome lookUp(const ReasonEntry (&table)[N], std::string_view reason, const std::string& unknown) {
  for (const auto& entry : table) {
    if (entry.reason == reason) return {entry.message, entry.action};
  }
  return {unknown, HostAction::kReportBug};
}

}  // namespace

// Hyphenated names for each action. The switch covers every enumerator. The trailing return
// handles a value outside the enum, such as one cast from an integer.
const char* actionName(HostAction action) {
  switch (action) {
    case HostAction::kNothing: return "nothing";
    case HostAction::kKeepRecording: return "keep-recording";
    case HostAction::kStopRecording: return "stop-recording";
    case HostAction::kObserveAgain: return "observe-again";
    case HostAction::kAskForPermission: return "ask-for-permission";
    case HostAction::kInstallDriver: return "install-driver";
    case HostAction::kCheckAudioDevices: return "check-audio-devices";
    case HostAction::kFreeDiskSpace: return "free-disk-space";
    case HostAction::kChooseRecordingFolder: return "choose-recording-folder";
    case HostAction::kRetry: return "retry";
    case HostAction::kStartNewLease: return "start-new-lease";
    case HostAction::kQuitSecondInstance: return "quit-second-instance";
    case HostAction::kReinstallApp: return "reinstall-app";
    case HostAction::kReportBug: return "report-bug";
  }
  return "report-bug";
}

Outcome recorderExitOutcome(const ExitStatus& status) {
  // A recorder ended by a signal has no exit code to look up, so the message carries the signal
  // number instead. For example, signal 9 gives "(signal 9)" with kReportBug.
  if (!status.exited()) {
    return {"The recorder stopped unexpectedly (signal " + std::to_string(status.signal) +
                "). The recording is readable up to its last second.",
            HostAction::kReportBug};
  }
  // For example, code 4 becomes "4", matching the disk row and kFreeDiskSpace. Code 7 has no row
  // and reads "The recorder ended with the unknown status 7."
  return lookUp(kRecorderExits, std::to_string(status.code),
                "The recorder ended with the unknown status " + std::to_string(status.code) + ".");
}

// Only "stopping" and "error" records carry a reason to map. Any other event is reported as
// unknown, with the event name, not the reason, in the text.
Outcome recorderEventOutcome(const std::string& event, const std::string& reason) {
  if (event == "stopping") return lookUp(kStoppingReasons, reason, "The recording stopped (" + reason + ").");
  if (event == "error") return lookUp(kErrorReasons, reason, "The recorder failed (" + reason + ").");
  return {"The recorder wrote an unknown record (" + event + ").", HostAction::kReportBug};
}

// The codes mix tool-specific values with errno values, so some cases compare against errno
// constants directly. Any code not listed is treated as the audio system refusing the change and
// is worth a retry.
Outcome routeFailureOutcome(std::int64_t code) {
  switch (code) {
    case 400:
    case 413:
    case 3840:
      return {"The app sent the audio route tool a request it does not understand.", HostAction::kReportBug};
    case 404:
      return {"An audio device is missing: the ORVO Microphone or Speaker, or the chosen output device, which "
              "must be a physical output other than the ORVO Speaker.",
              HostAction::kCheckAudioDevices};
    case 3852:
      return {"The audio route tool could not write its report.", HostAction::kReportBug};
    // A full disk is something the user can fix, so it asks for free disk space, while the other
    // report-writing failure is reported as a bug.
    case ENOSPC:
      return {"The disk is full: the audio route tool could not write its report.", HostAction::kFreeDiskSpace};
    case EPIPE:
    case EBADF:
      return {"The app stopped reading the audio route tool's answers.", HostAction::kReportBug};
    case ELOOP:
    case EACCES:
    case ENOENT:
      return {"The audio route's lock file cannot be opened.", HostAction::kReportBug};
    case 500:
      return {"The audio route tool failed unexpectedly.", HostAction::kRetry};
    default:
      // For example, code -50 gives "(status -50)." with kRetry.
      return {"The audio system refused to change the route (status " + std::to_string(code) + ").",
              HostAction::kRetry};
  }
}

Outcome observationOutcome(const std::string& reason) {
  return lookUp(kObservations, reason, "The meeting observer gave an unknown answer (" + reason + ").");
}

// Dispatches on the error's domain. Route codes reuse routeFailureOutcome, POSIX codes split into
// a helper that cannot be launched versus any other failed system call, and errors of any other
// domain are matched by code.
Outcome hostErrorOutcome(const HostError& error) {
  if (error.domain() == kRouteDomain) return routeFailureOutcome(error.code());
  if (error.domain() == kPOSIXDomain) {
    // These are the errors of starting a program that is absent, not permitted or not executable,
    // so reinstalling is the remedy. Any POSIX-domain error with these codes lands here, whichever
    // call raised it.
    if (error.code() == ENOENT || error.code() == EACCES || error.code() == ENOEXEC) {
      return {"An ORVO helper program is missing or cannot run.", HostAction::kReinstallApp};
    }
    return {std::string("A system call failed: ") + std::strerror(static_cast<int>(error.code())) + ".",
            HostAction::kRetry};
  }
  // Codes not listed here, kUnexpectedOutput among them, mean a helper's output broke what the
  // host expects. detail() carries the specifics into the message.
  switch (error.code()) {
    case kTimedOut: return {"An ORVO helper did not answer in time.", HostAction::kRetry};
    case kLeaseBusy: return {"Another copy of the app is using the audio route.", HostAction::kQuitSecondInstance};
    case kLeaseEnded: return {"The hold on the audio route ended unexpectedly.", HostAction::kStartNewLease};
    // restoreLeftoverRoute already falls back to lease.recover() on this code, so nothing is left
    // for the user to do.
    case kUnreadableStateFile:
      return {"The audio route saved before a crash could not be read; the built-in devices were chosen.",
              HostAction::kNothing};
    default: return {"An ORVO helper broke its contract: " + error.detail(), HostAction::kReportBug};
  }
}

}  // namespace orvo::host
