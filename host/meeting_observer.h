#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host/program_launcher.h"

namespace orvo::host {

struct Meeting {
  std::string meetingId;
  std::vector<std::string> buttons;  // the enabled buttons' labels
};

// One pass of orvo-meet-microphone.
struct Observation {
  bool trusted = false;
  bool complete = false;  // false also when not trusted
  // "accessibility-permission", "browser-not-running", "browser-accessibility-unavailable",
  // "no-observable-meeting" or "meeting-observed"
  std::string reason;
  std::vector<Meeting> meetings;  // also those seen by a pass that was cut short

  bool sees(const std::string& meetingId) const;
};

// Runs the observer once. HostError(kTimedOut) when it does not answer in time (a pass ends within
// about 2.5 s), HostError(kUnexpectedOutput) for anything but its one line.
Observation observeMeetings(const ProgramLauncher& launcher,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Decides from successive observations when a recorded meeting has ended. A pass that was cut short
// ("browser-accessibility-unavailable") proves nothing on its own: a browser without windows gives
// one every time, so only `uncertainLimit` of them in a row, none showing the meeting, end it. A
// complete pass without the meeting ends it at once. A missing accessibility permission never
// ends it (the host asks the user for the permission instead).
class MeetingEndWatch {
 public:
  explicit MeetingEndWatch(std::string meetingId, int uncertainLimit = 3)
      : meetingId_(std::move(meetingId)), uncertainLimit_(uncertainLimit) {}

  // Feeds one observation; true once the meeting has ended.
  bool ended(const Observation& observation);

 private:
  std::string meetingId_;
  int uncertainLimit_;
  int uncertainInARow_ = 0;
};

}  // namespace orvo::host
