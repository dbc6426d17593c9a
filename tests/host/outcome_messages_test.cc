// Every outcome a program can report has its own message and action. The reasons are taken from the
// output schemas, so a reason added to a program and its schema without a message here fails.

#include "host/outcome_messages.h"

#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace orvo::host {
namespace {

// Parses one schema from the directory the build passes in ORVO_SCHEMA_DIR. nlohmann's parse
// throws on malformed text, which fails the test.
nlohmann::json schema(const std::string& name) {
  return nlohmann::json::parse(test::readFile(std::string(ORVO_SCHEMA_DIR) + "/" + name + ".schema.json"));
}

// The values an event's "reason" may take in recorder-event.schema.json.
std::vector<std::string> recorderReasons(const std::string& event) {
  // Finds the oneOf branch whose event property has this const and returns its reason enum. An
  // event with no such branch gives an empty list, which the caller asserts against.
  const nlohmann::json events = schema("recorder-event");
  for (const auto& branch : events["oneOf"]) {
    // The JSON enum array converts to a vector of strings through nlohmann's implicit conversion.
    if (branch["properties"]["event"]["const"] == event) return branch["properties"]["reason"]["enum"];
  }
  return {};
}

// Collects the single const reason of each oneOf branch of the observer result schema, in schema
// order.
std::vector<std::string> observerReasons() {
  std::vector<std::string> reasons;
  const nlohmann::json results = schema("observer-result");
  for (const auto& branch : results["oneOf"]) reasons.push_back(branch["properties"]["reason"]["const"]);
  return reasons;
}

TEST(HostOutcomeMessages, EveryReasonTheProgramsReportHasItsOwnMessage) {
  std::set<std::string> messages;
  // Only the stopping and error events are checked for reasons. A message that contains its own
  // reason text is taken for the fallback.
  for (const std::string event : {"stopping", "error"}) {
    const auto reasons = recorderReasons(event);
    ASSERT_FALSE(reasons.empty()) << event;
    for (const auto& reason : reasons) {
      const Outcome outcome = recorderEventOutcome(event, reason);
      // A reason without an entry is named in the fallback message.
      EXPECT_EQ(outcome.message.find(reason), std::string::npos) << event << " " << reason;
      // Error messages go into a set, so two reasons with the same wording leave the set smaller
      // than the reason count compared next.
      if (event == "error") messages.insert(outcome.message);
    }
  }
  EXPECT_EQ(messages.size(), recorderReasons("error").size());  // no two errors read the same
  const auto reasons = observerReasons();
  // The observer schema is pinned at five reasons, so adding a sixth fails here until the count
  // and observationOutcome are looked at.
  ASSERT_EQ(reasons.size(), 5u);
  for (const auto& reason : reasons) EXPECT_EQ(observationOutcome(reason).message.find(reason), std::string::npos) << reason;
  // Exit statuses 0 and 2 to 6 must each get a specific message; a message containing "unknown"
  // counts as the fallback.
  for (int status : {0, 2, 3, 4, 5, 6}) {
    EXPECT_EQ(recorderExitOutcome({status, 0}).message.find("unknown"), std::string::npos) << status;
  }
}

TEST(HostOutcomeMessages, TellsTheHostWhatToDo) {
  // Pairs an outcome from each of the five mappers with the action it must carry. The inputs are
  // exit status and signal, event and reason, observation reason, route failure code, and
  // HostError domain and code.
  const struct {
    const char* name;
    Outcome outcome;
    HostAction action;
  } cases[] = {
      {"recorder exit 0", recorderExitOutcome({0, 0}), HostAction::kNothing},
      {"recorder exit 3", recorderExitOutcome({3, 0}), HostAction::kChooseRecordingFolder},
      {"recorder exit 4", recorderExitOutcome({4, 0}), HostAction::kFreeDiskSpace},
      {"recorder exit 5", recorderExitOutcome({5, 0}), HostAction::kRetry},
      {"recorder exit 7", recorderExitOutcome({7, 0}), HostAction::kReportBug},
      {"recorder killed", recorderExitOutcome({0, 9}), HostAction::kReportBug},
      {"device unavailable", recorderEventOutcome("error", "device_unavailable"), HostAction::kInstallDriver},
      {"parent exited", recorderEventOutcome("stopping", "parent_exited"), HostAction::kNothing},
      {"observed", observationOutcome("meeting-observed"), HostAction::kKeepRecording},
      {"no meeting", observationOutcome("no-observable-meeting"), HostAction::kStopRecording},
      {"cut short", observationOutcome("browser-accessibility-unavailable"), HostAction::kObserveAgain},
      {"permission", observationOutcome("accessibility-permission"), HostAction::kAskForPermission},
      {"route 404", routeFailureOutcome(404), HostAction::kCheckAudioDevices},
      {"route 400", routeFailureOutcome(400), HostAction::kReportBug},
      {"route ENOSPC", routeFailureOutcome(ENOSPC), HostAction::kFreeDiskSpace},
      {"route EPIPE", routeFailureOutcome(EPIPE), HostAction::kReportBug},
      {"route audio status", routeFailureOutcome(-50), HostAction::kRetry},
      {"lease busy", hostErrorOutcome(HostError(kHostDomain, kLeaseBusy)), HostAction::kQuitSecondInstance},
      {"lease ended", hostErrorOutcome(HostError(kHostDomain, kLeaseEnded)), HostAction::kStartNewLease},
      {"lease refusal", hostErrorOutcome(HostError(kRouteDomain, 404)), HostAction::kCheckAudioDevices},
      {"program missing", hostErrorOutcome(HostError(kPOSIXDomain, ENOENT)), HostAction::kReinstallApp},
  };
  for (const auto& c : cases) {
    // actionName prints the action actually chosen, so a failure reads as a name rather than a
    // bare enum value.
    EXPECT_EQ(c.outcome.action, c.action) << c.name << ": " << actionName(c.outcome.action);
    EXPECT_FALSE(c.outcome.message.empty()) << c.name;
  }
  // Exact wording is pinned where a number is put into the message: the route status here and the
  // signal below. Note that {0, 9} is a kill by signal 9 even though the status is 0.
  EXPECT_EQ(routeFailureOutcome(-50).message, "The audio system refused to change the route (status -50).");
  EXPECT_EQ(recorderExitOutcome({0, 9}).message,
            "The recorder stopped unexpectedly (signal 9). The recording is readable up to its last second.");
}

}  // namespace
}  // namespace orvo::host
