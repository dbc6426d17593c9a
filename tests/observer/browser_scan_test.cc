/*
 * Tests scanBrowser against a fake accessibility tree built from JSON. Each scan installs a
 * FakeAccessibility holding the given applications and walks them with a ScanState that carries a
 * deadline. It then checks the visit count, whether the pass completed, how many web areas were
 * seen, and which meetings were recorded with their button labels. The cases pin the depth limits
 * of the web, button and browser-interface walks, the ten-thousand visit limit, the deadline
 * rules, application order, and how picture-in-picture windows yield a code. The fake records
 * every attribute read, so tests can show nothing past a refusal was read.
 */
#include "observer/browser_scan.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "observer/element_reading.h"
#include "tests/observer/accessibility_trees.h"
#include "tests/observer/fake_accessibility.h"

namespace orvo::observer {
namespace {

using nlohmann::json;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

using test::button;
using test::group;
using test::nested;
using test::webArea;
using test::window;

// Adds the browser interface a picture-in-picture window needs for its title to be read: the
// meet.google.com origin text and a back-to-tab button.
json pictureInPictureWindow(const std::string& title, json webContent) {
  return test::pictureInPictureWindow(title, json::array({test::staticText("meet.google.com"), button("Back to tab")}),
                                      std::move(webContent));
}

json withPid(json application, int pid) {
  application["pid"] = pid;
  return application;
}

// An application entry with its window list and the process id the fake reports, 501 unless given.
json application(json windows, int pid = 501) { return withPid({{"AXWindows", std::move(windows)}}, pid); }

// The ScanState fields the tests check, copied out once scanBrowser returns.
struct ScanResult {
  std::int64_t visited;
  bool complete;
  std::int64_t webAreas;
  std::vector<MeetingEntry> meetings;
};

class BrowserScanTest : public testing::Test {
 protected:
  // accessFailed is only set by a scan, so it is cleared before each test, and before each case of
  // a loop, to keep an earlier scan's value from passing for this one.
  void SetUp() override { accessFailed = false; }

  // The applications are listed in the order given.
  ScanResult scan(json::array_t applications, steady_clock::time_point deadline = steady_clock::now() + scanDuration) {
    // A new fake for each scan, kept in the fixture so tests can inspect its recorded reads and
    // timeouts afterwards.
    fake = std::make_unique<test::FakeAccessibility>(true, json(std::move(applications)));
    test::InstalledAccessibility installed(*fake);
    ScanState state(deadline);
    // To let the deadline pass at a chosen moment, the read hook sets the deadline to the clock's
    // epoch when the named attribute of the named element is read. Every later deadline check then
    // fails.
    if (deadlinePassesDuring) {
      // The read named runs until after the deadline.
      fake->onRead = [&](const test::FakeAccessibility::Read& read) {
        if (read.element == deadlinePassesDuring->element && read.attribute == deadlinePassesDuring->attribute) {
          state.deadline = steady_clock::time_point{};
        }
      };
    }
    // The fake's applications are asked for under Chrome's bundle identifier and come back in the
    // order they were listed.
    scanBrowser(fake->runningApplications("com.google.Chrome"), state);
    return {state.visited, state.complete, state.webAreas, state.meetings};
  }

