/*
 * End-to-end tests of the "normalize" command against a world holding the virtual microphone (id
 * 4) and the virtual speaker (id 5). Each case runs the tool and checks its one-line JSON list of
 * writes. It then reads the stored world back and requires that only the speaker's controls
 * changed, to the expected values. control() builds one control entry with element 0, and device()
 * builds a virtual device whose name is its uid.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using Json = nlohmann::json;

// Passing settable false models a control the tool may not write, as in the refused-volume case.
Json control(const char* selector, const char* scope, Json value, bool settable = true) {
  return {{"selector", selector}, {"scope", scope}, {"element", 0}, {"value", value}, {"settable", settable}};
}

Json device(int id, const char* uid, Json controls) {
  return {{"id", id},          {"uid", uid},           {"name", uid},
          {"transport", "virt"}, {"alive", 1},           {"inputStreams", 1},
          {"outputStreams", 1}, {"controls", std::move(controls)}};
}

// The virtual microphone carries turned-down controls too: they must never be touched.
Json worldWithSpeaker(Json speakerControls, bool forwarding = false) {
  Json speaker = device(5, "ORVO Speaker_UID", std::move(speakerControls));
  // A forwarding entry, even with mask 0, makes normalize leave the speaker untouched.
  if (forwarding) speaker["forwarding"] = {{"mask", 0}};
  return {
      {"osVersion", "14.5.0"},
      {"defaultInput", 4},
      {"defaultOutput", 5},
      {"devices",
       {device(4, "ORVO Microphone_UID", {control("volm", "inpt", 0.25), control("mute", "inpt", 1)}), speaker}},
      {"processes", Json::array()},
      {"faults", Json::array()},
      {"accessibility", {{"trusted", true}, {"applications", Json::array()}}},
      {"postedEvents", Json::array()},
  };
}

TEST(NormalizeCommandTest, WritesFullVolumeAndUnmutesInputScopeFirst) {
  struct Case {
    const char* name;
    Json world;
    std::vector<std::string> args;
    std::string report;
    Json speakerControlsAfter;
  };
  // Order is input volume, input mute, output volume, output mute, so the report's two volume/mute
  // pairs show the input scope is written first.
  const Json turnedDown = {control("volm", "inpt", 0.25), control("mute", "inpt", 1), control("volm", "outp", 0.25),
                           control("mute", "outp", 1)};
  const Json full = {control("volm", "inpt", 1.0), control("mute", "inpt", 0), control("volm", "outp", 1.0),
                     control("mute", "outp", 0)};
  const Json outputAtHalf = {control("volm", "outp", 0.5), control("mute", "outp", 0)};
  // Already close enough to 1.0 that nothing is written or reported, and the value stays 0.9995.
  const Json almostFull = {control("volm", "outp", 0.9995), control("mute", "outp", 0)};
  // The unsettable volume stays at 0.375 and is left out of the report, but the mute is still
  // cleared to 0.
  const Json refusedVolume = {control("volm", "outp", 0.375, false), control("mute", "outp", 1)};
  // Controls in "glob" scope are neither written nor reported.
  const Json globalOnly = {control("volm", "glob", 0.375), control("mute", "glob", 1)};
  Json noSpeaker = worldWithSpeaker(turnedDown);
  // A uid with a suffix no longer matches, so speaker lookup is by exact uid.
  noSpeaker["devices"][1]["uid"] = "ORVO Speaker_UID_old";

  const Case cases[] = {
      {"muted and low on both scopes", worldWithSpeaker(turnedDown), {"normalize"},
       R"({"normalized":["speaker:volume","speaker:mute","speaker:volume","speaker:mute"]})", full},
      {"further words are ignored", worldWithSpeaker(turnedDown), {"normalize", "now", "please"},
       R"({"normalized":["speaker:volume","speaker:mute","speaker:volume","speaker:mute"]})", full},
      {"output volume only", worldWithSpeaker(outputAtHalf), {"normalize"}, R"({"normalized":["speaker:volume"]})",
       {control("volm", "outp", 1.0), control("mute", "outp", 0)}},
      {"0.9995 counts as full", worldWithSpeaker(almostFull), {"normalize"}, R"({"normalized":[]})", almostFull},
      {"refused volume write, mute still cleared", worldWithSpeaker(refusedVolume), {"normalize"},
       R"({"normalized":["speaker:mute"]})", {control("volm", "outp", 0.375, false), control("mute", "outp", 0)}},
      {"global-scope controls are not the speaker's gain", worldWithSpeaker(globalOnly), {"normalize"},
       R"({"normalized":[]})", globalOnly},
      {"forwarding speaker is left alone", worldWithSpeaker(turnedDown, true), {"normalize"}, R"({"normalized":[]})",
       turnedDown},
      {"no virtual speaker", noSpeaker, {"normalize"}, R"({"normalized":[]})", turnedDown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestWorld world(c.world);
    const auto result = runProcess(binaryPath("orvo-audio-route"), c.args, world.environment());
    EXPECT_EQ(result.standardOutput, c.report + "\n");
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.exitStatus, 0);

    // Only devices[1] is replaced, so any change to the microphone or to other world fields fails
    // the comparison.
    Json expected = c.world;
    expected["devices"][1]["controls"] = c.speakerControlsAfter;
    EXPECT_EQ(world.read(), expected);
  }
}

TEST(NormalizeCommandTest, UnreadableDeviceListStillReports) {
  // The speaker has a low output volume, but the "dev#" read fault hides the device list.
  Json state = worldWithSpeaker(Json::array({control("volm", "outp", 0.25)}));
  state["faults"] = {{{"object", 1}, {"selector", "dev#"}, {"scope", "glob"}, {"element", 0}, {"operation", "read"},
                      {"status", -50}}};
  const TestWorld world(state);
  const auto result = runProcess(binaryPath("orvo-audio-route"), {"normalize"}, world.environment());
  // Unlike status, which exits 1 on the same fault, normalize reports an empty list, exits 0 and
  // writes nothing.
  EXPECT_EQ(result.standardOutput, "{\"normalized\":[]}\n");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(world.read(), state);
}

}  // namespace
}  // namespace orvo::test
