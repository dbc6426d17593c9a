// The route tool's one-shot commands through the library: the report typed, the failure line's code.

#include "host/route_tool.h"

#include <gtest/gtest.h>

#include "host/host_error.h"
#include "tests/host/host_e2e_support.h"

namespace orvo::test {
namespace {

// On the simulated machine the default input starts on the built-in microphone. Activate moves it
// to the ORVO Microphone and returns the prior pair, and restore brings the defaults back to that
// pair.
TEST(HostRouteTool, ActivatesAndRestoresTheUsersRoute) {
  const HostMachine machine;
  const host::RouteTool route(machine.programs());
  const host::RouteStatus before = route.status();
  EXPECT_TRUE(before.installed);
  EXPECT_EQ(before.inputUID, "BuiltInMicrophoneDevice");

  const host::SavedRoute saved = route.activate();
  EXPECT_EQ(saved, (host::SavedRoute{"BuiltInMicrophoneDevice", "BuiltInSpeakerDevice"}));
  EXPECT_EQ(route.status().inputUID, "ORVO Microphone_UID");
  EXPECT_EQ(route.restore(saved), (host::RestoreReport{true, true, true, false, false, false}));
  EXPECT_EQ(machine.defaults(), std::make_pair(before.inputUID, before.outputUID));

  // An output chosen at activation becomes the default output; restore leaves a physical one alone.
  EXPECT_EQ(route.activate("USBHeadset_UID"), saved);
  EXPECT_EQ(machine.defaults().second, "USBHeadset_UID");
  EXPECT_TRUE(route.restore(saved).outputRestored);
  // Restore reports the output as restored, yet the physical headset stays the default output
  // rather than going back to the built-in speaker.
  EXPECT_EQ(machine.defaults().second, "USBHeadset_UID");
}

TEST(HostRouteTool, AFailingRunGivesTheCodeOfItsFailureLine) {
  const HostMachine machine;
  const host::RouteTool route(machine.programs());
  const struct {
    std::vector<std::string> args;
    std::int64_t code;
  } failures[] = {
      {{"activate", "ORVO Speaker_UID"}, 404},
      {{"activate", "NoSuchDevice"}, 404},
      {{"recover"}, 400},
      {{"restore", "one"}, 400},
  };
  // Each run must throw a HostError in the route domain carrying the code of the tool's failure
  // line. A run that returns normally is itself recorded as a failure.
  for (const auto& failure : failures) {
    try {
      route.run(failure.args);
      ADD_FAILURE() << failure.args[0] << " succeeded";
    } catch (const host::HostError& error) {
      EXPECT_EQ(error.domain(), host::kRouteDomain);
      EXPECT_EQ(error.code(), failure.code) << failure.args[0];
    }
  }
  // None of the failed runs moved the default input.
  EXPECT_EQ(machine.defaults().first, "BuiltInMicrophoneDevice");
}

}  // namespace
}  // namespace orvo::test
