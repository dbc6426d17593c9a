/*
 * Tests the simulated accessibility backend, which answers from a JSON world file that each test
 * writes to a temporary path and names in ORVO_SIM_WORLD. A test makes an application element from
 * a pid, then reads windows, children and other attributes from it. Each read can be slowed by
 * replyDelayMs settings in the world, and it is cut short by the element's own messaging timeout
 * or, when the element has none, by the system-wide one. Tests edit the world with world.update
 * between calls, and later answers follow the edit.
 */
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/accessibility.h"
#include "tests/support/temp_dir.h"

namespace orvo::platform {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Five of the six applications share one bundle identifier. Pid 501's window has one attribute of
// each encoding that AttributeEncodings checks. Pids 502 and 503 delay every reply by 300 ms and
// 40 ms. Pid -1 has no process. Pid 504 puts a 300 ms delay on its window, and one button inside
// it resets its own delay to 0. Entry index 3 is pid 503, which the subtree test edits.
json fixtureWorld() {
  return json::parse(R"({
    "accessibility": {"trusted": true, "applications": [
      {"bundleIdentifier": "com.google.Chrome", "pid": 501, "AXWindows": [
        {"AXRole": "AXWindow", "AXTitle": " Meet ", "AXDocument": {"url": "https://meet.google.com/abc-defg-hij"},
         "AXEnabled": true, "AXSize": 12.5, "AXDescription": null, "AXValue": {"error": -25212},
         "AXHelp": {"error": -25204}, "AXSelected": {"x": 1}, "AXLabels": ["a", "b"], "AXChildren": [],
         "AXContents": [{"AXRole": "AXButton"}, {"AXRole": "AXStaticText"}]}]},
      {"bundleIdentifier": "com.apple.Safari", "pid": 600, "AXWindows": []},
      {"bundleIdentifier": "com.google.Chrome", "pid": 502, "replyDelayMs": 300, "AXWindows": [{"AXRole": "AXWindow"}]},
      {"bundleIdentifier": "com.google.Chrome", "pid": 503, "replyDelayMs": 40, "AXWindows": [{"AXRole": "AXWindow"}]},
      {"bundleIdentifier": "com.google.Chrome", "pid": -1, "AXWindows": []},
      {"bundleIdentifier": "com.google.Chrome", "pid": 504, "AXWindows": [
        {"AXRole": "AXWindow", "replyDelayMs": 300, "AXChildren": [
          {"AXRole": "AXGroup"}, {"AXRole": "AXButton", "replyDelayMs": 0}]}]}
    ]}
  })");
}

class SimAccessibilityTest : public ::testing::Test {
 protected:
  // This body runs after both members are initialised, so ax is obtained before the variable
  // points at this test's world.
  SimAccessibilityTest() { setenv("ORVO_SIM_WORLD", world.path().c_str(), 1); }
  // Puts the system-wide timeout back to 0, which the tests treat as the default, so a test that
  // lowers it does not leave it lowered.
  ~SimAccessibilityTest() override { ax.setSystemWideMessagingTimeout(0); }

  // Returns only the status and discards the value. The default attribute AXRole is present on
  // every window and child in the fixture, so a failure here comes from a delay and timeout, not
  // from a missing attribute.
  AXError read(const AXUIElement& element, const char* attribute = "AXRole") {
    AXAttributeValue value;
    return ax.copyAttributeValue(element, attribute, &value);
  }

  // When the read fails or holds something other than an element list, this returns an empty list,
  // so the caller's size assertion fails too.
  std::vector<AXUIElement> childrenOf(const AXUIElement& element) {
    AXAttributeValue children;
    EXPECT_EQ(ax.copyAttributeValue(element, "AXChildren", &children), kAXErrorSuccess);
    const auto* list = std::get_if<std::vector<AXUIElement>>(&children);
    return list ? *list : std::vector<AXUIElement>{};
  }

  // Returns nullptr when AXWindows is empty or not a list, which is why every caller asserts the
  // result is not null before using it.
  AXUIElement firstWindow(std::int32_t pid) {
    const AXUIElement application = ax.createApplication(pid);
    AXAttributeValue windows;
    EXPECT_EQ(ax.copyAttributeValue(application, "AXWindows", &windows), kAXErrorSuccess);
    const auto* list = std::get_if<std::vector<AXUIElement>>(&windows);
    return list && !list->empty() ? list->front() : nullptr;
  }

  test::TestWorld world{fixtureWorld()};
  Accessibility& ax = backendAccessibility();
};

