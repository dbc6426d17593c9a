/*
 * Runs one observation and writes it out. observe clears the access flag, checks trust, looks up
 * the browser's applications, and scans them until scanDuration from now. It then turns the scan
 * state into the result object, which emit writes as one line.
 */
#include "observer/observation.h"

#include <chrono>
#include <string>

#include "observer/browser_scan.h"
#include "observer/element_reading.h"
#include "platform/accessibility.h"
#include "platform/error_record.h"
#include "platform/json_serialization.h"

namespace orvo::observer {

namespace {

nlohmann::json meetingsJSON(const std::vector<MeetingEntry>& meetings) {
  nlohmann::json list = nlohmann::json::array();
  for (const MeetingEntry& meeting : meetings) {
    list.push_back({{"meetingId", meeting.meetingId}, {"buttons", meeting.buttons}});
  }
  return list;
}

}  // namespace

nlohmann::json observe() {
  // Cleared first, because attribute sets it during the scan and the completeness test below reads
  // it.
  accessFailed = false;
  platform::Accessibility& accessibility = platform::accessibility();
  // Never prompts: the host asks the user for the permission, not this program.
  if (!accessibility.isProcessTrusted()) return {{"trusted", false}, {"reason", "accessibility-permission"}};

  const std::vector<platform::RunningApplication> applications =
      accessibility.runningApplications(browserBundleIdentifier);
  // No running browser counts as a complete answer with no meetings.
  if (applications.empty()) {
    return {{"trusted", true},
            {"complete", true},
            {"meetings", nlohmann::json::array()},
            {"reason", "browser-not-running"}};
  }

  ScanState state(std::chrono::steady_clock::now() + scanDuration);
  scanBrowser(applications, state);

  // A scan that reached no web area saw nothing of the browser's pages, so it is never complete.
  const bool complete = state.complete && state.webAreas > 0 && !accessFailed;
  // An incomplete scan wins even when meetings were found: two meetings plus one failed read gives
  // browser-accessibility-unavailable with both meetings still listed.
  const char* reason = !complete                ? "browser-accessibility-unavailable"
                       : state.meetings.empty() ? "no-observable-meeting"
                                                : "meeting-observed";
  return {{"trusted", true}, {"complete", complete}, {"meetings", meetingsJSON(state.meetings)}, {"reason", reason}};
}

void emit(const nlohmann::json& result, std::FILE* output) {
  std::string line;
  try {
    line = platform::serializeJSON(result);
  } catch (const platform::ErrorRecord&) {
    // A serialization error writes nothing, not even the newline.
    return;
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), output);
  std::fflush(output);
}

}  // namespace orvo::observer
