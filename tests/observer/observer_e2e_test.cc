// orvo-meet-microphone run against simulated machines whose browser windows the tests write.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/observer/accessibility_trees.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using nlohmann::json;
using namespace std::string_literals;

const std::string meetingObserved = "meeting-observed";

json chrome(json windows, int pid = 501, int replyDelayMs = 0) {
  return {{"bundleIdentifier", "com.google.Chrome"},
          {"pid", pid},
          {"replyDelayMs", replyDelayMs},
          {"AXWindows", std::move(windows)}};
}

// The one line the observer prints for that world; the run must exit with 0 and write no error.
std::string observe(const json& world, const std::vector<std::string>& args = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  TestWorld testWorld(world);
  const ProcessResult result =
      runProcess(binaryPath("orvo-meet-microphone"), args, testWorld.environment(), "", timeout);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  return result.standardOutput;
}

std::string scanned(bool complete, const std::string& meetings, const std::string& reason) {
  return std::string("{\"complete\":") + (complete ? "true" : "false") + ",\"meetings\":" + meetings +
         ",\"reason\":\"" + reason + "\",\"trusted\":true}\n";
}

TEST(ObserverTest, UntrustedProcessOnlyReportsThePermission) {
  // The browser's window list would fail the run if it were read.
  const json world = worldWith(json::array({chrome({{"error", -25204}})}), false);
  EXPECT_EQ(observe(world), "{\"reason\":\"accessibility-permission\",\"trusted\":false}\n");
  EXPECT_EQ(observe(world, {"status", "--verbose"}), "{\"reason\":\"accessibility-permission\",\"trusted\":false}\n");
}

TEST(ObserverTest, BrowserNotRunning) {
  json other = chrome(json::array({meetingWindow("abc-defg-hij")}));
  other["bundleIdentifier"] = "org.mozilla.firefox";
  EXPECT_EQ(observe(worldWith(json::array({other}))), scanned(true, "[]", "browser-not-running"));
  EXPECT_EQ(observe(worldWith(json::array())), scanned(true, "[]", "browser-not-running"));
  // An application that has no process (-1) is never asked for its windows.
  EXPECT_EQ(observe(worldWith(json::array({chrome(json::array({meetingWindow("abc-defg-hij")}), -1)}))),
            scanned(true, "[]", "browser-not-running"));
}

TEST(ObserverTest, BrowserWithoutWindowsReachesNoWebArea) {
  EXPECT_EQ(observe(worldWith(json::array({chrome(json::array())}))),
            scanned(false, "[]", "browser-accessibility-unavailable"));
}

TEST(ObserverTest, PagesThatAreNotMeetingsAreNoObservableMeeting) {
  const json windows = json::array(
      {window("https://example.com/", json::array({webArea("https://example.com/")})),
       window("https://meet.google.com/landing",
              json::array({webArea("https://meet.google.com/landing", json::array({button("New meeting")}))}))});
  EXPECT_EQ(observe(worldWith(json::array({chrome(windows)}))), scanned(true, "[]", "no-observable-meeting"));
}

TEST(ObserverTest, MeetingTabReportsEnabledButtonLabelsInPreOrder) {
  json muted = button("Turn on microphone", false);
  muted["AXChildren"] = json::array({button("Microphone options")});
  const json content = json::array({
      group(json::array({button("Audio/video settings"), muted})),
      {{"AXRole", "AXButton"}, {"AXTitle", "Chat with everyone"}, {"AXHelp", "Opens the chat"}},
      {{"AXRole", "AXButton"}, {"AXDescription", ""}, {"AXTitle", ""}, {"AXHelp", "Raise hand"}},
      {{"AXRole", "AXButton"}, {"AXDescription", "Leave call"}, {"AXTitle", "Hang up"}, {"AXHelp", "Ends the call"}},
      {{"AXRole", "AXButton"}, {"AXDescription", ""}},
      staticText("Leave call"),
      button("회의 나가기"),
      button("Leave call"),
  });
  const json world = worldWith(json::array({chrome(json::array({meetingWindow("abc-defg-hij", content)}))}));
  EXPECT_EQ(observe(world),
            scanned(true,
                    "[{\"buttons\":[\"Audio\\/video settings\",\"Microphone options\",\"Chat with everyone\","
                    "\"Raise hand\",\"Leave call\",\"회의 나가기\",\"Leave call\"],\"meetingId\":\"abc-defg-hij\"}]",
                    meetingObserved));
}