TEST_F(SimAccessibilityTest, ListsRunningApplicationsInWorldOrder) {
  EXPECT_TRUE(ax.isProcessTrusted());
  std::vector<std::int32_t> pids;
  for (const auto& application : ax.runningApplications("com.google.Chrome")) pids.push_back(application.processIdentifier);
  // The application without a process (-1) is left out.
  EXPECT_EQ(pids, (std::vector<std::int32_t>{501, 502, 503, 504}));
  EXPECT_TRUE(ax.runningApplications("org.mozilla.firefox").empty());
  // Trust is taken from the world at each call, so flipping the flag in the file changes the very
  // next answer.
  world.update([](json& w) { w["accessibility"]["trusted"] = false; });
  EXPECT_FALSE(ax.isProcessTrusted());
}

TEST_F(SimAccessibilityTest, AttributeEncodings) {
  const AXUIElement window = firstWindow(501);
  ASSERT_NE(window, nullptr);
  const struct {
    const char* attribute;
    AXError result;
    AXAttributeValue value;
  } cases[] = {
      {"AXTitle", kAXErrorSuccess, std::string(" Meet ")},
      {"AXDocument", kAXErrorSuccess, AXURLValue{"https://meet.google.com/abc-defg-hij"}},
      {"AXEnabled", kAXErrorSuccess, true},
      {"AXSize", kAXErrorSuccess, 12.5},
      {"AXDescription", kAXErrorSuccess, std::monostate{}},
      {"AXValue", kAXErrorNoValue, std::monostate{}},
      {"AXHelp", kAXErrorCannotComplete, std::monostate{}},
      {"AXSelected", kAXErrorSuccess, AXOtherValue{}},
      {"AXLabels", kAXErrorSuccess, AXOtherValue{}},
      {"AXChildren", kAXErrorSuccess, std::vector<AXUIElement>{}},
      {"AXRoleDescription", kAXErrorAttributeUnsupported, std::monostate{}},
  };
  for (const auto& c : cases) {
    // Each read starts from a "stale" string, so the index check below proves the call replaced
    // the value on every outcome, failed reads included.
    AXAttributeValue value = std::string("stale");
    EXPECT_EQ(ax.copyAttributeValue(window, c.attribute, &value), c.result) << c.attribute;
    // Alternatives with no payload to compare (monostate, AXOtherValue and element lists) are
    // checked by this index alone. The chain below compares payloads only for strings, URLs, flags
    // and numbers.
    ASSERT_EQ(value.index(), c.value.index()) << c.attribute;
    if (const auto* text = std::get_if<std::string>(&value)) {
      EXPECT_EQ(*text, std::get<std::string>(c.value));
    } else if (const auto* url = std::get_if<AXURLValue>(&value)) {
      EXPECT_EQ(url->absoluteString, std::get<AXURLValue>(c.value).absoluteString);
    } else if (const auto* flag = std::get_if<bool>(&value)) {
      EXPECT_EQ(*flag, std::get<bool>(c.value));
    } else if (const auto* number = std::get_if<double>(&value)) {
      EXPECT_EQ(*number, std::get<double>(c.value));
    }
  }
  AXAttributeValue contents;
  // AXContents gets no special handling: any array of objects reads as elements, and their own
  // attributes can be read in turn.
  ASSERT_EQ(ax.copyAttributeValue(window, "AXContents", &contents), kAXErrorSuccess);
  const auto& elements = std::get<std::vector<AXUIElement>>(contents);
  ASSERT_EQ(elements.size(), 2u);
  AXAttributeValue role;
  EXPECT_EQ(ax.copyAttributeValue(elements[1], "AXRole", &role), kAXErrorSuccess);
  EXPECT_EQ(std::get<std::string>(role), "AXStaticText");
  // The application's settings are not attributes of its element.
  EXPECT_EQ(ax.copyAttributeValue(ax.createApplication(501), "pid", &role), kAXErrorAttributeUnsupported);
}

TEST_F(SimAccessibilityTest, TimeoutSetOnAnElementGovernsOnlyThatElement) {
  // pid 502 answers every read after 300 ms; the default timeout (6 s) waits for that.
  const AXUIElement window = firstWindow(502);
  ASSERT_NE(window, nullptr);

  const AXUIElement application = ax.createApplication(502);
  // 0.15 s is below pid 502's 300 ms delay, so this read waits out the element's own timeout and
  // fails. The elapsed-time check allows 145 ms.
  EXPECT_EQ(ax.setMessagingTimeout(application, 0.15f), kAXErrorSuccess);
  AXAttributeValue value;
  const auto started = Clock::now();
  EXPECT_EQ(ax.copyAttributeValue(application, "AXWindows", &value), kAXErrorCannotComplete);
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(145));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(value));
  // Neither the window read before nor a window read out of the bounded element inherit its timeout.
  EXPECT_EQ(read(window), kAXErrorSuccess);
  // A fresh element for the same pid is a different element, so it keeps the default timeout and
  // waits the 300 ms out.
  EXPECT_EQ(read(ax.createApplication(502), "AXWindows"), kAXErrorSuccess);

  EXPECT_EQ(ax.setMessagingTimeout(window, 0.1f), kAXErrorSuccess);
  EXPECT_EQ(read(window), kAXErrorCannotComplete);
  EXPECT_EQ(ax.setMessagingTimeout(window, 0), kAXErrorSuccess);  // back to the process-wide timeout
  EXPECT_EQ(read(window), kAXErrorSuccess);
  // Negative timeouts are refused, here with the status -25201, and no timeout changes.
  EXPECT_EQ(ax.setMessagingTimeout(window, -1), -25201);
}

