/*
 * Checks the helpers that test code uses on the JSON lines the programs print. schemaProblem takes
 * a schema name and one line, and returns nothing when the line fits or a message when it does
 * not. outputSchema maps a program's path and arguments to the name of the schema for its output,
 * or to an empty string when it has none. The tests drive both helpers through fixed example
 * lines, including near-misses, a line cut short and a misspelt key.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/output_schemas.h"

namespace orvo::test {
namespace {

// kEvent is an object left open after a trailing comma, and kCounters closes it. Each
// recorder-event case is therefore kEvent, then its own event, reason and status keys, then
// kCounters, which together make one whole line.
const std::string kEvent =
    R"({"atUnixMs":1765000000000,"monotonicMs":12.500,"hostTicksToNsNumerator":1,"hostTicksToNsDenominator":1,)";
const std::string kCounters =
    R"("capturedFrames":512,"droppedFrames":0,"timestampDiscontinuities":0,"deviceSampleTime":0,"deviceHostTime":0})";

// The schemas hold the lines the programs print, and refuse a line that drifts from them: a misspelt or
// extra key, a wrong type, a reason or event outside the vocabulary, or a combination that cannot be.
TEST(OutputSchemasTest, AcceptTheProgramsLinesAndRefuseDrift) {
  // Each case pairs a schema name and a line with whether that schema must accept it. Most refused
  // lines differ from an accepted one by a single key, type or value, so a failure points at
  // exactly that difference.
  const struct {
    const char* schema;
    std::string line;
    bool valid;
  } cases[] = {
      {"route-status", R"({"devices":[{"name":"ORVO Speaker","uid":"ORVO Speaker_UID"}],"inputUID":"","installed":false,"outputUID":"x"})", true},
      {"route-status", R"({"devices":[{"nmae":"ORVO Speaker","uid":"ORVO Speaker_UID"}],"inputUID":"","installed":false,"outputUID":"x"})", false},
      {"route-status", R"({"devices":[],"inputUID":"","installed":"yes","outputUID":"x"})", false},
      {"route-activate", R"({"inputUID":"a","outputUID":"b","extra":1})", false},
      {"route-normalize", R"({"normalized":["speaker:volume","speaker:gain"]})", false},
      {"route-processes", R"({"devices":[],"microphoneInUse":false,"speakerInUse":false,"supported":true,"volumeDb":{}})", false},
      {"route-processes", R"({"devices":[],"microphoneInUse":false,"speakerInUse":false,"supported":false,"volumeDb":{"speaker":-6.5}})", true},
      {"lease-reply", R"({"result":{"inputUID":"a","outputUID":"b"}})", true},
      {"lease-reply", R"({"result":{"inputUID":"a","outptUID":"b"}})", false},
      {"lease-reply", R"({"result":{"reason":"driver-update-required","supported":false,"targetUID":"x"}})", true},
      {"lease-reply", R"({"error":-50})", true},
      {"lease-reply", R"({"error":"-50"})", false},
      {"observer-result", R"({"reason":"accessibility-permission","trusted":false})", true},
      {"observer-result", R"({"complete":true,"meetings":[],"reason":"meeting-observed","trusted":true})", false},
      {"observer-result", R"({"complete":true,"meetings":[],"reason":"browser-closed","trusted":true})", false},
      {"recorder-event", kEvent + R"("event":"error","reason":"device_lost","status":560947818,)" + kCounters, true},
      {"recorder-event", kEvent + R"("event":"error","reason":"device_gone","status":0,)" + kCounters, false},
      {"recorder-event", kEvent + R"("event":"progress","reason":"signal","status":0,)" + kCounters, false},
      {"recorder-event", kEvent + R"("event":"stopped","reason":"","status":0,"capturedFrame":512,"droppedFrames":0,"timestampDiscontinuities":0,"deviceSampleTime":0,"deviceHostTime":0})", false},
      {"recorder-recording-point", R"({"event":"recording_point","device":"ORVO Microphone","recordingPoint":"local_orvo_virtual_microphone","farEndRecording":false,"sampleRate":48000,"channels":1,"bitsPerSample":16,"deviceChannels":2,"channelSelection":"first","maxDurationSeconds":2.500})", true},
      {"route-click", R"({"clicked":true)", false},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> problem = schemaProblem(c.schema, c.line);
    // Comparing the absence of a problem with valid catches both wrong acceptance and wrong
    // refusal. The message prints the problem text, or "valid" when a line that should be refused
    // got through.
    EXPECT_EQ(!problem.has_value(), c.valid) << c.schema << ": " << c.line << "\n  " << problem.value_or("valid");
  }
}

TEST(OutputSchemasTest, TheProblemNamesTheMisspeltKey) {
  const auto problem = schemaProblem("route-restore",
      R"({"restored":true,"inputRestored":true,"outputRestored":true,"fallbackUsed":false,"inputFallback":false,"outputFalback":false})");
  ASSERT_TRUE(problem.has_value());
  // Finding "outputFalback" in the problem text shows that the message names the misspelt key
  // itself, not only that the line failed.
  EXPECT_NE(problem->find("outputFalback"), std::string::npos) << *problem;
}

// Where the checked lines come from: the route tool's report by its command word, the lease, the observer.
TEST(OutputSchemasTest, EachProgramsOutputHasItsSchema) {
  // The schema depends on the arguments as well as the path. The route tool's first word chooses
  // between status, restore and lease, and the observer with "--help" alone gets no schema but
  // with one more argument gets observer-result.
  EXPECT_EQ(outputSchema("/bin/orvo-audio-route", {}), "route-status");
  EXPECT_EQ(outputSchema("/bin/orvo-audio-route", {"restore", "a", "b"}), "route-restore");
  EXPECT_EQ(outputSchema("/bin/orvo-audio-route", {"lease", "/tmp/lock"}), "lease-reply");
  EXPECT_EQ(outputSchema("/bin/orvo-meet-microphone", {"--help", "x"}), "observer-result");
  EXPECT_EQ(outputSchema("/bin/orvo-meet-microphone", {"--help"}), "");
  EXPECT_EQ(outputSchema("/bin/orvo-audio-route", {"--version"}), "");
  EXPECT_EQ(outputSchema("/bin/orvo-sim", {"show"}), "");
  // A word with no report has no schema, so any line it printed would fail.
  EXPECT_TRUE(schemaProblem(outputSchema("/bin/orvo-audio-route", {"STATUS"}), "{}").has_value());
}

}  // namespace
}  // namespace orvo::test