TEST(ObserverTest, AnyQueryAndFragmentOfAMeetingAddress) {
  const std::string url = "https://meet.google.com/abc-defg-hij?authuser=0&x=a|b{}[]^`\\#c#d";
  const json world = worldWith(json::array({chrome(json::array({window(url, json::array({webArea(url)}))}))}));
  EXPECT_EQ(observe(world), scanned(true, "[{\"buttons\":[],\"meetingId\":\"abc-defg-hij\"}]", meetingObserved));
}

TEST(ObserverTest, ArgumentsChangeNothing) {
  const json world = worldWith(json::array({chrome(json::array({meetingWindow("abc-defg-hij")}))}));
  EXPECT_EQ(observe(world, {"--help", "x"}), observe(world));
}

// A host that stopped reading: standard output is a pipe whose reader is gone, with SIGPIPE at its
// default action. The observation still ends with 0; --help, for a person, fails as when its text
// cannot be written anywhere else.
TEST(ObserverTest, NobodyReadingIsNoSignalDeath) {
  const TestWorld world(worldWith(json::array({chrome(json::array({meetingWindow("abc-defg-hij")}))})));
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);
  const ProcessResult observation =
      runProcessWithOutput(binaryPath("orvo-meet-microphone"), {}, world.environment(), ends[1]);
  EXPECT_EQ(observation.exitStatus, 0);
  EXPECT_EQ(observation.standardError, "");
  const ProcessResult help = runProcessWithOutput(binaryPath("orvo-meet-microphone"), {"--help"}, {}, ends[1]);
  EXPECT_EQ(help.exitStatus, 1);
  EXPECT_EQ(help.standardError, "orvo-meet-microphone: cannot write on standard output: Broken pipe\n");
  close(ends[1]);
}

struct PictureInPictureCase {
  const char* name;
  json interface;  // the browser's own elements of the window
  json content;    // what the web area holds
  std::string line;
};

void PrintTo(const PictureInPictureCase& c, std::ostream* out) { *out << c.name; }

class PictureInPictureTest : public testing::TestWithParam<PictureInPictureCase> {};

TEST_P(PictureInPictureTest, CodeFromTitleOnlyWithOriginAndReturnButton) {
  const json pip = pictureInPictureWindow("Meet – xyz-uvwx-rst (Picture-in-picture)", GetParam().interface,
                                          webArea("about:blank", GetParam().content));
  EXPECT_EQ(observe(worldWith(json::array({chrome(json::array({pip}))}))), GetParam().line);
}

const std::string pipObserved =
    scanned(true, "[{\"buttons\":[\"Leave call\"],\"meetingId\":\"xyz-uvwx-rst\"}]", meetingObserved);
const std::string pipNotObserved = scanned(true, "[]", "no-observable-meeting");
// 탭으로 돌아가기 in conjoining jamo, as a decomposed text.
const std::string decomposedKoreanLabel =
    "\xE1\x84\x90\xE1\x85\xA2\xE1\x86\xB8\xE1\x84\x8B\xE1\x85\xB3\xE1\x84\x85\xE1\x85\xA9 "
    "\xE1\x84\x83\xE1\x85\xA9\xE1\x86\xAF\xE1\x84\x8B\xE1\x85\xA1\xE1\x84\x80\xE1\x85\xA1\xE1\x84\x80\xE1\x85\xB5";

