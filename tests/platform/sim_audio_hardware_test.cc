/*
 * Tests the simulated Core Audio hardware backend, which answers from a JSON world file and writes
 * its changes back to that file. Object 1 answers the system-level queries; the fixture also has
 * devices 2 and 3, process object 9, and faults that make chosen calls fail or drop writes.
 * Addresses are built with at() from four-character selector and scope codes, and most tests use a
 * fixture that first asks for a notification thread. The last test checks, in a death-test child
 * process, what a process sees before making that call. The other tests cover value encodings,
 * refused writes, delayed writes, listener callbacks, null arguments and broken world files.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/audio_hardware.h"
#include "tests/support/temp_dir.h"

namespace orvo::platform {
namespace {

using nlohmann::json;
using test::TestWorld;

// Short names for the two statuses that most table rows expect: an address the object lacks, and
// an object id the world lacks.
constexpr OSStatus kWho = kAudioHardwareUnknownPropertyError;
constexpr OSStatus kNoObject = kAudioHardwareBadObjectError;

// Device 3 gives its flags as 0 and 1 rather than booleans, has a null uid and no name, and
// carries the only forwarding mask, so orvf is unknown on device 2. Each fault names an object, an
// address and an operation. Matching calls return the fault's status, except that the "ignore"
// fault accepts the write and keeps the old value. The prs# fault gives no scope or element.
json fixtureWorld() {
  return json::parse(R"({
    "osVersion": "14.2.0", "defaultInput": 2, "defaultOutput": 3,
    "devices": [
      {"id": 2, "uid": "mic", "name": "Mic", "transport": "bltn", "alive": true, "inputStreams": 2,
       "controls": [{"selector": "volm", "scope": "inpt", "element": 0, "value": 0.5, "settable": true},
                    {"selector": "mute", "scope": "inpt", "element": 0, "value": 1, "settable": false}],
       "streamFormat": {"sampleRate": 44100, "formatID": "lpcm", "formatFlags": 9, "bytesPerPacket": 8,
                        "framesPerPacket": 1, "bytesPerFrame": 8, "channelsPerFrame": 2, "bitsPerChannel": 32}},
      {"id": 3, "uid": null, "transport": "usb ", "alive": 0, "runningSomewhere": 1, "outputStreams": 1,
       "controls": [{"selector": "volm", "scope": "outp", "element": 1, "value": 0.25}],
       "forwarding": {"mask": 3}}
    ],
    "processes": [{"id": 9, "bundle": null, "pid": 77, "inputDevices": [2], "outputDevices": [3, 2],
                   "runningInput": true}],
    "faults": [
      {"object": 2, "selector": "lnam", "scope": "glob", "element": 0, "operation": "read", "status": -50},
      {"object": 1, "selector": "prs#", "operation": "size", "status": 1852797029},
      {"object": 3, "selector": "volm", "scope": "outp", "element": 1, "operation": "write", "ignore": true},
      {"object": 2, "selector": "volm", "scope": "inpt", "element": 0, "operation": "settable", "status": 7}
    ]
  })");
}

// A world of its own, in a process that has not asked for a notification thread (yet).
class SimAudioHardwareWorldTest : public ::testing::Test {
 protected:
  // hardware and world are already initialised when this body sets the variable, so the backend is
  // obtained before the variable names this world.
  SimAudioHardwareWorldTest() { setenv("ORVO_SIM_WORLD", world.path().c_str(), 1); }

  AudioHardware& hardware = backendAudioHardware();
  TestWorld world{fixtureWorld()};
};

// As every program does before its first query.
class SimAudioHardwareTest : public SimAudioHardwareWorldTest {
 protected:
  // Without this call the backend keeps showing devices, defaults and alive flags as first seen,
  // which the last test in this file checks.
  SimAudioHardwareTest() { EXPECT_EQ(hardware.useOwnNotificationThread(), 0); }
};

// Array-reference parameters accept only four-character literals plus the terminator, so a
// misspelt code such as "usb" fails to compile. Padded codes like "dIn " must keep their space.
AudioObjectPropertyAddress at(const char (&selector)[5], const char (&scope)[5] = "glob", std::uint32_t element = 0) {
  return {fourCharCode(selector), fourCharCode(scope), element};
}

// One table row. words is compared only when status is 0, and then its length times 4 must equal
// the returned size.
struct PlainRead {
  AudioObjectID object;
  AudioObjectPropertyAddress address;
  OSStatus status;
  std::vector<std::uint32_t> words;  // the value as 32-bit words
};

// Each read goes into an 8-word buffer, and the returned size is the byte count: the device list
// {2, 3} comes back as size 8. Float controls are compared by bit pattern, so 0.5f and 0.25f are
// copied into words first. gone reads as the inverse of alive. Device 3's volume exists only at
// element 1, so element 0 is unknown.
TEST_F(SimAudioHardwareTest, PlainReadsAnswerFromTheWorld) {
  float half = 0.5f, quarter = 0.25f;
  std::uint32_t halfBits, quarterBits;
  std::memcpy(&halfBits, &half, 4);
  std::memcpy(&quarterBits, &quarter, 4);
  const std::vector<PlainRead> cases = {
      {1, at("dev#"), 0, {2, 3}},
      {1, at("dIn "), 0, {2}},
      {1, at("dOut"), 0, {3}},
      {1, at("prs#"), 0, {9}},
      {1, at("dev#", "inpt"), kWho, {}},
      {1, at("zzzz"), kWho, {}},
      {2, at("tran"), 0, {fourCharCode("bltn")}},
      {3, at("tran"), 0, {fourCharCode("usb ")}},
      {2, at("livn"), 0, {1}},
      {3, at("livn"), 0, {0}},
      {2, at("gone"), 0, {0}},
      {3, at("gone"), 0, {1}},
      {2, at("volm", "inpt"), 0, {halfBits}},
      {2, at("volm", "outp"), kWho, {}},
      {2, at("mute", "inpt"), 0, {1}},
      {3, at("volm", "outp", 1), 0, {quarterBits}},
      {3, at("volm", "outp", 0), kWho, {}},
      {3, at("orvf"), 0, {3}},
      {2, at("orvf"), kWho, {}},
      {9, at("ppid"), 0, {77}},
      {9, at("piri"), 0, {1}},
      {9, at("piro"), kWho, {}},
      {9, at("pdv#", "inpt"), 0, {2}},
      {9, at("pdv#", "outp"), 0, {3, 2}},
      {42, at("dev#"), kNoObject, {}},
      {0, at("uid "), kNoObject, {}},
  };
  for (const auto& c : cases) {
    std::uint32_t words[8] = {};
    std::uint32_t size = sizeof words;
    const OSStatus status = hardware.getPropertyData(c.object, c.address, &size, words);
    const std::string where = "object " + std::to_string(c.object) + " selector " + std::to_string(c.address.mSelector);
    EXPECT_EQ(status, c.status) << where;
    if (c.status == 0) {
      EXPECT_EQ(size, c.words.size() * 4) << where;
      EXPECT_EQ(std::vector<std::uint32_t>(words, words + size / 4), c.words) << where;
    }
    // hasProperty must be true exactly for the rows whose read succeeds, whether they failed for
    // an unknown address or a missing object.
    EXPECT_EQ(hardware.hasProperty(c.object, c.address), c.status == 0) << where;
  }
}

// Each stream takes 4 bytes. Device 2's two input streams give 8 in input scope, 0 in output
// scope, and 8 in global scope, which counts every stream. Device 3's one output stream gives 4.
TEST_F(SimAudioHardwareTest, StreamListSizesFollowTheScope) {
  const struct {
    AudioObjectID device;
    AudioObjectPropertyAddress address;
    std::uint32_t size;
  } cases[] = {{2, at("stm#", "inpt"), 8}, {2, at("stm#", "outp"), 0}, {2, at("stm#", "glob"), 8},
               {3, at("stm#", "inpt"), 0}, {3, at("stm#", "outp"), 4}, {3, at("stm#", "glob"), 4}};
  for (const auto& c : cases) {
    // Starting from 99 shows the call really wrote the 0 results.
    std::uint32_t size = 99;
    EXPECT_EQ(hardware.getPropertyDataSize(c.device, c.address, &size), 0);
    EXPECT_EQ(size, c.size) << c.device << " scope " << c.address.mScope;
  }
  std::uint32_t size = 0;
  EXPECT_EQ(hardware.getPropertyDataSize(1, at("prs#"), &size), kAudioHardwareIllegalOperationError);  // fault
  EXPECT_EQ(hardware.getPropertyDataSize(2, at("uid "), &size), 0);
  EXPECT_EQ(size, 8u);  // a string reference
}

TEST_F(SimAudioHardwareTest, StringPropertiesTellNullFromAbsent) {
  StringReference value;
  // A uid of null reads as success with nullopt, while a missing key is an unknown property that
  // hasProperty also denies. This is how callers tell null from absent.
  EXPECT_EQ(hardware.getStringPropertyData(2, at("uid "), &value), 0);
  EXPECT_EQ(value, "mic");
  EXPECT_EQ(hardware.getStringPropertyData(3, at("uid "), &value), 0);
  EXPECT_EQ(value, std::nullopt);  // "uid": null
  EXPECT_EQ(hardware.getStringPropertyData(3, at("lnam"), &value), kWho);  // no "name"
  EXPECT_FALSE(hardware.hasProperty(3, at("lnam")));
  EXPECT_EQ(hardware.getStringPropertyData(2, at("lnam"), &value), -50);  // fault
  EXPECT_EQ(hardware.getStringPropertyData(9, at("pbid"), &value), 0);
  EXPECT_EQ(value, std::nullopt);
}

TEST_F(SimAudioHardwareTest, StreamFormatIsFortyBytes) {
  AudioStreamBasicDescription format;
  std::uint32_t size = sizeof format;
  // The world's streamFormat object fills the description, and the code "lpcm" turns into
  // kAudioFormatLinearPCM.
  ASSERT_EQ(hardware.getPropertyData(2, at("sfmt", "inpt"), &size, &format), 0);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(format.mSampleRate, 44100);
  EXPECT_EQ(format.mFormatID, kAudioFormatLinearPCM);
  EXPECT_EQ(format.mFormatFlags, 9u);
  EXPECT_EQ(format.mChannelsPerFrame, 2u);
  EXPECT_EQ(format.mBitsPerChannel, 32u);
  EXPECT_EQ(format.mBytesPerFrame, 8u);
  // A 16-byte buffer is refused with a size error rather than filled in part.
  size = 16;
  EXPECT_EQ(hardware.getPropertyData(2, at("sfmt", "inpt"), &size, &format), kAudioHardwareBadPropertySizeError);
}

// Rows run in order and only accepted writes persist. The default input becomes 3. The output
// writes naming process 9, the unknown id 40 and 0 are refused because none is a device. Also
// refused: dev# is read-only, an 8-byte volume has the wrong size, mute is not settable, and the
// uid is read-only. The ignored write returns 0 and still leaves 0.25.
TEST_F(SimAudioHardwareTest, WritesChangeTheWorldOrNothing) {
  const float volume = 0.8f;
  const std::uint32_t process = 9, device = 3, unknown = 40, zero = 0;
  const struct {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    std::uint32_t size;
    const void* data;
    OSStatus status;
  } cases[] = {
      {1, at("dIn "), 4, &device, 0},
      {1, at("dOut"), 4, &process, kAudioHardwareBadDeviceError},
      {1, at("dOut"), 4, &unknown, kAudioHardwareBadDeviceError},
      {1, at("dOut"), 4, &zero, kAudioHardwareBadDeviceError},
      {1, at("dev#"), 4, &device, kAudioHardwareIllegalOperationError},
      {2, at("volm", "inpt"), 4, &volume, 0},
      {2, at("volm", "inpt"), 8, &volume, kAudioHardwareBadPropertySizeError},
      {2, at("mute", "inpt"), 4, &zero, kAudioHardwareIllegalOperationError},  // not settable
      {2, at("uid "), 4, &zero, kAudioHardwareIllegalOperationError},
      {3, at("volm", "outp", 1), 4, &volume, 0},  // "ignore": true
      {2, at("volm", "outp"), 4, &volume, kWho},
      {40, at("volm", "outp"), 4, &volume, kNoObject},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hardware.setPropertyData(c.object, c.address, c.size, c.data), c.status) << c.object;
  }
  // defaultOutput stays 3 because all three output writes were refused. Only control 0 of device 2
  // moved, to 0.8.
  const json after = world.read();
  EXPECT_EQ(after["defaultInput"], 3);
  EXPECT_EQ(after["defaultOutput"], 3);
  EXPECT_EQ(after["devices"][0]["controls"][0]["value"], 0.8);
  EXPECT_EQ(after["devices"][0]["controls"][1]["value"], 1);
  EXPECT_EQ(after["devices"][1]["controls"][0]["value"], 0.25);
  std::uint32_t input = 0, size = 4;
  EXPECT_EQ(hardware.getPropertyData(1, at("dIn "), &size, &input), 0);
  EXPECT_EQ(input, 3u);  // the next read sees the write
}

TEST_F(SimAudioHardwareTest, ForwardingTakesANumberObject) {
  // The number is stored in the world as {"mask": 2}. Its reported size is 8, so the raw 4-byte
  // write below is refused as the wrong size.
  EXPECT_EQ(hardware.setNumberPropertyData(3, at("orvf"), 2), 0);
  EXPECT_EQ(world.read()["devices"][1]["forwarding"], json({{"mask", 2}}));
  EXPECT_EQ(hardware.setNumberPropertyData(2, at("orvf"), 2), kWho);
  std::uint32_t mask = 1;
  EXPECT_EQ(hardware.setPropertyData(3, at("orvf"), 4, &mask), kAudioHardwareBadPropertySizeError);
  std::uint32_t size = 0;
  EXPECT_EQ(hardware.getPropertyDataSize(3, at("orvf"), &size), 0);
  EXPECT_EQ(size, 8u);
}

TEST_F(SimAudioHardwareTest, SettableFollowsTheControlAndFaults) {
  const struct {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    OSStatus status;
    bool settable;
  } cases[] = {
      {1, at("dOut"), 0, true},         {1, at("dev#"), 0, false},       {2, at("mute", "inpt"), 0, false},
      {3, at("volm", "outp", 1), 0, true}, {3, at("orvf"), 0, true},     {2, at("volm", "inpt"), 7, false},
      {2, at("volm", "outp"), kWho, false}, {50, at("volm", "outp"), kNoObject, false},
  };
  for (const auto& c : cases) {
    bool settable = false;
    EXPECT_EQ(hardware.isPropertySettable(c.object, c.address, &settable), c.status) << c.object;
    if (c.status == 0) {
      EXPECT_EQ(settable, c.settable) << c.object;
    }
  }
}

// Milliseconds since an unspecified start: 2 s and 500000000 ns give 2500.
std::int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads a 4-byte value until it equals wanted or two seconds have passed; returns the last value.
std::uint32_t awaitValue(AudioHardware& hardware, AudioObjectID object, const AudioObjectPropertyAddress& address,
                         std::uint32_t wanted) {
  std::uint32_t value = 0;
  // Polls 200 times at 10 ms intervals; a failed read also fails the test through the expectation.
  for (int i = 0; i < 200; ++i) {
    std::uint32_t size = 4;
    EXPECT_EQ(hardware.getPropertyData(object, address, &size, &value), 0);
    if (value == wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return value;
}

TEST_F(SimAudioHardwareTest, LateWritesLandAfterTheirDelayInOrder) {
  static constexpr std::int64_t delayMs = 300;
  // Delay rules for two addresses. The dOut rule gives no scope or element yet still matches
  // at("dOut"), which uses global scope and element 0.
  world.update([](json& w) {
    w["lateWrites"] = {{{"object", 1}, {"selector", "dOut"}, {"delayMs", delayMs}},
                       {{"object", 3}, {"selector", "orvf"}, {"scope", "glob"}, {"element", 0}, {"delayMs", 50}}};
  });
  const std::uint32_t microphone = 2, speaker = 3, unknown = 40;
  const std::int64_t before = monotonicMs();
  ASSERT_EQ(hardware.setPropertyData(1, at("dOut"), 4, &microphone), 0);
  std::uint32_t output = 0, size = 4;
  ASSERT_EQ(hardware.getPropertyData(1, at("dOut"), &size, &output), 0);
  // The old value is checked only while the read falls inside the delay, so a slow run cannot fail
  // this check.
  if (monotonicMs() < before + delayMs) {
    EXPECT_EQ(output, 3u);  // accepted, not applied yet
  }
  // A write is still checked when it is made; one the world refuses is never applied.
  EXPECT_EQ(hardware.setPropertyData(1, at("dOut"), 4, &unknown), kAudioHardwareBadDeviceError);
  // Queued behind the write of 2 with the same 300 ms delay, so it must land after it.
  ASSERT_EQ(hardware.setPropertyData(1, at("dOut"), 4, &speaker), 0);
  // Other addresses are written at once.
  ASSERT_EQ(hardware.setPropertyData(1, at("dIn "), 4, &speaker), 0);
  EXPECT_EQ(world.read()["defaultInput"], 3);
  ASSERT_EQ(hardware.setNumberPropertyData(3, at("orvf"), 1), 0);

  // The 50 ms orvf write lands long before the two queued output writes.
  EXPECT_EQ(awaitValue(hardware, 3, at("orvf"), 1), 1u);
  // Both output writes land, the later one last.
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  // Ending at 3 rather than 2 shows the two output writes landed in the order they were made.
  EXPECT_EQ(awaitValue(hardware, 1, at("dOut"), 3), 3u);
  const json after = world.read();
  EXPECT_EQ(after["defaultOutput"], 3);
  // Queued writes are kept in the world file under pendingWrites until they land, and the key
  // disappears once all of them have.
  EXPECT_FALSE(after.contains("pendingWrites"));
}

TEST_F(SimAudioHardwareTest, LateWriteLandsWithoutAnyReadAndFiresListenersThen) {
  // Only dOut is delayed here, by 100 ms, and the listener checks the write lands on its own and
  // fires after it lands.
  world.update([](json& w) { w["lateWrites"] = {{{"object", 1}, {"selector", "dOut"}, {"delayMs", 100}}}; });
  ASSERT_EQ(hardware.useOwnNotificationThread(), 0);
  const auto queue = makeSerialQueue("late");
  std::mutex mutex;
  std::vector<std::uint32_t> seen;  // the default output each callback found
  ListenerBlock block;
  ASSERT_EQ(hardware.addPropertyListenerBlock(1, at("dOut"), *queue,
                                              [&] {
                                                // The callback reads the value at the moment it
                                                // runs, so seen holding {2} shows the callback fired
                                                // only after the late write was applied.
                                                std::uint32_t value = 0, size = 4;
                                                hardware.getPropertyData(1, at("dOut"), &size, &value);
                                                std::lock_guard lock(mutex);
                                                seen.push_back(value);
                                              },
                                              &block),
            0);
  const std::uint32_t microphone = 2;
  ASSERT_EQ(hardware.setPropertyData(1, at("dOut"), 4, &microphone), 0);
  // This polls the file, not hardware, so the late write must land without any getPropertyData
  // call to trigger it.
  for (int i = 0; i < 200 && world.read()["defaultOutput"] != 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(world.read()["defaultOutput"], 2);
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(mutex);
    if (!seen.empty()) break;
  }
  // Drains any callback still queued before seen is checked, so a second callback could not arrive
  // after the check.
  queue->sync([] {});
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, std::vector<std::uint32_t>{2});
  EXPECT_EQ(hardware.removePropertyListenerBlock(1, at("dOut"), *queue, block), 0);
}

TEST_F(SimAudioHardwareTest, NullArgumentsAreRefusedBeforeAnythingElse) {
  // Object 40 does not exist and the name read of device 2 has a fault: neither is reached.
  for (const AudioObjectID object : {AudioObjectID(2), AudioObjectID(40)}) {
    std::uint32_t size = 4;
    EXPECT_EQ(hardware.getPropertyDataSize(object, at("lnam"), nullptr), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(hardware.getPropertyData(object, at("lnam"), nullptr, &size), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(hardware.getPropertyData(object, at("lnam"), &size, nullptr), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(hardware.getStringPropertyData(object, at("lnam"), nullptr), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(hardware.setPropertyData(object, at("volm", "inpt"), 4, nullptr), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(hardware.isPropertySettable(object, at("volm", "inpt"), nullptr), kAudioHardwareIllegalOperationError);
    const auto queue = makeSerialQueue("null");
    EXPECT_EQ(hardware.addPropertyListenerBlock(object, at("lnam"), *queue, [] {}, nullptr),
              kAudioHardwareIllegalOperationError);
    AudioDeviceIOProcID procID = nullptr;
    EXPECT_EQ(hardware.createIOProcID(object, nullptr, nullptr, &procID), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(hardware.createIOProcID(object, [](AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                                                 const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                                                 void*) -> OSStatus { return 0; },
                                      nullptr, nullptr),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(hardware.deviceStart(object, nullptr), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(hardware.deviceStop(object, nullptr), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(hardware.destroyIOProcID(object, nullptr), kAudioHardwareIllegalOperationError);
  }
}

TEST_F(SimAudioHardwareTest, BrokenWorldFailsWithOneMessageNamingTheFile) {
  const struct {
    std::string text;
    std::string problem;
  } cases[] = {
      {"{\"devices\": [", "not valid JSON"},
      {R"({"devices": [{"id": 1}]})", "devices[0].id: expected an integer of at least 2"},
      {R"({"devices": [{"id": 2}, {"id": 2}]})", "devices[1].id: the id 2 is used twice"},
      {R"({"devices": [{"id": 2, "transport": "usb"}]})", "devices[0].transport: expected a four-character string"},
      {R"({"osVersion": "14.5"})", "osVersion: expected a string \"major.minor.patch\""},
      {R"({"lateWrites": [{"object": 1, "selector": "dOut"}]})",
       "lateWrites[0].delayMs: expected a number of milliseconds from 0 to 3600000"},
      {R"({"pendingWrites": [{"object": 1, "selector": "dOut", "scope": "glob", "element": 0, "dueAtMs": 5,
           "bytes": [256]}]})",
       "pendingWrites[0].bytes[0]: expected a byte"},
  };
  // Each case overwrites the world. The backend is then called three times, and stderr must hold
  // one line for that text whose start names the file and the problem.
  for (const auto& c : cases) {
    world.writeText(c.text);
    ::testing::internal::CaptureStderr();
    std::uint32_t size = 0;
    EXPECT_EQ(hardware.getPropertyDataSize(1, at("dev#"), &size), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(hardware.getPropertyDataSize(1, at("dev#"), &size), kAudioHardwareUnspecifiedError);
    std::uint32_t id = 2;
    EXPECT_EQ(hardware.setPropertyData(1, at("dOut"), 4, &id), kAudioHardwareUnspecifiedError);
    const std::string error = ::testing::internal::GetCapturedStderr();
    const std::string prefix = "simulated machine: cannot use the world file " + world.path() + ": " + c.problem;
    EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;  // once, however many calls
    // A broken file is left as written, never replaced by a default world.
    EXPECT_EQ(test::readFile(world.path()), c.text);                     // never reset
  }
}

// Until the process has a notification thread, Core Audio never tells it of changes: the device list,
// the defaults and the alive flags stay as it first saw them, its own writes included. A refused call
// changes nothing; the first call that succeeds shows the machine as it is. Checked in a process of its
// own, started afresh, which has not made the call.
TEST_F(SimAudioHardwareWorldTest, WithoutANotificationThreadDevicesDefaultsAndAliveFlagsStayAsFirstSeen) {
  // This style runs the child by starting the test binary again, so the child reaches the
  // statement below without any earlier useOwnNotificationThread call in its process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  world.update([](json& w) {
    // This write fault on rnlp makes the first useOwnNotificationThread in the child return -50.
    // Clearing the faults later lets the second call succeed.
    w["faults"].push_back({{"object", 1}, {"selector", "rnlp"}, {"operation", "write"}, {"status", -50}});
  });
  // What the process reads, as "dev#=2,3 dIn=2 dOut=3 livn2=1 livn3=0 size=8" (an unreadable value as
  // its status).
  const auto seen = [&] {
    std::string text;
    const auto word = [&](const char* name, AudioObjectID object, const AudioObjectPropertyAddress& address) {
      std::uint32_t words[8] = {}, size = sizeof words;
      const OSStatus status = hardware.getPropertyData(object, address, &size, words);
      text += std::string(text.empty() ? "" : " ") + name + "=";
      // A failed read appends its status, so a device that has gone shows as "status" followed by
      // the bad-object code.
      if (status != 0) return void(text += "status " + std::to_string(status));
      for (std::uint32_t i = 0; i < size / 4; ++i) text += (i ? "," : "") + std::to_string(words[i]);
    };
    word("dev#", 1, at("dev#"));
    word("dIn", 1, at("dIn "));
    word("dOut", 1, at("dOut"));
    word("livn2", 2, at("livn"));
    word("livn3", 3, at("livn"));
    std::uint32_t size = 0;
    hardware.getPropertyDataSize(1, at("dev#"), &size);
    return text + " size=" + std::to_string(size);
  };
  // Matches the fixture: devices 2 and 3, defaults 2 and 3, and device 2 alive while device 3 is
  // not.
  const std::string first = "dev#=2,3 dIn=2 dOut=3 livn2=1 livn3=0 size=8";
  // Each step that sees the wrong text prints it and exits with the step number. The world edit
  // and the accepted output write stay hidden at step 3, and the failed call keeps them hidden at
  // step 5. After the successful call the process sees devices 2 and 4, input 4, its own output
  // write of 2, device 2 no longer alive and device 3 gone.
  EXPECT_EXIT(
      {
        const auto expect = [&](const std::string& want, int code) {
          const std::string got = seen();
          if (got != want) {
            std::fprintf(stderr, "step %d: %s\n", code, got.c_str());
            std::_Exit(code);
          }
        };
        expect(first, 1);
        // Device 3 unplugged, a device 4 plugged in and made the default input, device 2 no longer alive.
        world.update([](json& w) {
          w["devices"].erase(1);
          w["devices"].push_back({{"id", 4}, {"uid", "usb-mic"}, {"alive", true}, {"inputStreams", 1}});
          w["devices"][0]["alive"] = false;
          w["defaultInput"] = 4;
          // 0 names no device. The accepted write of device 2 that follows replaces it, which is
          // why the last step shows dOut=2.
          w["defaultOutput"] = 0;
        });
        const std::uint32_t microphone = 2;
        if (hardware.setPropertyData(1, at("dOut"), 4, &microphone) != 0) std::_Exit(2);
        expect(first, 3);
        if (hardware.useOwnNotificationThread() != -50) std::_Exit(4);
        expect(first, 5);
        world.update([](json& w) { w["faults"] = json::array(); });
        if (hardware.useOwnNotificationThread() != 0) std::_Exit(6);
        expect("dev#=2,4 dIn=4 dOut=2 livn2=0 livn3=status " + std::to_string(kNoObject) + " size=8", 7);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvo::platform