  std::unique_ptr<test::FakeAccessibility> fake;
  // When set, the element name and attribute whose read makes the deadline pass.
  std::optional<test::FakeAccessibility::Read> deadlinePassesDuring;
};

std::vector<std::string> codes(const std::vector<MeetingEntry>& meetings) {
  std::vector<std::string> result;
  for (const MeetingEntry& meeting : meetings) result.push_back(meeting.meetingId);
  return result;
}

// A plain meeting tab: the window document and the web area both carry the meeting address. The
// button walk starts from the web area.
TEST_F(BrowserScanTest, MeetingWindowIsWalkedOnceDownToItsWebArea) {
  const ScanResult result = scan({application(json::array(
      {window("https://meet.google.com/abc-defg-hij",
              json::array({webArea("https://meet.google.com/abc-defg-hij", json::array({button("Leave call")}))}))}))});
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(result.webAreas, 1);
  // web: window and web area; buttons: web area and button. The browser's own interface is not walked.
  EXPECT_EQ(result.visited, 4);
  ASSERT_EQ(result.meetings.size(), 1u);
  EXPECT_EQ(result.meetings[0].meetingId, "abc-defg-hij");
  EXPECT_EQ(result.meetings[0].buttons, std::vector<std::string>{"Leave call"});
  // The fake records a single per-element timeout of 0.15 seconds.
  EXPECT_EQ(fake->timeouts, std::vector<float>{0.15f});
  // The process-wide timeout, which bounds the reads of windows and their children, is in place
  // before the first read.
  ASSERT_EQ(fake->systemWideTimeouts.size(), 1u);
  EXPECT_EQ(fake->systemWideTimeouts[0].seconds, 0.15f);
  EXPECT_EQ(fake->systemWideTimeouts[0].readsBefore, 0u);
}

TEST_F(BrowserScanTest, ButtonLabelsInPreOrderFromEnabledButtons) {
  // A disabled button gives no label, but its children are still walked.
  json disabled = button("Muted", false);
  disabled["AXChildren"] = json::array({button("Inside disabled")});
  // The label is the description, else the title if the description is empty, else the help text.
  // A button with all of them empty gives none.
  json titled = {{"AXRole", "AXButton"}, {"AXDescription", ""}, {"AXTitle", "Chat"}};
  json helped = {{"AXRole", "AXButton"}, {"AXTitle", ""}, {"AXHelp", "Raise hand"}};
  json unlabelled = {{"AXRole", "AXButton"}, {"AXDescription", ""}};
  // AXEnabled given as the number 0 rather than a boolean is not treated as disabled.
  json odd = {{"AXRole", "AXButton"}, {"AXEnabled", 0}, {"AXDescription", "Enabled by default"}};
  json outer = button("Outer");
  outer["AXChildren"] = json::array({button("Inner")});
  const json content = json::array({outer,
                                    group(json::array({disabled, titled})),
                                    helped,
                                    unlabelled,
                                    odd,
                                    button("Chat"),
                                    {{"AXRole", "AXStaticText"}, {"AXDescription", "Not a button"}}});
  const ScanResult result = scan(
      {application(json::array({window("https://meet.google.com/abc-defg-hij",
                                       json::array({webArea("https://meet.google.com/abc-defg-hij", content)}))}))});
  ASSERT_EQ(result.meetings.size(), 1u);
  // Pre-order: Outer comes before its child Inner. Repeated labels are kept, and the static text
  // is ignored despite its description.
  EXPECT_EQ(result.meetings[0].buttons, (std::vector<std::string>{"Outer", "Inner", "Inside disabled", "Chat",
                                                                  "Raise hand", "Enabled by default", "Chat"}));
}

TEST_F(BrowserScanTest, WebWalkAdmitsDepth44AndRefuses45) {
  const std::string url = "https://meet.google.com/abc-defg-hij";
  // A web area 43 groups below the window is the deepest the web walk admits.
  ScanResult result = scan({application(json::array({window(url, json::array({nested(webArea(url), 43)}))}))});
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(codes(result.meetings), std::vector<std::string>{"abc-defg-hij"});

  // One more group and the walk refuses, leaving the pass incomplete.
  result = scan({application(
      json::array({window(url, json::array({nested(webArea(url), 44)})), window(url, json::array({webArea(url)}))}))});
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(result.webAreas, 0);  // the refusal also skips the application's second window
  EXPECT_TRUE(result.meetings.empty());
}

TEST_F(BrowserScanTest, ButtonWalkAdmitsDepth59AndKeepsTheEntryWhenCutShort) {
  const std::string url = "https://meet.google.com/abc-defg-hij";
  // A button 58 groups below the web area is the deepest the button walk admits.
  ScanResult result = scan({application(
      json::array({window(url, json::array({webArea(url, json::array({nested(button("Deep"), 58)}))}))}))});
  EXPECT_TRUE(result.complete);
  ASSERT_EQ(result.meetings.size(), 1u);
  EXPECT_EQ(result.meetings[0].buttons, std::vector<std::string>{"Deep"});

  // At 59 groups the button walk stops. "First" is kept and the meeting entry survives, but
  // "After" is never read.
  result = scan({application(json::array(
      {window(url, json::array({webArea(
                       url, json::array({button("First"), nested(button("Too deep"), 59), button("After")}))}))}))});
  EXPECT_FALSE(result.complete);
  ASSERT_EQ(result.meetings.size(), 1u);
  EXPECT_EQ(result.meetings[0].buttons, std::vector<std::string>{"First"});
}

TEST_F(BrowserScanTest, ChromeWalkAdmitsDepth44) {
  // A picture-in-picture window whose origin text sits `levels` groups deep in the browser
  // interface; the window title carries the code.
  const auto pipWithOriginAt = [](int levels) {
    json result =
        window("about:blank", json::array({nested({{"AXRole", "AXStaticText"}, {"AXTitle", "meet.google.com"}}, levels),
                                           button("Return to tab"), webArea("about:blank")}));
    result["AXTitle"] = "abc-defg-hij";
    return result;
  };
  ScanResult result = scan({application(json::array({pipWithOriginAt(43)}))});
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(codes(result.meetings), std::vector<std::string>{"abc-defg-hij"});

  // One group deeper and the origin text is out of reach, so the title gives no meeting and the
  // pass is incomplete.
  result = scan({application(json::array({pipWithOriginAt(44)}))});
  EXPECT_FALSE(result.complete);
  EXPECT_TRUE(result.meetings.empty());
}

TEST_F(BrowserScanTest, TheVisitAfterTheTenThousandthIsRefused) {
  const std::string url = "https://example.com/";
  json elements = json::array();
  // With the window itself and the web area, these 9998 groups make exactly ten thousand visits.
  for (int i = 0; i < 9998; ++i) elements.push_back({{"AXRole", "AXGroup"}});
  elements.push_back(webArea(url));
  // The visit limit alone ends these passes, however slowly a loaded machine walks the fake's trees.
  const steady_clock::time_point farDeadline = steady_clock::now() + 1h;
  ScanResult result = scan({application(json::array({window(url, elements)}))}, farDeadline);
  EXPECT_EQ(result.visited, 10000);
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(result.webAreas, 1);

  // An extra group in front makes the web area the 10001st visit, so it is refused. The second
  // application's web area is never reached.
  elements.insert(elements.begin(), json{{"AXRole", "AXGroup"}});
  result = scan({application(json::array({window(url, elements)})),
                 application(json::array({window(url, json::array({webArea(url)}))}), 502)},
                farDeadline);
  EXPECT_EQ(result.visited, 10002);  // the refused visit and the later application's first window count
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(result.webAreas, 0);
}

TEST_F(BrowserScanTest, NothingIsReadAfterTheDeadline) {
  // A deadline already past means no read at all, not even of the application's window list, and
  // no access failure is flagged.
  const ScanResult result =
      scan({application(json::array({test::meetingWindow("abc-defg-hij")}))}, steady_clock::now() - 1ms);
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(result.visited, 0);
  EXPECT_TRUE(fake->reads.empty());
  EXPECT_FALSE(accessFailed);
}

TEST_F(BrowserScanTest, DeadlinePassingAfterAWindowLeavesTheNextWindowAndApplicationUnread) {
  json leave = button("Leave call");
  leave["name"] = "last button";
  json secondWindow = test::meetingWindow("klm-nopq-rst");
  secondWindow["name"] = "second window";
  // The deadline passes while the Leave call button's children are read. The meeting already found
  // keeps its label, but the rest of that application and the whole second application go unread.
  deadlinePassesDuring = test::FakeAccessibility::Read{"last button", "AXChildren"};
  const ScanResult result = scan(
      {application(json::array({test::meetingWindow("abc-defg-hij", json::array({leave})), secondWindow}), 700),
       withPid({{"name", "second application"}, {"AXWindows", json::array({test::meetingWindow("xyz-uvwx-rst")})}},
               501)});
  EXPECT_FALSE(result.complete);
  ASSERT_EQ(result.meetings.size(), 1u);
  EXPECT_EQ(result.meetings[0].meetingId, "abc-defg-hij");
  EXPECT_EQ(result.meetings[0].buttons, std::vector<std::string>{"Leave call"});
  EXPECT_TRUE(fake->readsOf("second window").empty());
  EXPECT_TRUE(fake->readsOf("second application").empty());
}

// A visit admitted before the deadline finishes its reads; only the visits after it are refused. The
// web area's address still names the meeting, and a button's label is still read.
TEST_F(BrowserScanTest, DeadlinePassingDuringAVisitLetsItFinishItsReads) {
  const std::string url = "https://meet.google.com/abc-defg-hij";
  json leave = button("Leave call");
  leave["name"] = "leave";
  json chat = button("Chat");
  chat["name"] = "chat";
  json content = webArea(url, json::array({leave, chat}));
  content["name"] = "web area";
  // Each case names the element whose AXRole read carries the scan past the deadline. It then
  // gives the labels still gathered and the exact reads the web area receives.
  const struct {
    const char* passesDuring;
    std::vector<std::string> labels;
    std::vector<std::string> webAreaReads;
  } cases[] = {
      {"web area", {}, {"AXRole", "AXURL", "AXURL"}},
      {"leave", {"Leave call"}, {"AXRole", "AXURL", "AXURL", "AXRole", "AXChildren"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passesDuring);
    accessFailed = false;
    deadlinePassesDuring = test::FakeAccessibility::Read{c.passesDuring, "AXRole"};
    const ScanResult result = scan({application(json::array({window(url, json::array({content}))}))});
    EXPECT_FALSE(result.complete);
    ASSERT_EQ(result.meetings.size(), 1u);
    EXPECT_EQ(result.meetings[0].meetingId, "abc-defg-hij");
    EXPECT_EQ(result.meetings[0].buttons, c.labels);
    EXPECT_EQ(fake->readsOf("web area"), c.webAreaReads);
    EXPECT_TRUE(fake->readsOf("chat").empty());
    EXPECT_FALSE(accessFailed);
  }
}

// The platform's order is the fake's list order, not pid order: pid 9000 is listed first, so its
// meeting comes first.
TEST_F(BrowserScanTest, ApplicationsAreScannedInThePlatformsOrder) {
  const ScanResult result = scan({application(json::array({test::meetingWindow("xyz-uvwx-rst")}), 9000),
                                  application(json::array({test::meetingWindow("abc-defg-hij")}), 501)});
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(codes(result.meetings), (std::vector<std::string>{"xyz-uvwx-rst", "abc-defg-hij"}));
}

TEST_F(BrowserScanTest, UnreadableWindowListLeavesTheNextApplicationItsFirstWindow) {
  const auto meetingWindow = [](const std::string& code) {
    const std::string url = "https://meet.google.com/" + code;
    return window(url, json::array({webArea(url)}));
  };
  // A window list that fails to read and one that is not a list both leave the pass incomplete and
  // set accessFailed. The third application still yields only its first window's meeting.
  const ScanResult result =
      scan({withPid({{"AXWindows", {{"error", platform::kAXErrorCannotComplete}}}}, 501),
            withPid({{"AXWindows", "not a list"}}, 502),
            application(json::array({meetingWindow("abc-defg-hij"), meetingWindow("xyz-uvwx-rst")}), 503)});
  EXPECT_FALSE(result.complete);
  EXPECT_TRUE(accessFailed);
  EXPECT_EQ(codes(result.meetings), std::vector<std::string>{"abc-defg-hij"});
}

TEST_F(BrowserScanTest, PictureInPictureCodeOnlyForItsBlankWebArea) {
  // Only the blank web area inside the picture-in-picture window takes its code from the window
  // title, and with it the Leave call button. The meeting-address web area names its own meeting,
  // while the other site names none.
  const json pip = pictureInPictureWindow(
      "Meet - abc-defg-hij",
      group(json::array({webArea("about:blank", json::array({button("Leave call")})),
                         webArea("https://meet.google.com/xyz-uvwx-rst"), webArea("https://example.com/")})));
  // A blank web area in a window whose document is not blank gives nothing.
  const json ordinary = window("https://example.com/", json::array({webArea("about:blank")}));
  const ScanResult result = scan({application(json::array({pip, ordinary}))});
  EXPECT_TRUE(result.complete);
  // All four web areas count, including the blank one in the ordinary window.
  EXPECT_EQ(result.webAreas, 4);
  ASSERT_EQ(result.meetings.size(), 2u);
  EXPECT_EQ(result.meetings[0].meetingId, "abc-defg-hij");
  EXPECT_EQ(result.meetings[0].buttons, std::vector<std::string>{"Leave call"});
  EXPECT_EQ(result.meetings[1].meetingId, "xyz-uvwx-rst");
}

TEST_F(BrowserScanTest, ChromeWalkStopsAtWebAreasAndTitleIsReadOnlyWithOriginAndButton) {
  // The return-to-tab button is only inside web content, which the browser-interface walk leaves alone.
  json content = webArea("about:blank", json::array({button("Back to tab")}));
  content["name"] = "web area";
  // The origin text is present here, but the only back-to-tab button is in web content.
  json pip =
      window("about:blank", json::array({{{"AXRole", "AXStaticText"}, {"AXDescription", "meet.google.com"}}, content}));
  pip["AXTitle"] = "abc-defg-hij";
  pip["name"] = "window";
  const ScanResult result = scan({application(json::array({pip}))});
  EXPECT_TRUE(result.meetings.empty());
  EXPECT_EQ(result.webAreas, 1);
  const std::vector<std::string> windowReads = fake->readsOf("window");
  // Without both origin and button, the window's title is never read.
  EXPECT_EQ(std::count(windowReads.begin(), windowReads.end(), "AXTitle"), 0);
  const std::vector<std::string> webAreaReads = fake->readsOf("web area");
  // There is no AXChildren read: with no meeting found, this web area's buttons are never walked.
  EXPECT_EQ(webAreaReads,
            (std::vector<std::string>{"AXRole", "AXRole", "AXURL", "AXURL"}));  // chrome: role; web: role, URL
}

}  // namespace
}  // namespace orvo::observer
