/*
 * Runs the orvo-audio-route program as a separate process against a simulated machine described in
 * JSON, then reads the machine state back. It checks the default devices and the virtual speaker's
 * volume. The laptop world starts routed to built-in devices, and each test edits it to add
 * faults, ignored writes or late writes before driving the activate, restore and status commands.
 * Activate moves the input to the virtual microphone and prints the saved route as one JSON line.
 * Restore takes that saved pair and prints a report, exiting 0 even when nothing is restored.
 * Failed runs print one error line carrying a status code.
 */
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using Json = nlohmann::json;
using Arguments = std::vector<std::string>;

// A device record in the world's JSON form; the name reuses the UID, and every device built here
// starts alive.
Json device(int id, const char* uid, const char* transport, int inputStreams, int outputStreams) {
  return {{"id", id},           {"uid", uid},
          {"name", uid},        {"transport", transport},
          {"alive", 1},         {"inputStreams", inputStreams},
          {"outputStreams", outputStreams}};
}

// A settable control on element 0 with the given four-character selector and scope.
Json control(const char* selector, const char* scope, double value) {
  return {{"selector", selector}, {"scope", scope}, {"element", 0}, {"value", value}, {"settable", true}};
}

// A laptop with the driver, routed to its built-in devices. The virtual speaker is turned down and
// does not forward its volume, so a successful activation shows in its output volume.
Json laptop() {
  // The volume starts at 0.25, so normalisation by activation shows up as 1.0.
  Json speaker = device(5, "ORVO Speaker_UID", "virt", 0, 1);
  speaker["controls"] = Json::array({control("volm", "outp", 0.25)});
  // Four-character codes keep their padding, so "usb " and "dIn " include a trailing space.
  return {
      {"osVersion", "14.5.0"},
      {"defaultInput", 2},
      {"defaultOutput", 3},
      {"devices",
       {device(2, "BuiltInMic", "bltn", 1, 0), device(3, "BuiltInSpeakers", "bltn", 0, 1),
        device(4, "ORVO Microphone_UID", "virt", 1, 0), speaker, device(6, "usb/headset", "usb ", 1, 1),
        device(7, "usb/microphone", "usb ", 1, 0)}},
      {"processes", Json::array()},
      {"faults", Json::array()},
      {"accessibility", {{"trusted", true}, {"applications", Json::array()}}},
      {"postedEvents", Json::array()},
  };
}

// Returns a reference into the given world so that callers can read or edit the device; throws
// when no device has the id.
Json& deviceIn(Json& world, int id) {
  for (Json& d : world["devices"]) {
    if (d["id"] == id) return d;
  }
  throw std::runtime_error("no device " + std::to_string(id));
}

// The virtual speaker's first control, its output volume, as the simulated machine now holds it.
double speakerVolume(const TestWorld& world) {
  Json state = world.read();
  return deviceIn(state, 5)["controls"][0]["value"].get<double>();
}

// A fault on object 1, the system object in Core Audio numbering, that makes the given read or
// write of a global property fail with the status.
Json fault(const char* selector, const char* operation, int status) {
  return {{"object", 1}, {"selector", selector}, {"scope", "glob"}, {"element", 0}, {"operation", operation},
          {"status", status}};
}

ProcessResult route(const TestWorld& world, const Arguments& args) {
  return runProcess(binaryPath("orvo-audio-route"), args, world.environment());
}

// Builds the exact report text with its keys in alphabetical order. The summary fields follow from
// the per-direction flags: all true but outputFallback gives fallbackUsed false and restored true.
std::string restoreReport(bool inputRestored, bool inputFallback, bool outputRestored, bool outputFallback) {
  const auto text = [](bool b) { return b ? std::string("true") : std::string("false"); };
  return R"({"fallbackUsed":)" + text(inputFallback || outputFallback) + R"(,"inputFallback":)" +
         text(inputFallback) + R"(,"inputRestored":)" + text(inputRestored) + R"(,"outputFallback":)" +
         text(outputFallback) + R"(,"outputRestored":)" + text(outputRestored) + R"(,"restored":)" +
         text(inputRestored && outputRestored) + "}\n";
}

// A successful run prints exactly the given line and nothing on standard error.
void expectSuccess(const ProcessResult& result, const std::string& line) {
  EXPECT_EQ(result.standardOutput, line);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 0);
}

