/*
 * Checks volume controls that carry a step in the simulated world. A volume written through the
 * backend's audio hardware reads back as the nearest multiple of its step. The world contract
 * accepts a step only as a number above zero, and only on a volume control.
 */
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/audio_hardware.h"
#include "platform/sim/world_contract.h"
#include "tests/support/temp_dir.h"

namespace orvo::platform {
namespace {

using nlohmann::json;

// Builds a one-device world with an output volume starting at 0.5 and a mute control. A null step
// leaves the volume without one, and any other value is stored as given so the contract check sees
// invalid ones too.
json worldWithVolume(json step) {
  json volume = {{"selector", "volm"}, {"scope", "outp"}, {"element", 0}, {"value", 0.5}};
  if (!step.is_null()) volume["step"] = std::move(step);
  return {{"osVersion", "14.5.0"},
          {"devices",
           {{{"id", 2}, {"uid", "usb"}, {"name", "Speakers"}, {"outputStreams", 1},
             {"controls", {volume, {{"selector", "mute"}, {"scope", "outp"}, {"element", 0}, {"value", 0}}}}}}}};
}

// A hardware volume that snaps to steps reads back the step nearest to what was written.
TEST(SteppedControlTest, AWriteLandsOnTheNearestStep) {
  struct Case {
    double step;
    float written;
    float reads;
  };
  // 0.33 at step 0.1 is 3.3 steps and reads 0.3, while 0.36 is 3.6 steps and reads 0.4. 0.5 is
  // exactly 8 steps of 0.0625. At step 0.25, 0.99 is 3.96 steps and reads 1.0, and 0.1 is 0.4
  // steps and reads 0.0.
  const std::vector<Case> cases = {{0.1, 0.33f, 0.3f}, {0.1, 0.36f, 0.4f}, {0.0625, 0.5f, 0.5f},
                                   {0.25, 0.99f, 1.0f}, {0.25, 0.1f, 0.0f}};
  const AudioObjectPropertyAddress volume{kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + " " + std::to_string(c.written));
    // Each case gets a fresh world, so no write carries over into the next case.
    const test::TestWorld world(worldWithVolume(c.step));
    setenv("ORVO_SIM_WORLD", world.path().c_str(), 1);
    // Device 2 is the id set in worldWithVolume, and 0 is the status expected on success.
    ASSERT_EQ(backendAudioHardware().setPropertyData(2, volume, sizeof c.written, &c.written), 0);
    float read = -1;
    std::uint32_t size = sizeof read;
    ASSERT_EQ(backendAudioHardware().getPropertyData(2, volume, &size, &read), 0);
    EXPECT_EQ(read, c.reads);
  }
}

TEST(SteppedControlTest, AStepIsANumberAboveZeroOnAVolume) {
  EXPECT_EQ(sim::contractProblem(worldWithVolume(nullptr)), std::nullopt);
  EXPECT_EQ(sim::contractProblem(worldWithVolume(0.1)), std::nullopt);
  const std::string problem = "devices[0].controls[0].step: expected a number above 0 on a volume control";
  // Zero, a negative number, a numeric string and a boolean are all refused with the same message.
  for (const json& step : {json(0), json(-0.1), json("0.1"), json(true)}) {
    EXPECT_EQ(sim::contractProblem(worldWithVolume(step)), problem) << step;
  }
  // A step on the mute control is refused even though 1 is above zero, and the message names
  // controls[1].
  json steppedMute = worldWithVolume(nullptr);
  steppedMute["devices"][0]["controls"][1]["step"] = 1;
  EXPECT_EQ(sim::contractProblem(steppedMute), "devices[0].controls[1].step: expected a number above 0 on a volume control");
}

}  // namespace
}  // namespace orvo::platform