TEST_F(SimAccessibilityTest, SystemWideTimeoutBoundsEveryElementWithoutItsOwn) {
  const AXUIElement window = firstWindow(502);
  ASSERT_NE(window, nullptr);
  // A second lookup of the same window gives a separate element, so the 1 s timeout set on it
  // leaves window on the system-wide bound.
  const AXUIElement patient = firstWindow(502);
  EXPECT_EQ(ax.setMessagingTimeout(patient, 1.0f), kAXErrorSuccess);

  EXPECT_EQ(ax.setSystemWideMessagingTimeout(0.1f), kAXErrorSuccess);
  EXPECT_EQ(read(window), kAXErrorCannotComplete);
  EXPECT_EQ(read(ax.createApplication(502), "AXWindows"), kAXErrorCannotComplete);
  // The 1 s element timeout exceeds the 300 ms delay, while window falls back to the 0.1 s
  // system-wide bound and fails.
  EXPECT_EQ(read(patient), kAXErrorSuccess);  // its own timeout wins
  // A delay below the timeout only slows the read down.
  EXPECT_EQ(read(ax.createApplication(503), "AXWindows"), kAXErrorSuccess);

  EXPECT_EQ(ax.setSystemWideMessagingTimeout(-1), -25201);
  EXPECT_EQ(ax.setSystemWideMessagingTimeout(0), kAXErrorSuccess);  // the default again
  EXPECT_EQ(read(window), kAXErrorSuccess);
}

TEST_F(SimAccessibilityTest, ElementReplyDelayCoversItsSubtree) {
  EXPECT_EQ(ax.setSystemWideMessagingTimeout(0.1f), kAXErrorSuccess);
  // pid 504 answers at once; its window and what lies below it answer after 300 ms, except a button
  // that sets its own delay back to 0.
  const AXUIElement window = firstWindow(504);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(read(window), kAXErrorCannotComplete);
  // The window's 300 ms reply would also fail the AXChildren read inside childrenOf, so its own
  // timeout is raised first. Its children do not inherit that timeout.
  EXPECT_EQ(ax.setMessagingTimeout(window, 1.0f), kAXErrorSuccess);
  const std::vector<AXUIElement> children = childrenOf(window);
  ASSERT_EQ(children.size(), 2u);
  // The group has no delay of its own and takes its window's 300 ms, which exceeds the 0.1 s
  // system-wide bound.
  EXPECT_EQ(read(children[0]), kAXErrorCannotComplete);
  EXPECT_EQ(read(children[1]), kAXErrorSuccess);
  EXPECT_EQ(read(children[1], "replyDelayMs"), kAXErrorAttributeUnsupported);  // a setting, not an attribute

  // The application's delay is looked up at each read, for every element without a delay of its own.
  const AXUIElement quick = firstWindow(503);
  ASSERT_NE(quick, nullptr);
  // The edit happens after quick exists. The read still fails because 500 ms now exceeds the 0.1 s
  // bound, which shows the delay is looked up at read time.
  world.update([](json& w) { w["accessibility"]["applications"][3]["replyDelayMs"] = 500; });
  EXPECT_EQ(read(quick), kAXErrorCannotComplete);
}

TEST_F(SimAccessibilityTest, BrokenWorldIsUntrustedWithOneMessage) {
  // A single badly typed field makes the whole world unusable, even though trusted is true in the
  // same file.
  world.writeText(R"({"accessibility": {"trusted": true, "applications": [{"pid": "x"}]}})");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ax.isProcessTrusted());
  EXPECT_TRUE(ax.runningApplications("com.google.Chrome").empty());
  AXAttributeValue value;
  EXPECT_EQ(ax.copyAttributeValue(ax.createApplication(501), "AXWindows", &value), kAXErrorCannotComplete);
  // All three failing calls together print exactly this single line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "simulated machine: cannot use the world file " + world.path() +
                ": accessibility.applications[0].pid: expected a 32-bit process identifier\n");
}

}  // namespace
}  // namespace orvo::platform