void expectDefaults(const TestWorld& world, int input, int output) {
  const Json state = world.read();
  EXPECT_EQ(state["defaultInput"], input);
  EXPECT_EQ(state["defaultOutput"], output);
}

TEST(RouteSwitchingTest, ActivateThenRestorePutsTheRouteBack) {
  const TestWorld world(laptop());
  const auto activated = route(world, {"activate"});
  expectSuccess(activated, R"({"inputUID":"BuiltInMic","outputUID":"BuiltInSpeakers"})"
                           "\n");
  // The input moved to the virtual microphone (4); with no target given, the output stays on the
  // built-in speakers (3).
  expectDefaults(world, 4, 3);
  EXPECT_EQ(speakerVolume(world), 1.0);  // normalised, though the report does not say so

  // The saved route is taken from activate's own output, as a caller would keep it.
  const Json saved = Json::parse(activated.standardOutput);
  expectSuccess(route(world, {"restore", saved["inputUID"].get<std::string>(), saved["outputUID"].get<std::string>()}),
                restoreReport(true, false, true, false));
  expectDefaults(world, 2, 3);
}

TEST(RouteSwitchingTest, RestoreWritesEachDirectionThatIsOnAVirtualDevice) {
  const TestWorld world(laptop());
  const auto activated = route(world, {"activate", "usb/headset"});
  expectSuccess(activated, R"({"inputUID":"BuiltInMic","outputUID":"BuiltInSpeakers"})"
                           "\n");
  // usb/headset (6) becomes the output, yet the report still names the route from before the
  // activation.
  expectDefaults(world, 4, 6);

  // Meanwhile the output went to the virtual speaker (the lease does this); restore brings back
  // the saved output too.
  Json state = world.read();
  // Moves the output to the virtual speaker behind the program's back by editing the world
  // directly.
  state["defaultOutput"] = 5;
  world.write(state);
  expectSuccess(route(world, {"restore", "BuiltInMic", "BuiltInSpeakers"}), restoreReport(true, false, true, false));
  expectDefaults(world, 2, 3);
}

TEST(RouteSwitchingTest, UnpluggedSavedOutputFallsBackToTheFirstQualifyingBuiltInOutput) {
  Json state = laptop();
  state["defaultInput"] = 4;
  state["defaultOutput"] = 5;
  Json dead = device(8, "BuiltInDead", "bltn", 0, 1);
  dead["alive"] = 0;
  Json& devices = state["devices"];
  // A dead built-in output and a built-in device with no output streams now come first, and
  // another built-in output comes last. The fallback skips the first two and takes 3, not 10.
  devices.insert(devices.begin(), device(9, "BuiltInNoOutput", "bltn", 1, 0));
  devices.insert(devices.begin(), dead);
  devices.push_back(device(10, "BuiltInHDMI", "bltn", 0, 1));
  const TestWorld world(state);

  expectSuccess(route(world, {"restore", "BuiltInMic", "usb/unplugged"}), restoreReport(true, false, true, true));
  expectDefaults(world, 2, 3);
}

TEST(RouteSwitchingTest, WriteWithoutEffectIsNotCountedAsRestored) {
  Json state = laptop();
  state["defaultInput"] = 4;
  state["defaultOutput"] = 5;
  // The output write is accepted but ignored: the output stays on 5, only the input counts as
  // restored, and the run still exits 0.
  state["faults"] = {{{"object", 1}, {"selector", "dOut"}, {"scope", "glob"}, {"element", 0},
                      {"operation", "write"}, {"ignore", true}}};
  const TestWorld world(state);

  expectSuccess(route(world, {"restore", "BuiltInMic", "usb/headset"}), restoreReport(true, false, false, false));
  expectDefaults(world, 2, 5);
}

// A write to a global property that takes effect only delayMs after it is made.
Json lateWrite(const char* selector, int delayMs) {
  return {{"object", 1}, {"selector", selector}, {"scope", "glob"}, {"element", 0}, {"delayMs", delayMs}};
}

