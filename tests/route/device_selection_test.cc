/*
 * Tests physicalOutputDevice and builtInDevice against FakeRouteDevices loaded with
 * laptopDevices(). The fake logs each query as text, such as "findDevice Headset", "listDevices",
 * "readProperty 4 tran" or "supportsStreams 5 outp". Its failures map makes the call with that
 * exact log entry fail with the given status. Comparing logs shows which reads a selection makes
 * and in what order, and where it stops.
 */
#include "route/device_selection.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error_record.h"
#include "route/error_domains.h"
#include "tests/route/fake_route_devices.h"

namespace orvo::route::test {
namespace {

using platform::ErrorRecord;
using Log = std::vector<std::string>;

constexpr auto kIn = platform::kAudioHardwarePropertyDefaultInputDevice;
constexpr auto kOut = platform::kAudioHardwarePropertyDefaultOutputDevice;

// Empty and ORVO virtual UIDs are refused with 404 before any lookup. "headset" differs only by
// case from a known UID and is not found. USBMicrophone is found but fails the output-stream test.
// A failing lookup or stream test raises its own status instead of 404.
TEST(PhysicalOutputDeviceTest, AcceptsOnlyPresentPhysicalDevicesWithOutputStreams) {
  struct Case {
    std::string uid;
    std::map<std::string, std::int64_t> failures;
    std::optional<AudioObjectID> expected;  // absent: raises `code`
    std::int64_t code;
    Log log;
  };
  const Case cases[] = {
      {"Headset", {}, kHeadset, 0, {"findDevice Headset", "supportsStreams 6 outp"}},
      {"BuiltInSpeakers", {}, kBuiltInSpeakers, 0, {"findDevice BuiltInSpeakers", "supportsStreams 5 outp"}},
      // Virtual and empty UIDs are refused without a lookup.
      {"", {}, std::nullopt, 404, {}},
      {"ORVO Speaker_UID", {}, std::nullopt, 404, {}},
      {"ORVO Microphone_UID", {}, std::nullopt, 404, {}},
      {"headset", {}, std::nullopt, 404, {"findDevice headset"}},
      {"USBMicrophone", {}, std::nullopt, 404, {"findDevice USBMicrophone", "supportsStreams 7 outp"}},
      // Failures of the reads are not turned into 404.
      {"Headset", {{"findDevice Headset", -50}}, std::nullopt, -50, {"findDevice Headset"}},
      {"USBMicrophone",
       {{"supportsStreams 7 outp", 2003332927}},
       std::nullopt,
       2003332927,
       {"findDevice USBMicrophone", "supportsStreams 7 outp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    FakeRouteDevices fake;
    fake.devices = laptopDevices();
    fake.failures = c.failures;
    if (c.expected) {
      EXPECT_EQ(physicalOutputDevice(c.uid, fake.physicalOutput()), *c.expected);
    } else {
      try {
        physicalOutputDevice(c.uid, fake.physicalOutput());
        ADD_FAILURE() << "nothing raised";
      } catch (const ErrorRecord& error) {
        EXPECT_EQ(error, audioError(c.code));
      }
    }
    EXPECT_EQ(fake.log, c.log);
  }
}

// A second built-in output device after the laptop's own speakers.
FakeDevice secondBuiltInSpeakers(std::uint32_t alive = 1) {
  return {.id = 8, .uid = "BuiltInSpeakers2", .transport = fourCharCode("bltn"), .alive = alive, .outputStreams = true};
}

// Each device is read only as far as it qualifies: transport first, then the alive flag, then
// output streams. Devices 2 and 3 stop at transport, and device 4 passes two checks but not the
// stream test. Without uniqueness the search ends at device 5, the first qualifier.
TEST(BuiltInDeviceTest, ReadsEachDeviceOnlyAsFarAsItQualifies) {
  FakeRouteDevices fake;
  fake.devices = laptopDevices();
  EXPECT_EQ(builtInDevice(kOut, false, fake.builtIn()), kBuiltInSpeakers);
  EXPECT_EQ(fake.log, (Log{"listDevices", "readProperty 2 tran", "readProperty 3 tran", "readProperty 4 tran",
                           "readProperty 4 livn", "supportsStreams 4 outp", "readProperty 5 tran",
                           "readProperty 5 livn", "supportsStreams 5 outp"}));
}

// With uniqueness required, finding a second qualifier (device 8) ends the search at once with no
// result, so the devices after it are never read.
TEST(BuiltInDeviceTest, UniqueSearchStopsAtTheSecondQualifyingDevice) {
  FakeRouteDevices fake;
  fake.devices = laptopDevices();
  fake.devices.insert(fake.devices.begin() + 4, secondBuiltInSpeakers());
  EXPECT_EQ(builtInDevice(kOut, true, fake.builtIn()), std::nullopt);
  EXPECT_EQ(fake.log.back(), "supportsStreams 8 outp");  // the headset and USB microphone are not read
}

TEST(BuiltInDeviceTest, Selection) {
  struct Case {
    const char* name;
    AudioObjectPropertySelector selector;
    bool requireUnique;
    std::vector<FakeDevice> extra;
    std::map<std::string, std::int64_t> failures;
    std::optional<AudioObjectID> expected;
  };
  // A failed per-device read skips that device rather than raising. With device 5 skipped, device
  // 8 becomes the first or only qualifier. A dead device 8 does not count against uniqueness.
  const Case cases[] = {
      {"first built-in output", kOut, false, {}, {}, kBuiltInSpeakers},
      {"built-in microphone qualifies for input", kIn, false, {}, {}, kBuiltInMicrophone},
      {"only built-in input is unique", kIn, true, {}, {}, kBuiltInMicrophone},
      {"only built-in output is unique", kOut, true, {}, {}, kBuiltInSpeakers},
      {"two outputs: first without uniqueness", kOut, false, {secondBuiltInSpeakers()}, {}, kBuiltInSpeakers},
      {"two outputs: none with uniqueness", kOut, true, {secondBuiltInSpeakers()}, {}, std::nullopt},
      {"dead second output keeps the first unique", kOut, true, {secondBuiltInSpeakers(0)}, {}, kBuiltInSpeakers},
      {"unreadable transport is skipped", kOut, true, {secondBuiltInSpeakers()}, {{"readProperty 5 tran", -50}}, 8},
      {"unreadable alive flag is skipped", kOut, false, {secondBuiltInSpeakers()}, {{"readProperty 5 livn", -50}}, 8},
      {"failing stream test is skipped", kOut, false, {secondBuiltInSpeakers()}, {{"supportsStreams 5 outp", -50}}, 8},
      {"nothing qualifies", kOut, false, {}, {{"supportsStreams 5 outp", -50}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRouteDevices fake;
    fake.devices = laptopDevices();
    fake.devices.insert(fake.devices.end(), c.extra.begin(), c.extra.end());
    fake.failures = c.failures;
    EXPECT_EQ(builtInDevice(c.selector, c.requireUnique, fake.builtIn()), c.expected);
  }
}

// A selector other than default input or output returns nothing without listing any devices.
TEST(BuiltInDeviceTest, OtherSelectorsReadNothing) {
  FakeRouteDevices fake;
  fake.devices = laptopDevices();
  EXPECT_EQ(builtInDevice(platform::kAudioHardwarePropertyDevices, false, fake.builtIn()), std::nullopt);
  EXPECT_TRUE(fake.log.empty());
}

// Unlike per-device read failures, a failure of the device list itself is raised as audioError of
// its status.
TEST(BuiltInDeviceTest, DeviceListFailurePassesThrough) {
  FakeRouteDevices fake;
  fake.failures = {{"listDevices", -50}};
  try {
    builtInDevice(kOut, false, fake.builtIn());
    ADD_FAILURE() << "nothing raised";
  } catch (const ErrorRecord& error) {
    EXPECT_EQ(error, audioError(-50));
  }
}

}  // namespace
}  // namespace orvo::route::test
