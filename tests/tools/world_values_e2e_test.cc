// Values of the wrong type at keys the programs read: orvo-sim refuses to write them, and a running
// recorder that meets one in a world written by hand reports the world's problem and carries on or
// stops cleanly, never aborting.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/recorder/recorder_e2e_support.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The recorder's machine, its microphone (devices[1]) with a volume and mute to read too.
json recorderMachine() {
  json world = machine_with_microphone();
  world["devices"][1]["controls"] = {
      {{"selector", "volm"}, {"scope", "inpt"}, {"element", 0}, {"value", 1.0}, {"settable", true}},
      {{"selector", "mute"}, {"scope", "inpt"}, {"element", 0}, {"value", 0}, {"settable", true}}};
  return world;
}

struct WrongValue {
  std::string pointer;  // into the world
  json value;
  std::string problem;  // the world format's words for it
};

const WrongValue kWrongValues[] = {
    {"/devices/1/input/stalled", "yes", "devices[1].input.stalled: expected true or false"},
    {"/devices/1/input/sampleTimeValid", "no", "devices[1].input.sampleTimeValid: expected true or false"},
    {"/devices/1/input/bufferFrames", 0.5, "devices[1].input.bufferFrames: expected an integer from 1 to 65536"},
    {"/devices/1/input/channels/0/frequency", "high", "devices[1].input.channels[0].frequency: expected a number"},
    {"/devices/1/alive", "yes", "devices[1].alive: expected true or false"},
    {"/devices/1/uid", 40, "devices[1].uid: expected a string or null"},
    {"/devices/1/id", "40", "devices[1].id: expected an integer of at least 2"},
    {"/devices/1/inputStreams", -1, "devices[1].inputStreams: expected an unsigned 32-bit integer"},
    {"/devices/1/streamFormat/sampleRate", "fast", "devices[1].streamFormat.sampleRate: expected a number"},
    {"/devices/1/controls/0/settable", "x", "devices[1].controls[0].settable: expected true or false"},
    {"/devices/1/controls/1/value", 0.5, "devices[1].controls[1].value: expected an unsigned 32-bit integer"},
    {"/defaultInput", "2", "defaultInput: expected an unsigned 32-bit integer"},
    {"/accessibility/trusted", "yes", "accessibility.trusted: expected true or false"},
    {"/faults", json::object(), "faults: expected an array"},
};

json withWrongValue(const WrongValue& row) {
  json world = recorderMachine();
  world[json::json_pointer(row.pointer)] = row.value;
  return world;
}

// orvo-sim writes a whole top-level key; the world refuses the change and stays as it was.
TEST(WorldValuesTest, OrvoSimRefusesAValueOfTheWrongType) {
  for (const auto& row : kWrongValues) {
    SCOPED_TRACE(row.pointer);
    const TestWorld world(recorderMachine());
    const std::string before = readFile(world.path());
    const std::string key = row.pointer.substr(1, row.pointer.find('/', 1) - 1);
    const ProcessResult result = runProcess(binaryPath("orvo-sim"), {"set", key, withWrongValue(row)[key].dump()},
                                            world.environment(), "", 20s);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, "simulated machine: cannot use the world file " + world.path() +
                                        ": the change would break the world: " + row.problem + "\n");
    EXPECT_EQ(readFile(world.path()), before);
  }
}

// The report's own form of the change as a device verb: the whole "input" of the microphone.
TEST(WorldValuesTest, OrvoSimRefusesAStalledThatIsNotTrueOrFalse) {
  const TestWorld world(recorderMachine());
  json input = recorderMachine()["devices"][1]["input"];
  input["stalled"] = "yes";
  const ProcessResult result = runProcess(binaryPath("orvo-sim"), {"set-device", "ORVO Microphone_UID", "input", input.dump()},
                                          world.environment(), "", 20s);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError, "simulated machine: cannot use the world file " + world.path() +
                                      ": the change would break the world: devices[1].input.stalled: expected true or false\n");
}

// Each row on a recording of its own, all at once: the world is written by hand with the wrong value
// for two of the recorder's device checks, then put right, and the recorder is asked to stop. It has
// reported the problem once, named its place, and ended with "stopped", whatever it made of the
// world meanwhile.
TEST(WorldValuesTest, ARunningRecorderSurvivesAValueOfTheWrongType) {
  const auto recordThrough = [](const WrongValue& row) {
    const TestWorld world(recorderMachine());
    RecordingFiles files;
    InteractiveProcess recorder(binaryPath("orvo-demo-recorder"), recorder_args(files, "60"), world.environment());
    ASSERT_TRUE(wait_for_event(files.events, "progress")) << row.pointer;
    world.writeText(withWrongValue(row).dump());
    std::this_thread::sleep_for(2200ms);
    world.write(recorderMachine());
    ::kill(recorder.pid(), SIGTERM);
    const int status = recorder.wait(20s);
    const std::string diagnostic = "simulated machine: cannot use the world file " + world.path() + ": " + row.problem + "\n";
    const std::string errors = recorder.standardError();
    EXPECT_NE(errors.find(diagnostic), std::string::npos) << row.pointer << ": " << errors;
    EXPECT_EQ(errors.find(diagnostic), errors.rfind(diagnostic)) << row.pointer << ": reported more than once";
    const EventLog log = read_event_log(files.events);
    ASSERT_FALSE(log.records.empty()) << row.pointer;
    EXPECT_EQ(log.last()["event"], "stopped") << row.pointer << " (exit status " << status << ")";
    EXPECT_EQ(log.last()["status"], status) << row.pointer;
  };
  std::vector<std::thread> recordings;
  for (const auto& row : kWrongValues) recordings.emplace_back(recordThrough, row);
  for (auto& recording : recordings) recording.join();
}

}  // namespace
}  // namespace orvo::test
