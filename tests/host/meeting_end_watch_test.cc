// When a recorded meeting counts as ended, from the observer's successive passes.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/meeting_observer.h"

namespace orvo::host {
namespace {

// Each observation carries two flags, a reason and the meetings seen with their button labels.
// Only kMeeting and kCutShortWithMeeting name the watched code abc-defg-hij.
const Observation kMeeting{true, true, "meeting-observed", {{"abc-defg-hij", {"Leave call"}}}};
const Observation kOtherMeeting{true, true, "meeting-observed", {{"xyz-abcd-efg", {}}}};
const Observation kNoMeeting{true, true, "no-observable-meeting", {}};
const Observation kNoBrowser{true, true, "browser-not-running", {}};
// An incomplete pass that sees nothing. In "a browser without windows", passes 2 to 4 are three of
// these in a row, so the meeting counts as ended at pass 4.
const Observation kCutShort{true, false, "browser-accessibility-unavailable", {}};
// Incomplete, but still showing the watched meeting. Seeing it keeps the watch open, so four of
// these in a row never end it.
const Observation kCutShortWithMeeting{true, false, "browser-accessibility-unavailable", {{"abc-defg-hij", {}}}};
// Without permission no pass ends the watch, however many come, unlike kCutShort with the same
// empty meeting list.
const Observation kNoPermission{false, false, "accessibility-permission", {}};

TEST(HostMeetingEndWatch, EndsOnACompletePassWithoutTheMeetingOrOnThreeUncertainOnesInARow) {
  const struct {
    const char* name;
    std::vector<Observation> passes;
    int endsAt;  // the pass (from 1) at which the meeting counts as ended; 0: not ended
  } cases[] = {
      {"still there", {kMeeting, kMeeting, kMeeting, kMeeting}, 0},
      {"meeting closed", {kMeeting, kNoMeeting}, 2},
      {"browser quit", {kMeeting, kNoBrowser}, 2},
      {"another meeting only", {kMeeting, kOtherMeeting}, 2},
      {"a browser without windows", {kMeeting, kCutShort, kCutShort, kCutShort}, 4},
      {"cut short but seen", {kCutShortWithMeeting, kCutShortWithMeeting, kCutShortWithMeeting, kCutShortWithMeeting}, 0},
      {"uncertainty interrupted", {kCutShort, kCutShort, kMeeting, kCutShort, kCutShort, kMeeting}, 0},
      {"permission withdrawn", {kNoPermission, kNoPermission, kNoPermission, kNoPermission}, 0},
  };
  for (const auto& c : cases) {
    // A fresh watch for each case, so no count of uncertain passes carries over from the case
    // before.
    MeetingEndWatch watch("abc-defg-hij");
    int endedAt = 0;
    // Feeding stops at the first pass that ends the watch, so endedAt holds that pass and no later
    // one.
    for (std::size_t i = 0; i < c.passes.size() && endedAt == 0; ++i) {
      if (watch.ended(c.passes[i])) endedAt = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(endedAt, c.endsAt) << c.name;
  }
}

}  // namespace
}  // namespace orvo::host
