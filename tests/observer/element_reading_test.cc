/*
 * Tests how the observer reads accessibility attributes into text, child lists and the shared
 * accessFailed flag, using the fake interface installed for each test. Elements are JSON objects
 * handed to fake.element, and the fake's read log shows how many reads each call makes. The tests
 * pin down four rules: text takes one read and other values two; absent-value errors are absorbed
 * silently; any other error sets accessFailed; and the flag stays set until it is reset.
 */
#include "observer/element_reading.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/observer/fake_accessibility.h"

namespace orvo::observer {
namespace {

using nlohmann::json;

class ElementReadingTest : public testing::Test {
 protected:
  // accessFailed is not cleared by later good reads, so it is reset here; without this, a flag set
  // by one test would leak into the next.
  void SetUp() override { accessFailed = false; }

  test::FakeAccessibility fake{true, json::array()};
  // Declared after fake, so it is built after it and torn down before it; the fake is installed
  // only while it exists.
  test::InstalledAccessibility installed{fake};
};

TEST_F(ElementReadingTest, TextComesBackAsReadAfterOneRead) {
  const json element = {{"name", "e"}, {"AXTitle", "  Meet – abc  "}};
  EXPECT_EQ(string(fake.element(element), "AXTitle"), "  Meet – abc  ");
  EXPECT_EQ(fake.readsOf("e"), std::vector<std::string>{"AXTitle"});
}

TEST_F(ElementReadingTest, URLGivesItsAbsoluteStringFromTheSecondRead) {
  const json element = {
      {"name", "e"}, {"AXURL", {{"url", "about:blank"}}}, {"AXDocument", {{"url", "https://meet.google.com/x"}}}};
  EXPECT_EQ(string(fake.element(element), "AXURL"), "about:blank");
  EXPECT_EQ(string(fake.element(element), "AXDocument"), "https://meet.google.com/x");
  // Each attribute is read twice, in call order, and the log for the element named e holds all
  // four reads.
  EXPECT_EQ(fake.readsOf("e"), (std::vector<std::string>{"AXURL", "AXURL", "AXDocument", "AXDocument"}));
  EXPECT_FALSE(accessFailed);
}

TEST_F(ElementReadingTest, ValuesThatAreNotTextGiveEmptyTextAfterTwoReads) {
  const json element = {
      {"name", "e"}, {"AXEnabled", true}, {"AXValue", 3.5}, {"AXHelp", nullptr}, {"AXChildren", json::array()}};
  // AXDescription is absent, so its read fails with an unsupported-attribute error; it must still
  // give empty text after two reads without setting accessFailed.
  for (const char* name : {"AXEnabled", "AXValue", "AXHelp", "AXChildren", "AXDescription"}) {
    // Cleared on each pass so readsOf sees only this attribute's reads.
    fake.reads.clear();
    EXPECT_EQ(string(fake.element(element), name), "") << name;
    EXPECT_EQ(fake.readsOf("e"), (std::vector<std::string>{name, name})) << name;
  }
  EXPECT_FALSE(accessFailed);
}

struct ErrorCase {
  int code;
  bool unexpected;
};

class ReadErrorTest : public ElementReadingTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ReadErrorTest, AbsorbsTheErrorAndFlagsOnlyUnexpectedOnes) {
  // Both attributes fail with the case's code, so string, attribute and children are all checked
  // against the same error.
  const json element = {{"AXRole", {{"error", GetParam().code}}}, {"AXChildren", {{"error", GetParam().code}}}};
  EXPECT_TRUE(std::holds_alternative<std::monostate>(attribute(fake.element(element), "AXRole")));
  EXPECT_EQ(string(fake.element(element), "AXRole"), "");
  EXPECT_TRUE(children(fake.element(element)).empty());
  EXPECT_EQ(accessFailed, GetParam().unexpected);
}

// The first three codes mean the value is absent and must not set the flag; every other code,
// including the positive 1, must set it.
INSTANTIATE_TEST_SUITE_P(Codes, ReadErrorTest,
                         testing::Values(ErrorCase{platform::kAXErrorNoValue, false},
                                         ErrorCase{platform::kAXErrorNotImplemented, false},
                                         ErrorCase{platform::kAXErrorAttributeUnsupported, false},
                                         ErrorCase{platform::kAXErrorCannotComplete, true},
                                         ErrorCase{-25200, true},  // kAXErrorFailure
                                         ErrorCase{-25211, true},  // kAXErrorAPIDisabled
                                         ErrorCase{1, true}));

TEST_F(ElementReadingTest, AccessFailedStaysSetAfterLaterGoodReads) {
  const json element = {{"AXRole", {{"error", platform::kAXErrorCannotComplete}}}, {"AXTitle", "ok"}};
  EXPECT_EQ(string(fake.element(element), "AXRole"), "");
  EXPECT_EQ(string(fake.element(element), "AXTitle"), "ok");
  EXPECT_TRUE(accessFailed);
}

TEST_F(ElementReadingTest, ChildrenAreTheElementsInOrder) {
  const json element = {{"AXChildren", json::array({{{"AXRole", "first"}}, {{"AXRole", "second"}}})}};
  const std::vector<platform::AXUIElement> found = children(fake.element(element));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(string(found[0], "AXRole"), "first");
  EXPECT_EQ(string(found[1], "AXRole"), "second");
}

TEST_F(ElementReadingTest, ChildrenThatAreNotAnArrayOfElementsAreNone) {
  // A list of strings holds no elements, so the fake reports it as an other value, like the URL
  // object; every case must give no children.
  for (const json& value : {json("text"), json(true), json(nullptr), json::array({"a", "b"}), json{{"url", "x"}}}) {
    const json element = {{"AXChildren", value}};
    EXPECT_TRUE(children(fake.element(element)).empty()) << value;
  }
  // An element without AXChildren fails with an unsupported-attribute error, which is absorbed
  // without setting the flag.
  EXPECT_TRUE(children(fake.element(json::object())).empty());
  EXPECT_FALSE(accessFailed);
}

}  // namespace
}  // namespace orvo::observer
