// "recover" is refused on the command line and served only through routeCommand (the lease uses it),
// so it is run here in-process against a simulated machine.
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/audio_hardware.h"
#include "platform/error_record.h"
#include "route/error_domains.h"
#include "route/route_command.h"
#include "tests/support/temp_dir.h"

namespace orvo::route {
namespace {

using Json = nlohmann::json;

Json device(int id, const char* uid, const char* transport, int inputStreams, int outputStreams) {
  return {{"id", id},           {"uid", uid},
          {"name", uid},        {"transport", transport},
          {"alive", 1},         {"inputStreams", inputStreams},
          {"outputStreams", outputStreams}};
}

// Both defaults on the virtual devices, one built-in device per direction.
Json virtualRoute() {
  return {
      {"osVersion", "14.5.0"},
      {"defaultInput", 4},
      {"defaultOutput", 5},
      {"devices",
       {device(2, "BuiltInMic", "bltn", 1, 0), device(3, "BuiltInSpeakers", "bltn", 0, 1),
        device(4, "ORVO Microphone_UID", "virt", 1, 0), device(5, "ORVO Speaker_UID", "virt", 0, 1),
        device(6, "usb/headset", "usb ", 1, 1)}},
      {"processes", Json::array()},
      {"faults", Json::array()},
      {"accessibility", {{"trusted", true}, {"applications", Json::array()}}},
      {"postedEvents", Json::array()},
  };
}

Json report(bool inputRestored, bool inputFallback, bool outputRestored, bool outputFallback) {
  return {{"restored", inputRestored && outputRestored},
          {"inputRestored", inputRestored},
          {"outputRestored", outputRestored},
          {"fallbackUsed", inputFallback || outputFallback},
          {"inputFallback", inputFallback},
          {"outputFallback", outputFallback}};
}

class RecoverCommandTest : public ::testing::Test {
 protected:
  // The simulated machine reads its world path once, so every test shares one file. As the route
  // tool does before it touches audio: without a notification thread the process would keep reading
  // the defaults it first saw.
  static void SetUpTestSuite() {
    world = std::make_unique<test::TestWorld>(virtualRoute());
    setenv("ORVO_SIM_WORLD", world->path().c_str(), 1);
    ASSERT_EQ(platform::audioHardware().useOwnNotificationThread(), 0);
  }
  static void TearDownTestSuite() { world.reset(); }

  static inline std::unique_ptr<test::TestWorld> world;
};

TEST_F(RecoverCommandTest, FallsBackToTheOnlyBuiltInDeviceOfEachDirection) {
  world->write(virtualRoute());
  EXPECT_EQ(routeCommand("recover", {}), report(true, true, true, true));
  const Json state = world->read();
  EXPECT_EQ(state["defaultInput"], 2);
  EXPECT_EQ(state["defaultOutput"], 3);
}

TEST_F(RecoverCommandTest, TwoBuiltInOutputsRestoreNoOutput) {
  Json state = virtualRoute();
  state["devices"].push_back(device(7, "BuiltInHDMI", "bltn", 0, 1));
  world->write(state);
  EXPECT_EQ(routeCommand("recover", {}), report(true, true, false, false));
  state = world->read();
  EXPECT_EQ(state["defaultInput"], 2);
  EXPECT_EQ(state["defaultOutput"], 5);
}

TEST_F(RecoverCommandTest, RefusesAnyArgument) {
  world->write(virtualRoute());
  try {
    routeCommand("recover", {""});
    ADD_FAILURE() << "nothing raised";
  } catch (const platform::ErrorRecord& error) {
    EXPECT_EQ(error, audioError(400));
  }
  EXPECT_EQ(world->read(), virtualRoute());
}

}  // namespace
}  // namespace orvo::route