INSTANTIATE_TEST_SUITE_P(
    Windows, PictureInPictureTest,
    testing::Values(
        PictureInPictureCase{"OriginAndBackButton", json::array({staticText("meet.google.com"), button("Back to tab")}),
                             json::array({button("Leave call")}), pipObserved},
        PictureInPictureCase{
            "OriginInDescriptionAndReturnButtonTitle",
            json::array({{{"AXRole", "AXStaticText"}, {"AXValue", ""}, {"AXDescription", "meet.google.com"}},
                         {{"AXRole", "AXButton"}, {"AXDescription", ""}, {"AXTitle", "Return to tab"}}}),
            json::array({button("Leave call")}), pipObserved},
        PictureInPictureCase{"DecomposedKoreanButton",
                             json::array({button(decomposedKoreanLabel), staticText("meet.google.com")}),
                             json::array({button("Leave call")}), pipObserved},
        PictureInPictureCase{"NoOriginText", json::array({button("Back to tab")}), json::array({button("Leave call")}),
                             pipNotObserved},
        PictureInPictureCase{"OriginWithScheme",
                             json::array({staticText("https://meet.google.com"), button("Back to tab")}),
                             json::array({button("Leave call")}), pipNotObserved},
        PictureInPictureCase{"NoReturnButton", json::array({staticText("meet.google.com"), button("Close")}),
                             json::array({button("Leave call")}), pipNotObserved},
        PictureInPictureCase{"ReturnButtonOnlyInsideTheWebArea", json::array({staticText("meet.google.com")}),
                             json::array({button("Back to tab"), button("Leave call")}), pipNotObserved},
        PictureInPictureCase{"DisabledReturnButton",
                             json::array({staticText("meet.google.com"), button("Back to tab", false)}),
                             json::array({button("Leave call")}), pipObserved},
        PictureInPictureCase{
            "ButtonDescribedOtherwiseAndTitledBackToTab",
            json::array({staticText("meet.google.com"),
                         {{"AXRole", "AXButton"}, {"AXDescription", "Close"}, {"AXTitle", "Back to tab"}}}),
            json::array({button("Leave call")}), pipNotObserved},
        PictureInPictureCase{"HostOnAnElementThatIsNotStaticText",
                             json::array({{{"AXRole", "AXLink"},
                                           {"AXValue", "meet.google.com"},
                                           {"AXTitle", "meet.google.com"},
                                           {"AXDescription", "meet.google.com"}},
                                          button("Back to tab")}),
                             json::array({button("Leave call")}), pipNotObserved},
        PictureInPictureCase{"OriginTextGoingOnAfterANul",
                             json::array({staticText("meet.google.com\0évil"s), button("Back to tab")}),
                             json::array({button("Leave call")}), pipNotObserved},
        PictureInPictureCase{"ReturnLabelGoingOnAfterANul",
                             json::array({staticText("meet.google.com"), button("Back to tab\0, ignoré"s)}),
                             json::array({button("Leave call")}), pipNotObserved}));

TEST(ObserverTest, RoleGoingOnAfterANulIsNotAWebArea) {
  const json lookalike = {{"AXRole", "AXWebArea\0é"s}, {"AXURL", {{"url", "https://meet.google.com/abc-defg-hij"}}}};
  const json windows = json::array({window(
      "https://example.com/", json::array({webArea("https://example.com/"), group(json::array({lookalike}))}))});
  EXPECT_EQ(observe(worldWith(json::array({chrome(windows)}))), scanned(true, "[]", "no-observable-meeting"));
}

TEST(ObserverTest, MeetingTabAndItsPictureInPictureGiveTwoEntries) {
  const json pip =
      pictureInPictureWindow("abc-defg-hij", json::array({staticText("meet.google.com"), button("Back to tab")}),
                             webArea("about:blank", json::array({button("Leave call")})));
  const json world = worldWith(
      json::array({chrome(json::array({meetingWindow("abc-defg-hij", json::array({button("Chat")})), pip}))}));
  EXPECT_EQ(observe(world), scanned(true,
                                    "[{\"buttons\":[\"Chat\"],\"meetingId\":\"abc-defg-hij\"},"
                                    "{\"buttons\":[\"Leave call\"],\"meetingId\":\"abc-defg-hij\"}]",
                                    meetingObserved));
}

