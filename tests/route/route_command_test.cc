/*
 * Runs the status command against RecordingHardware and counts how many times the device list is
 * sized, to show that the speaker's UID is looked up only after the microphone's was found.
 */
#include "route/route_command.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "route/process_values.h"
#include "tests/route/recording_hardware.h"

namespace orvo::route::test {
namespace {

class StatusReportTest : public ::testing::Test {
 protected:
  void SetUp() override { setAudioHardware(&hardware); }
  void TearDown() override { setAudioHardware(nullptr); }

  RecordingHardware hardware;
};

AudioObjectPropertyAddress global(AudioObjectPropertySelector selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// Each UID lookup lists the devices once; the last list is the "devices" report's own.
TEST_F(StatusReportTest, LooksUpTheSpeakerOnlyWhenTheMicrophoneIsPresent) {
  struct Case {
    const char* name;
    std::vector<AudioObjectID> devices;
    bool installed;
    long deviceLists;
  };
  // Counts: with both present, the microphone lookup, the speaker lookup and the report's own list
  // give 3; with no microphone, the speaker lookup is skipped, giving 2; with no speaker, both
  // lookups still happen, giving 3, and installed is false.
  const Case cases[] = {
      {"both virtual devices", {4, 5, 6}, true, 3},
      {"microphone missing", {5, 6}, false, 2},
      {"speaker missing", {4, 6}, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's hardware lives across the loop, so the log is cleared and every map entry the
    // report reads is rewritten for each case.
    hardware.calls.clear();
    hardware.setValue(route::system, global(kAudioHardwarePropertyDefaultInputDevice), 6);
    hardware.setValue(route::system, global(kAudioHardwarePropertyDefaultOutputDevice), 6);
    hardware.setIds(route::system, global(kAudioHardwarePropertyDevices), c.devices);
    hardware.setString(4, global(kAudioDevicePropertyDeviceUID), "ORVO Microphone_UID");
    hardware.setString(5, global(kAudioDevicePropertyDeviceUID), "ORVO Speaker_UID");
    hardware.setString(6, global(kAudioDevicePropertyDeviceUID), "BuiltIn");

    const nlohmann::json report = routeCommand("status", {});
    EXPECT_EQ(report["installed"], c.installed);
    EXPECT_EQ(report["devices"].size(), c.devices.size());
    EXPECT_EQ(std::count(hardware.calls.begin(), hardware.calls.end(), "size 1 dev# glob"), c.deviceLists);
  }
}

}  // namespace
}  // namespace orvo::route::test
