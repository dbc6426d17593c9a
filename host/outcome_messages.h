#pragma once

#include <cstdint>
#include <string>

#include "host/child_process.h"
#include "host/host_error.h"

namespace orvo::host {

// What the host should do about an outcome.
enum class HostAction {
  kNothing,             // all went as asked
  kKeepRecording,       // the meeting goes on
  kStopRecording,       // the meeting has ended
  kObserveAgain,        // this observation proves nothing; look again (see MeetingEndWatch)
  kAskForPermission,    // the user must allow the app in System Settings, Privacy & Security
  kInstallDriver,       // the ORVO audio driver is missing or too old
  kCheckAudioDevices,   // a device the route needs is missing or unsuitable
  kFreeDiskSpace,       // the recording's disk is full or failing
  kChooseRecordingFolder,  // the recording's files cannot be created there
  kRetry,               // a passing failure of the audio system: try again
  kStartNewLease,       // the lease has gone: restore the saved route with a new lease
  kQuitSecondInstance,  // another instance holds the audio route
  kReinstallApp,        // a helper program is missing or cannot run
  kReportBug,           // the host used a program wrongly, or a program broke its contract
};

struct Outcome {
  std::string message;  // for the user
  HostAction action;
};

const char* actionName(HostAction action);

// The recorder's exit status: 0 saved, 2 bad arguments, 3 files not created, 4 disk, 5 device,
// 6 device start or stop; a signal (a crash) leaves the file readable up to its last second.
Outcome recorderExitOutcome(const ExitStatus& status);
// A "stopping" record's reason, or an "error" record's reason.
Outcome recorderEventOutcome(const std::string& event, const std::string& reason);
// A code of the route tool: its failure line, or a lease's {"error":CODE}.
Outcome routeFailureOutcome(std::int64_t code);
// An observation's reason.
Outcome observationOutcome(const std::string& reason);
// Any error of this library.
Outcome hostErrorOutcome(const HostError& error);

}  // namespace orvo::host