TEST(ObserverTest, TreeDeeperThanTheWindowLimitKeepsEarlierMeetings) {
  const std::string url = "https://meet.google.com/xyz-uvwx-rst";
  const json deep = window(url, json::array({nested(webArea(url), 44)}));  // the web area at depth 45
  const json world = worldWith(
      json::array({chrome(json::array({meetingWindow("abc-defg-hij"), deep, meetingWindow("qrs-tuvw-xyz")}))}));
  EXPECT_EQ(observe(world),
            scanned(false, "[{\"buttons\":[],\"meetingId\":\"abc-defg-hij\"}]", "browser-accessibility-unavailable"));

  const json deepest = window(url, json::array({nested(webArea(url), 43)}));  // depth 44 is still walked
  EXPECT_EQ(observe(worldWith(json::array({chrome(json::array({deepest}))}))),
            scanned(true, "[{\"buttons\":[],\"meetingId\":\"xyz-uvwx-rst\"}]", meetingObserved));
}

TEST(ObserverTest, ButtonTreeDeeperThanItsLimitKeepsTheLabelsFound) {
  const json content = json::array(
      {button("Chat"), nested(button("Deepest"), 58), nested(button("Too deep"), 59), button("Leave call")});
  EXPECT_EQ(observe(worldWith(json::array({chrome(json::array({meetingWindow("abc-defg-hij", content)}))}))),
            scanned(false, "[{\"buttons\":[\"Chat\",\"Deepest\"],\"meetingId\":\"abc-defg-hij\"}]",
                    "browser-accessibility-unavailable"));
}

TEST(ObserverTest, MoreThanTenThousandElements) {
  json elements = json::array();
  for (int i = 0; i < 10000; ++i) elements.push_back({{"AXRole", "AXGroup"}});
  const json big = window("https://example.com/", elements);
  const json world = worldWith(json::array({chrome(json::array({meetingWindow("abc-defg-hij"), big}))}));
  EXPECT_EQ(observe(world),
            scanned(false, "[{\"buttons\":[],\"meetingId\":\"abc-defg-hij\"}]", "browser-accessibility-unavailable"));
}

TEST(ObserverTest, RepliesSlowerThanTheMessagingTimeoutFailTheReads) {
  // The window list read gives up after the observer's 0.15 s instead of waiting for the reply; a run
  // left with the platform's default timeout (6 s) would be killed by the 5 s limit given here.
  const json world = worldWith(json::array({chrome(json::array({meetingWindow("abc-defg-hij")}), 501, 30000)}));
  EXPECT_EQ(observe(world, {}, std::chrono::seconds(5)), scanned(false, "[]", "browser-accessibility-unavailable"));
}

TEST(ObserverTest, HungWindowOfAQuickBrowserDoesNotHoldThePass) {
  // The application answers at once, but the second window and everything below it hang. Only the
  // process-wide timeout bounds those reads: with the platform's default (6 s) the first read of the
  // window alone would outlast the 5 s limit given here.
  json hung = window("https://example.com/", json::array({group(json::array({button("Send")}))}));
  hung["replyDelayMs"] = 30000;
  const json world = worldWith(json::array({chrome(json::array({meetingWindow("abc-defg-hij"), hung}))}));
  EXPECT_EQ(observe(world, {}, std::chrono::seconds(5)),
            scanned(false, "[{\"buttons\":[],\"meetingId\":\"abc-defg-hij\"}]", "browser-accessibility-unavailable"));
}

TEST(ObserverTest, MeetingFoundBeforeTheDeadlineIsKept) {
  // Every read takes 25 ms: the meeting tab is read well within the 0.8 s, the large window is not.
  json elements = json::array();
  for (int i = 0; i < 200; ++i) elements.push_back({{"AXRole", "AXGroup"}});
  const json windows = json::array({meetingWindow("abc-defg-hij"), window("https://example.com/", elements)});
  EXPECT_EQ(observe(worldWith(json::array({chrome(windows, 501, 25)}))),
            scanned(false, "[{\"buttons\":[],\"meetingId\":\"abc-defg-hij\"}]", "browser-accessibility-unavailable"));
}

