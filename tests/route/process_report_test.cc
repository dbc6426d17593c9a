/*
 * Checks that volumeDecibels gives the input-scope decibel volume of the device with microphoneUID
 * only when the stored float is finite, on a RecordingHardware whose system object lists that one
 * device under id 2.
 */
#include "route/aux/process_report.h"

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "route/process_values.h"
#include "tests/route/recording_hardware.h"

namespace orvo::route::test {
namespace {

TEST(VolumeDecibelsTest, GivesOnlyFiniteValues) {
  RecordingHardware hardware;
  setAudioHardware(&hardware);
  hardware.setIds(route::system, {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0}, {2});
  hardware.setString(2, {kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal, 0}, microphoneUID);
  const AudioObjectPropertyAddress decibels{kAudioDevicePropertyVolumeDecibels, kAudioObjectPropertyScopeInput, 0};

  struct Case {
    float value;
    std::optional<double> expected;
  };
  // Infinities and NaN must give no value; the finite case expects the float -6.4f widened to
  // double, which differs from the double literal -6.4.
  const Case cases[] = {
      {-6.4f, static_cast<double>(-6.4f)},
      {-std::numeric_limits<float>::infinity(), std::nullopt},
      {std::numeric_limits<float>::infinity(), std::nullopt},
      {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
  };
  for (const auto& c : cases) {
    hardware.setFloat(2, decibels, c.value);
    EXPECT_EQ(volumeDecibels(microphoneUID), c.expected) << c.value;
  }
  setAudioHardware(nullptr);
}

}  // namespace
}  // namespace orvo::route::test