TEST(RouteSwitchingTest, DefaultDeviceWritesThatLandLateAreWaitedFor) {
  Json state = laptop();
  // Both default writes land 100 ms late; activation and restore still confirm them by waiting.
  state["lateWrites"] = {lateWrite("dIn ", 100), lateWrite("dOut", 100)};
  const TestWorld world(state);

  expectSuccess(route(world, {"activate", "usb/headset"}), R"({"inputUID":"BuiltInMic","outputUID":"BuiltInSpeakers"})"
                                                          "\n");
  // The route is in place when the command returns.
  expectDefaults(world, 4, 6);
  // Edits the stored world in place, leaving the output the way a lease does.
  world.update([](Json& w) { w["defaultOutput"] = 5; });  // as a lease leaves it
  expectSuccess(route(world, {"restore", "BuiltInMic", "BuiltInSpeakers"}), restoreReport(true, false, true, false));
  expectDefaults(world, 2, 3);
}

TEST(RouteSwitchingTest, WriteLandingAfterTheBoundedWaitIsNotCountedAsRestored) {
  Json state = laptop();
  state["defaultInput"] = 4;
  state["defaultOutput"] = 5;
  // The delay is longer than restore waits, so restore stops confirming while the output write is
  // still pending.
  state["lateWrites"] = Json::array({lateWrite("dOut", 3000)});
  const TestWorld world(state);

  expectSuccess(route(world, {"restore", "BuiltInMic", "usb/headset"}), restoreReport(true, false, false, false));
  expectDefaults(world, 2, 5);
  // The write was accepted, and lands in its own time.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // Status shows the pending write was not withdrawn: the report describes only what restore could
  // confirm.
  const ProcessResult status = route(world, {"status"});
  ASSERT_EQ(status.exitStatus, 0);
  EXPECT_EQ(Json::parse(status.standardOutput)["outputUID"], "usb/headset");
}

