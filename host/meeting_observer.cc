/*
 * Runs orvo-meet-microphone once per observation, checks that it printed exactly one JSON line,
 * and parses that line into an Observation. MeetingEndWatch then counts successive observations
 * that miss the recorded meeting, to decide when it has ended.
 */
#include "host/meeting_observer.h"

#include <algorithm>

#include "host/host_error.h"
#include "host/route_reports.h"

namespace orvo::host {

bool Observation::sees(const std::string& meetingId) const {
  return std::any_of(meetings.begin(), meetings.end(), [&](const Meeting& m) { return m.meetingId == meetingId; });
}

Observation observeMeetings(const ProgramLauncher& launcher, std::chrono::milliseconds timeout) {
  constexpr std::string_view program = "orvo-meet-microphone";
  ChildProcess child = launcher.start(program, {}, {});
  std::string output, error;
  const ExitStatus status = child.runToExit(Clock::now() + timeout, output, error);
  // Exactly one line is required: "{...}\n" passes, while "" or "a\nb\n" fails.
  const bool oneLine = !output.empty() && output.back() == '\n' && output.find('\n') == output.size() - 1;
  if (!status.exitedWith(0) || !oneLine) {
    throw HostError(kHostDomain, kUnexpectedOutput,
                    "orvo-meet-microphone: " + status.describe() + ", output \"" + output + "\"");
  }
  output.pop_back();
  launcher.reportLine(program, {}, {}, output);

  const auto result = nlohmann::json::parse(output, nullptr, false);
  Observation observation;
  observation.trusted = requiredField<bool>(result, "trusted");
  observation.reason = requiredField<std::string>(result, "reason");
  // An untrusted pass returns with complete false and no meetings, without reading the other
  // fields.
  if (!observation.trusted) return observation;
  observation.complete = requiredField<bool>(result, "complete");
  const auto meetings = requiredField<nlohmann::json>(result, "meetings");
  // A meetings, buttons or label value of the wrong type fails the whole observation.
  if (!meetings.is_array()) throw HostError(kHostDomain, kUnexpectedOutput, "orvo-meet-microphone printed " + output);
  for (const auto& entry : meetings) {
    Meeting meeting{requiredField<std::string>(entry, "meetingId"), {}};
    const auto buttons = requiredField<nlohmann::json>(entry, "buttons");
    if (!buttons.is_array()) throw HostError(kHostDomain, kUnexpectedOutput, "orvo-meet-microphone printed " + output);
    for (const auto& label : buttons) {
      if (!label.is_string()) throw HostError(kHostDomain, kUnexpectedOutput, "orvo-meet-microphone printed " + output);
      meeting.buttons.push_back(label.get<std::string>());
    }
    observation.meetings.push_back(std::move(meeting));
  }
  return observation;
}

bool MeetingEndWatch::ended(const Observation& observation) {
  // An untrusted pass, or one that sees the meeting, resets the count. With the default limit 3,
  // three incomplete passes in a row without the meeting end it; a pass showing it in between
  // starts the count over.
  if (!observation.trusted || observation.sees(meetingId_)) {
    uncertainInARow_ = 0;
    return false;
  }
  if (observation.complete) return true;
  return ++uncertainInARow_ >= uncertainLimit_;
}

}  // namespace orvo::host