// Browsers that take the given time to answer every read. A visit admitted before the 0.8 s deadline
// finishes its reads, so what it reads still counts; no visit, window or browser is started after the
// deadline. The delays leave room for a loaded machine's own time per read. The pass's wall time is in
// the benchmarks.
TEST(ObserverTest, SlowBrowsersReportWhatTheVisitsAdmittedBeforeTheDeadlineRead) {
  // Labelled by its help text alone: the label is the sixth read of the button's visit.
  const json helpOnly = {{"AXRole", "AXButton"}, {"AXHelp", "Leave call"}};
  const auto browsers = [&](int count, int replyDelayMs) {
    json result = json::array();
    for (int pid = 501; pid < 501 + count; ++pid) {
      result.push_back(
          chrome(json::array({meetingWindow("abc-defg-hij", json::array({helpOnly, button("Chat")}))}), pid,
                 replyDelayMs));
    }
    return result;
  };
  const struct {
    int browsers;
    int replyDelayMs;
    const char* meetings;
  } cases[] = {
      // The web area's visit starts after 5 replies (0.6 s) and reads the address by 8 (0.96 s); the
      // button walk, due after that, is not started.
      {1, 120, R"([{"buttons":[],"meetingId":"abc-defg-hij"}])"},
      // The first button's visit starts after 10 replies (0.55 s) and reads its label at 16 (0.88 s);
      // the second button's visit is not started.
      {1, 55, R"([{"buttons":["Leave call"],"meetingId":"abc-defg-hij"}])"},
      // Only the first of ten browsers is read.
      {10, 120, R"([{"buttons":[],"meetingId":"abc-defg-hij"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.browsers) + " browsers, " + std::to_string(c.replyDelayMs) + " ms");
    EXPECT_EQ(observe(worldWith(browsers(c.browsers, c.replyDelayMs))),
              scanned(false, c.meetings, "browser-accessibility-unavailable"));
  }
}

TEST(ObserverTest, BrowsersAreScannedInThePlatformsOrder) {
  const json world = worldWith(json::array({chrome(json::array({meetingWindow("xyz-uvwx-rst")}), 9000),
                                            chrome(json::array({meetingWindow("abc-defg-hij")}), 501)}));
  EXPECT_EQ(observe(world), scanned(true,
                                    "[{\"buttons\":[],\"meetingId\":\"xyz-uvwx-rst\"},"
                                    "{\"buttons\":[],\"meetingId\":\"abc-defg-hij\"}]",
                                    meetingObserved));
}

TEST(ObserverTest, UnexpectedErrorOnOneAttributeMakesTheRunIncomplete) {
  json failing = button("Chat");
  failing["AXHelp"] = {{"error", -25200}};
  failing["AXDescription"] = "";
  failing["AXTitle"] = "";
  const json world = worldWith(json::array(
      {chrome(json::array({meetingWindow("abc-defg-hij", json::array({failing, button("Leave call")}))}))}));
  EXPECT_EQ(observe(world), scanned(false, "[{\"buttons\":[\"Leave call\"],\"meetingId\":\"abc-defg-hij\"}]",
                                    "browser-accessibility-unavailable"));
}

TEST(ObserverTest, UnreadableWindowListOfOneBrowserProcess) {
  const json world = worldWith(
      json::array({chrome({{"error", -25212}}, 501), chrome(json::array({meetingWindow("abc-defg-hij")}), 502)}));
  EXPECT_EQ(observe(world),
            scanned(false, "[{\"buttons\":[],\"meetingId\":\"abc-defg-hij\"}]", "browser-accessibility-unavailable"));
}

}  // namespace
}  // namespace orvo::test
