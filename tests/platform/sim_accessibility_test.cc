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
      {"bundleIdentifier": "com.google.Chrome", "pid": 503, "replyDelayMs": 40, "AXWindows": [{"AXRole": "AXWindow"}]}
    ]}
  })");
}

class SimAccessibilityTest : public ::testing::Test {
 protected:
  SimAccessibilityTest() { setenv("ORVO_SIM_WORLD", world.path().c_str(), 1); }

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
  EXPECT_EQ(pids, (std::vector<std::int32_t>{501, 502, 503}));
  EXPECT_TRUE(ax.runningApplications("org.mozilla.firefox").empty());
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
    AXAttributeValue value = std::string("stale");
    EXPECT_EQ(ax.copyAttributeValue(window, c.attribute, &value), c.result) << c.attribute;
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
  ASSERT_EQ(ax.copyAttributeValue(window, "AXContents", &contents), kAXErrorSuccess);
  const auto& elements = std::get<std::vector<AXUIElement>>(contents);
  ASSERT_EQ(elements.size(), 2u);
  AXAttributeValue role;
  EXPECT_EQ(ax.copyAttributeValue(elements[1], "AXRole", &role), kAXErrorSuccess);
  EXPECT_EQ(std::get<std::string>(role), "AXStaticText");
  // The application's settings are not attributes of its element.
  EXPECT_EQ(ax.copyAttributeValue(ax.createApplication(501), "pid", &role), kAXErrorAttributeUnsupported);
}

TEST_F(SimAccessibilityTest, ReplyDelayAgainstTheApplicationsMessagingTimeout) {
  // pid 502 answers after 300 ms: with the default timeout the read waits and succeeds.
  const AXUIElement slowWindow = firstWindow(502);
  ASSERT_NE(slowWindow, nullptr);

  // A timeout set on the application element covers the elements read out of it.
  const AXUIElement application = ax.createApplication(502);
  EXPECT_EQ(ax.setMessagingTimeout(application, 0.15f), kAXErrorSuccess);
  AXAttributeValue value;
  auto started = Clock::now();
  EXPECT_EQ(ax.copyAttributeValue(application, "AXWindows", &value), kAXErrorCannotComplete);
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(145));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(value));

  // An element from an application element without that timeout still waits for the answer.
  EXPECT_EQ(ax.copyAttributeValue(slowWindow, "AXRole", &value), kAXErrorSuccess);

  // A delay below the timeout only slows the read down.
  const AXUIElement quick = ax.createApplication(503);
  EXPECT_EQ(ax.setMessagingTimeout(quick, 0.15f), kAXErrorSuccess);
  started = Clock::now();
  EXPECT_EQ(ax.copyAttributeValue(quick, "AXWindows", &value), kAXErrorSuccess);
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(38));
  const auto windows = std::get<std::vector<AXUIElement>>(value);
  ASSERT_EQ(windows.size(), 1u);
  world.update([](json& w) { w["accessibility"]["applications"][3]["replyDelayMs"] = 500; });
  EXPECT_EQ(ax.copyAttributeValue(windows[0], "AXRole", &value), kAXErrorCannotComplete);
}

TEST_F(SimAccessibilityTest, BrokenWorldIsUntrustedWithOneMessage) {
  world.writeText(R"({"accessibility": {"trusted": true, "applications": [{"pid": "x"}]}})");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ax.isProcessTrusted());
  EXPECT_TRUE(ax.runningApplications("com.google.Chrome").empty());
  AXAttributeValue value;
  EXPECT_EQ(ax.copyAttributeValue(ax.createApplication(501), "AXWindows", &value), kAXErrorCannotComplete);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "simulated machine: cannot use the world file " + world.path() +
                ": accessibility.applications[0].pid: expected a 32-bit process identifier\n");
}

}  // namespace
}  // namespace orvo::platform
