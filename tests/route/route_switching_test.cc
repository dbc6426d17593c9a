/*
 * Tests the route command entry point and undoActivation. For the command tests, a recording
 * hardware is installed globally; it answers no property, so commands fail at their first read.
 * The tests check which errors are raised, which results come back as false instead, and which
 * hardware calls were made. undoActivation runs against the scripted fake to check which defaults
 * it writes back.
 */
#include "route/route_switching.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error_record.h"
#include "route/error_domains.h"
#include "route/route_command.h"
#include "tests/route/fake_route_devices.h"
#include "tests/route/recording_hardware.h"

namespace orvo::route::test {
namespace {

using Arguments = std::vector<std::string>;

class RouteSwitchingCommandTest : public ::testing::Test {
 protected:
  // routeCommand uses whatever hardware is installed here. TearDown clears it so nothing keeps
  // pointing at this fixture's member once the test ends.
  void SetUp() override { setAudioHardware(&hardware); }
  void TearDown() override { setAudioHardware(nullptr); }

  RecordingHardware hardware;  // has no properties: every read fails with 'who?'
};

TEST_F(RouteSwitchingCommandTest, WrongArgumentCountsFailBeforeAnyRead) {
  // These are all wrong counts; the other tests show that activate takes at most one argument,
  // restore exactly two and recover none.
  const std::pair<const char*, Arguments> cases[] = {
      {"activate", {"a", "b"}}, {"activate", {"a", "b", "c"}}, {"restore", {}}, {"restore", {"a"}},
      {"restore", {"a", "b", "c"}}, {"recover", {""}}, {"recover", {"a", "b"}},
  };
  for (const auto& [word, args] : cases) {
    SCOPED_TRACE(word + ::testing::PrintToString(args));
    try {
      routeCommand(word, args);
      ADD_FAILURE() << "nothing raised";
    } catch (const platform::ErrorRecord& error) {
      EXPECT_EQ(error, audioError(kMalformedRequest));
    }
    // The counts are checked before any hardware call.
    EXPECT_EQ(hardware.calls, std::vector<std::string>{});
  }
}

TEST_F(RouteSwitchingCommandTest, RestoreAndRecoverReportFailuresAsFalse) {
  const nlohmann::json allFalse = {{"restored", false},     {"inputRestored", false}, {"outputRestored", false},
                                   {"fallbackUsed", false}, {"inputFallback", false}, {"outputFallback", false}};
  EXPECT_EQ(routeCommand("restore", {"a", "b"}), allFalse);
  EXPECT_EQ(routeCommand("recover", {}), allFalse);
  // The false results follow real attempts that failed, not skipped hardware.
  EXPECT_FALSE(hardware.calls.empty());
}

TEST_F(RouteSwitchingCommandTest, FailedActivationDoesNotNormalize) {
  try {
    routeCommand("activate", {"usb"});
    ADD_FAILURE() << "nothing raised";
  } catch (const platform::ErrorRecord& error) {
    EXPECT_EQ(error, audioError(kAudioHardwareUnknownPropertyError));  // the default input read
  }
  // Only the failing default-input read is made. No volume write follows, so a failed activation
  // leaves the virtual speaker as it was.
  EXPECT_EQ(hardware.calls, std::vector<std::string>{"read 1 dIn  glob"});
}

// After "activate Headset" from the built-in microphone and speakers.
TEST(UndoActivationTest, PutsBackWhatTheActivationChangedAndNothingChangedSince) {
  const nlohmann::json saved = {{"inputUID", "BuiltInMicrophone"}, {"outputUID", "BuiltInSpeakers"}};
  struct Case {
    const char* name;
    std::string outputUID;
    AudioObjectID inputBefore;   // the default input when the undo starts
    AudioObjectID outputBefore;  // the default output when the undo starts
    std::vector<std::string> writes;
    AudioObjectID finalOutput;
  };
  // A direction is written back when its current default is the activation's target or still the
  // saved device, so the undo lands after a pending activation write. A default chosen by someone
  // else is left alone. An empty outputUID means the output was never switched.
  const Case cases[] = {
      {"output switched", "Headset", kMicrophone, kHeadset, {"writeDefault dIn  4", "writeDefault dOut 5"},
       kBuiltInSpeakers},
      {"output kept", "", kMicrophone, kBuiltInSpeakers, {"writeDefault dIn  4"}, kBuiltInSpeakers},
      {"output switched, then chosen by someone else", "Headset", kMicrophone, kUSBMicrophone,
       {"writeDefault dIn  4"}, kUSBMicrophone},
      // The activation's writes have not landed yet: the undo's land after them.
      {"nothing landed yet", "Headset", kBuiltInMicrophone, kBuiltInSpeakers,
       {"writeDefault dIn  4", "writeDefault dOut 5"}, kBuiltInSpeakers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRouteDevices fake;
    fake.devices = laptopDevices();
    fake.defaultInput = c.inputBefore;
    fake.defaultOutput = c.outputBefore;
    undoActivation(saved, c.outputUID, fake.restore());
    EXPECT_EQ(fake.writes(), c.writes);
    EXPECT_EQ(fake.defaultInput, kBuiltInMicrophone);
    EXPECT_EQ(fake.defaultOutput, c.finalOutput);
  }
}

}  // namespace
}  // namespace orvo::route::test