TEST(RouteSwitchingTest, RestoreNeverFailsOnceTheCountIsRight) {
  Json virtualRoute = laptop();
  virtualRoute["defaultInput"] = 4;
  virtualRoute["defaultOutput"] = 5;
  // The same virtual route, except that reading either default fails with -50.
  Json unreadable = virtualRoute;
  unreadable["faults"] = {fault("dIn ", "read", -50), fault("dOut", "read", -50)};
  struct Case {
    const char* name;
    Json world;
    Arguments args;
    std::string report;
  };
  // Each case exits 0 with a report. An empty saved route counts as restored only where the
  // defaults are already physical, and unreadable defaults give all false.
  const Case cases[] = {
      {"empty saved route, virtual defaults", virtualRoute, {"restore", "", ""}, restoreReport(false, false, false, false)},
      {"empty saved route, physical defaults", laptop(), {"restore", "", ""}, restoreReport(true, false, true, false)},
      {"unreadable defaults", unreadable, {"restore", "BuiltInMic", "BuiltInSpeakers"},
       restoreReport(false, false, false, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestWorld world(c.world);
    expectSuccess(route(world, c.args), c.report);
    // The defaults each case started from are left untouched.
    expectDefaults(world, c.world["defaultInput"], c.world["defaultOutput"]);
  }
}

// Every failing switch prints one line on standard error, exits with 1 and leaves the defaults and
// the virtual speaker as they were.
TEST(RouteSwitchingTest, FailuresChangeNothing) {
  Json speakerMissing = laptop();
  // erase with a number removes the array element at that index; index 3 holds the virtual
  // speaker.
  speakerMissing["devices"].erase(3);
  Json outputOnSpeaker = laptop();
  outputOnSpeaker["defaultOutput"] = 5;
  Json inputUnreadable = laptop();
  inputUnreadable["faults"] = Json::array({fault("dIn ", "read", -50)});
  Json inputRefused = laptop();
  inputRefused["faults"] = Json::array({fault("dIn ", "write", 560227702)});
  Json outputRefused = laptop();
  outputRefused["faults"] = Json::array({fault("dOut", "write", -50)});
  struct Case {
    Json world;
    Arguments args;
    std::string error;
  };
  // 400 marks malformed commands, including wrong argument counts and an unknown or wrongly cased
  // word. 404 marks unusable targets: an input-only device, the virtual speaker, an unknown UID, a
  // missing speaker, or an output already on the speaker. Other codes are hardware statuses passed
  // through.
  const Case cases[] = {
      {laptop(), {"activate", "usb/headset", "BuiltInSpeakers"}, "Audio routing failed: 400\n"},
      {laptop(), {"restore", "BuiltInMic"}, "Audio routing failed: 400\n"},
      {laptop(), {"restore", "BuiltInMic", "BuiltInSpeakers", "x"}, "Audio routing failed: 400\n"},
      {laptop(), {"restore"}, "Audio routing failed: 400\n"},
      {laptop(), {"recover"}, "Audio routing failed: 400\n"},
      {laptop(), {"Activate"}, "Audio routing failed: 400\n"},
      {laptop(), {"activate", "usb/microphone"}, "Audio routing failed: 404\n"},
      {laptop(), {"activate", "ORVO Speaker_UID"}, "Audio routing failed: 404\n"},
      {laptop(), {"activate", "usb/unplugged"}, "Audio routing failed: 404\n"},
      {speakerMissing, {"activate"}, "Audio routing failed: 404\n"},
      {outputOnSpeaker, {"activate"}, "Audio routing failed: 404\n"},
      {inputUnreadable, {"activate"}, "Audio routing failed: -50\n"},
      {inputRefused, {"activate"}, "Audio routing failed: 560227702\n"},
      // The default input is written, then put back when the output write fails.
      {outputRefused, {"activate", "usb/headset"}, "Audio routing failed: -50\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const TestWorld world(c.world);
    const Json before = world.read();
    const auto result = route(world, c.args);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, c.error);
    EXPECT_EQ(result.exitStatus, 1);
    // Comparing the whole world also covers the speaker volume, so a failed activation has not
    // normalised it.
    EXPECT_EQ(world.read(), before);
  }
}

// The saved route exists only in the report: when it cannot reach the host, the activation is put
// back and the run fails. The virtual speaker's volume shows that the activation did run.
TEST(RouteSwitchingTest, ActivateWhoseReportCannotBeWrittenPutsTheRouteBack) {
  // Writes to /dev/full fail with ENOSPC, the 28 in the expected line.
  const auto fullDevice = [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); };
  const auto pipeWithoutReader = [] {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    // With the read end closed, writes to the other end fail with EPIPE, the 32 in the expected
    // line.
    close(ends[0]);
    return ends[1];
  };
  struct Case {
    const char* name;
    std::function<int()> descriptor;
    Arguments args;
    std::string error;
    int lateMs = 0;  // how late the default-device writes land: later than the activation waits for
  };
  const Case cases[] = {
      {"full device", fullDevice, {"activate"}, "Audio routing failed: 28\n"},
      {"full device, output switched too", fullDevice, {"activate", "usb/headset"}, "Audio routing failed: 28\n"},
      {"pipe whose reader is gone", pipeWithoutReader, {"activate", "usb/headset"}, "Audio routing failed: 32\n"},
      {"full device, writes landing late", fullDevice, {"activate", "usb/headset"}, "Audio routing failed: 28\n", 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json state = laptop();
    // The activation's writes land after it stops waiting, so the undo's writes must still end up
    // in place once every write has landed.
    if (c.lateMs) state["lateWrites"] = {lateWrite("dIn ", c.lateMs), lateWrite("dOut", c.lateMs)};
    const TestWorld world(state);
    const int descriptor = c.descriptor();
    ASSERT_GE(descriptor, 0);
    // The program's standard output goes to the broken descriptor, so the saved-route report
    // cannot be written.
    const auto result = runProcessWithOutput(binaryPath("orvo-audio-route"), c.args, world.environment(), descriptor);
    close(descriptor);
    EXPECT_EQ(result.standardError, c.error);
    EXPECT_EQ(result.exitStatus, 1);
    // Once every write has landed (a program using the machine applies those that are due).
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * c.lateMs));
    const ProcessResult status = route(world, {"status"});
    ASSERT_EQ(status.exitStatus, 0);
    const Json defaults = Json::parse(status.standardOutput);
    // The defaults are back on the built-in devices, while the volume stays at 1.0: the activation
    // ran and was undone, but the normalisation was not reverted.
    EXPECT_EQ(defaults["inputUID"], "BuiltInMic");
    EXPECT_EQ(defaults["outputUID"], "BuiltInSpeakers");
    EXPECT_EQ(speakerVolume(world), 1.0);
  }
}

}  // namespace
}  // namespace orvo::test
