/*
 * Tests normalizeVirtualGain against RecordingHardware, which logs every property call as a string
 * and answers from values the fixture sets. The fixture lists devices 4 and 5, gives them the
 * microphone and speaker UIDs, and installs the recorder as the audio hardware for the test's
 * length. turnDownSpeaker lowers and mutes both scopes of the speaker, and the tests compare the
 * JSON labels returned, the full call log, or only its writes. Failures are injected per logged
 * call through hardware.statuses.
 */
#include "route/aux/virtual_gain_normalization.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "route/audio_properties.h"
#include "route/process_values.h"
#include "tests/route/recording_hardware.h"

namespace orvo::route::test {
namespace {

using Log = std::vector<std::string>;

// Element 0 of each scope, the main element, which is the only one the expected calls touch.
constexpr AudioObjectPropertyAddress kInputVolume{kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeInput, 0};
constexpr AudioObjectPropertyAddress kOutputVolume{kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 0};
constexpr AudioObjectPropertyAddress kInputMute{kAudioDevicePropertyMute, kAudioObjectPropertyScopeInput, 0};
constexpr AudioObjectPropertyAddress kOutputMute{kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput, 0};

class NormalizeVirtualGainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hardware.setIds(system, address(kAudioHardwarePropertyDevices), {4, 5});
    hardware.setString(4, address(kAudioDevicePropertyDeviceUID), microphoneUID);
    hardware.setString(5, address(kAudioDevicePropertyDeviceUID), speakerUID);
    // The microphone is turned down too, and must not be touched.
    hardware.setFloat(4, kInputVolume, 0.25f);
    // From here on the route code goes through the recorder; TearDown clears it again so that no
    // later test reaches this destroyed fixture member.
    setAudioHardware(&hardware);
  }
  void TearDown() override { setAudioHardware(nullptr); }

  void turnDownSpeaker() {
    hardware.setFloat(5, kInputVolume, 0.25f);
    hardware.setValue(5, kInputMute, 1);
    hardware.setFloat(5, kOutputVolume, 0.25f);
    hardware.setValue(5, kOutputMute, 1);
  }
  // Keeps only the calls whose text begins with "write"; rfind with position 0 is a prefix test.
  Log writes() const {
    Log found;
    for (const auto& call : hardware.calls) {
      if (call.rfind("write", 0) == 0) found.push_back(call);
    }
    return found;
  }

  RecordingHardware hardware;
};

TEST_F(NormalizeVirtualGainTest, RaisesVolumeThenClearsMuteOnInputThenOutputScope) {
  turnDownSpeaker();
  EXPECT_EQ(normalizeVirtualGain(),
            (nlohmann::json{{"normalized", {"speaker:volume", "speaker:mute", "speaker:volume", "speaker:mute"}}}));
  // The order is pinned: device list size then contents, both UIDs, a forwarding probe on the
  // speaker only, then input before output, each scope volume before mute, each as has, read,
  // write.
  EXPECT_EQ(hardware.calls, (Log{"size 1 dev# glob", "read 1 dev# glob", "read 4 uid  glob", "read 5 uid  glob",
                                 "has 5 orvf glob",
                                 // 32-bit float 1.0, then unsigned 0
                                 "has 5 volm inpt", "read 5 volm inpt", "write 5 volm inpt 4:3f800000",
                                 "has 5 mute inpt", "read 5 mute inpt", "write 5 mute inpt 4:00000000",
                                 "has 5 volm outp", "read 5 volm outp", "write 5 volm outp 4:3f800000",
                                 "has 5 mute outp", "read 5 mute outp", "write 5 mute outp 4:00000000"}));
}

TEST_F(NormalizeVirtualGainTest, ForwardingSpeakerIsNotTouched) {
  turnDownSpeaker();
  // The property only has to exist; with a value of 0 the speaker is still skipped, and no volume
  // or mute call follows the probe.
  hardware.setValue(5, address(volumeForwardedSelector), 0);
  EXPECT_EQ(normalizeVirtualGain(), (nlohmann::json{{"normalized", nlohmann::json::array()}}));
  EXPECT_EQ(hardware.calls.back(), "has 5 orvf glob");
}

TEST_F(NormalizeVirtualGainTest, FailuresOnlyDropTheirOwnStep) {
  struct Case {
    const char* name;
    std::map<std::string, OSStatus> statuses;
    std::vector<std::string> labels;
    Log writes;
  };
  // Each case names the call to fail, keyed by its logged text without the written bytes, and the
  // labels and writes that remain.
  const Case cases[] = {
      {"refused volume write",
       {{"write 5 volm inpt", kAudioHardwareIllegalOperationError}},
       {"speaker:mute", "speaker:volume", "speaker:mute"},
       {"write 5 volm inpt 4:3f800000", "write 5 mute inpt 4:00000000", "write 5 volm outp 4:3f800000",
        "write 5 mute outp 4:00000000"}},
      {"unreadable mute",
       {{"read 5 mute outp", -50}},
       {"speaker:volume", "speaker:mute", "speaker:volume"},
       {"write 5 volm inpt 4:3f800000", "write 5 mute inpt 4:00000000", "write 5 volm outp 4:3f800000"}},
      {"unreadable device list", {{"read 1 dev# glob", -50}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives across the loop, so the log is cleared and the speaker turned down again
    // before each case.
    hardware.calls.clear();
    turnDownSpeaker();
    hardware.statuses = c.statuses;
    EXPECT_EQ(normalizeVirtualGain(), (nlohmann::json{{"normalized", c.labels}}));
    EXPECT_EQ(writes(), c.writes);
  }
}

// Input at 0.999 is left alone while output at 0.998 is raised, so the full-volume threshold lies
// above 0.998 and at or below 0.999.
TEST_F(NormalizeVirtualGainTest, VolumeFromTheThresholdUpIsFull) {
  hardware.setFloat(5, kInputVolume, 0.999f);
  hardware.setFloat(5, kOutputVolume, 0.998f);
  EXPECT_EQ(normalizeVirtualGain(), (nlohmann::json{{"normalized", {"speaker:volume"}}}));
  EXPECT_EQ(writes(), (Log{"write 5 volm outp 4:3f800000"}));
}

TEST_F(NormalizeVirtualGainTest, NoVirtualSpeaker) {
  // The UID differs only by a trailing space, and the device is then not treated as the virtual
  // speaker.
  hardware.setString(5, address(kAudioDevicePropertyDeviceUID), "ORVO Speaker_UID ");
  turnDownSpeaker();
  EXPECT_EQ(normalizeVirtualGain(), (nlohmann::json{{"normalized", nlohmann::json::array()}}));
  EXPECT_TRUE(writes().empty());
}

}  // namespace
}  // namespace orvo::route::test
