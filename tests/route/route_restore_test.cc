/*
 * Checks restoreRoute, which puts a saved default input and output back, against a scripted fake
 * that logs every device operation. Each direction goes through the same steps on its own. It
 * reads the current default and its UID, looks up the saved device or a built-in fallback, reads
 * the default again just before writing, writes, and reads it back to confirm. In the expected
 * results, a direction counts as restored only when the confirming read shows the target or no
 * write was needed, and a fallback is flagged only where the fallback write was confirmed. A
 * failure in one direction still leaves the other to be tried.
 */
#include "route/route_restore.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/route/fake_route_devices.h"

namespace orvo::route::test {
namespace {

using Log = std::vector<std::string>;

// Both defaults on the virtual devices.
FakeRouteDevices routedToVirtualDevices() {
  FakeRouteDevices fake;
  fake.devices = laptopDevices();
  fake.defaultInput = kMicrophone;
  fake.defaultOutput = kSpeaker;
  return fake;
}

TEST(RestoreRouteTest, ChecksBeforeAndAfterEachWrite) {
  FakeRouteDevices fake = routedToVirtualDevices();
  // false: an empty or virtual saved UID gets no fallback, while an unplugged saved device still
  // does, as the cases below show.
  const nlohmann::json result = restoreRoute("BuiltInMicrophone", "Headset", false, fake.restore());
  EXPECT_EQ(result, (nlohmann::json{{"restored", true},
                                    {"inputRestored", true},
                                    {"outputRestored", true},
                                    {"fallbackUsed", false},
                                    {"inputFallback", false},
                                    {"outputFallback", false}}));
  // The log shows the ids: the virtual defaults read as 2 and 3, and the saved devices resolve to
  // 4 and 6. The second read right before each write catches a default that someone else changed
  // since the first read. The read after the write confirms that it took effect.
  EXPECT_EQ(fake.log, (Log{// input: current, target, read again, write, confirm
                           "readDefault dIn ", "readUID 2", "findDevice BuiltInMicrophone", "readUID 4",
                           "readDefault dIn ", "readUID 2", "writeDefault dIn  4", "readDefault dIn ", "readUID 4",
                           // output, the same steps
                           "readDefault dOut", "readUID 3", "findDevice Headset", "readUID 6", "readDefault dOut",
                           "readUID 3", "writeDefault dOut 6", "readDefault dOut", "readUID 6"}));
  EXPECT_EQ(fake.defaultInput, kBuiltInMicrophone);
  EXPECT_EQ(fake.defaultOutput, kHeadset);
}

// Expected per-direction flags; resultOf derives the two summary fields from them.
struct Outcome {
  bool inputRestored;
  bool inputFallback;
  bool outputRestored;
  bool outputFallback;
};

nlohmann::json resultOf(const Outcome& o) {
  // restored needs both directions and fallbackUsed either one: {true, false, true, true} gives
  // restored true and fallbackUsed true.
  return {{"restored", o.inputRestored && o.outputRestored},
          {"inputRestored", o.inputRestored},
          {"outputRestored", o.outputRestored},
          {"fallbackUsed", o.inputFallback || o.outputFallback},
          {"inputFallback", o.inputFallback},
          {"outputFallback", o.outputFallback}};
}

// A device with the built-in transport code and input or output streams as asked, for cases that
// add built-in devices.
FakeDevice builtIn(AudioObjectID id, std::string uid, bool input, bool output) {
  return {.id = id, .uid = std::move(uid), .transport = fourCharCode("bltn"), .inputStreams = input,
          .outputStreams = output};
}

TEST(RestoreRouteTest, Outcomes) {
  // Builds a setup that makes the named logged operation fail with the given status code.
  const auto fail = [](const std::string& op, std::int64_t code) {
    return [op, code](FakeRouteDevices& fake) { fake.failures[op] = code; };
  };
  // The recover command's fallback: the only qualifying built-in device.
  const auto uniqueFallback = [](FakeRouteDevices& fake) {
    // Captures fake by reference and calls fake.builtIn() only when asked, so the hook sees
    // devices added after it is set, as the two-built-in-outputs case needs.
    fake.fallback = [&fake](AudioObjectPropertySelector s) { return builtInDevice(s, true, fake.builtIn()); };
  };
  struct Case {
    const char* name;
    std::function<void(FakeRouteDevices&)> setup;
    std::string inputUID;
    std::string outputUID;
    bool allowMissingSaved;
    Outcome expected;
    Log writes;
  };
  // Each case starts from both defaults on virtual devices. Saved UIDs such as "Unplugged" name no
  // present device, so the output goes to the fallback and the expected write is to 5.
  const Case cases[] = {
      {"both defaults already physical",
       [](FakeRouteDevices& f) {
         // Both defaults already physical: nothing is written, and both directions still count as
         // restored.
         f.defaultInput = kHeadset;
         f.defaultOutput = kHeadset;
       },
       "BuiltInMicrophone", "BuiltInSpeakers", false, {true, false, true, false}, {}},
      {"saved output unplugged: first built-in output", nullptr, "BuiltInMicrophone", "UnpluggedSpeakers", false,
       {true, false, true, true}, {"writeDefault dIn  4", "writeDefault dOut 5"}},
      {"saved output unplugged, no built-in output",
       [](FakeRouteDevices& f) { std::erase_if(f.devices, [](const FakeDevice& d) { return d.id == kBuiltInSpeakers; }); },
       "BuiltInMicrophone", "UnpluggedSpeakers", false, {true, false, false, false}, {"writeDefault dIn  4"}},
      {"empty saved input: no fallback", nullptr, "", "Headset", false, {false, false, true, false},
       {"writeDefault dOut 6"}},
      {"virtual saved input: no fallback", nullptr, "ORVO Microphone_UID", "Headset", false,
       {false, false, true, false}, {"writeDefault dOut 6"}},
      {"missing saved route allowed: fallbacks", nullptr, "", "ORVO Speaker_UID", true, {true, true, true, true},
       {"writeDefault dIn  4", "writeDefault dOut 5"}},
      {"recover with one built-in device each", uniqueFallback, "", "", true, {true, true, true, true},
       {"writeDefault dIn  4", "writeDefault dOut 5"}},
      {"recover with two built-in outputs",
       [&](FakeRouteDevices& f) {
         // The hook is set first and a second built-in output added after it, so the fallback
         // finds no single candidate and the output stays unrestored.
         uniqueFallback(f);
         f.devices.push_back(builtIn(8, "BuiltInSpeakers2", false, true));
       },
       "", "", true, {true, true, false, false}, {"writeDefault dIn  4"}},
      {"default input moved by someone else before the write",
       [](FakeRouteDevices& f) {
         // Moves the default input between the first and second default reads. The second read
         // then sees a physical device, so the input write is skipped and the input still counts
         // as restored.
         f.afterOperation = [&f](const std::string& op) {
           if (op == "readUID 4") f.defaultInput = kHeadset;
         };
       },
       "BuiltInMicrophone", "Headset", false, {true, false, true, false}, {"writeDefault dOut 6"}},
      {"write accepted but without effect",
       [](FakeRouteDevices& f) { f.ignoredWrites = {"writeDefault dOut 6"}; }, "BuiltInMicrophone", "Headset", false,
       {true, false, false, false}, {"writeDefault dIn  4", "writeDefault dOut 6"}},
      {"late writes land while the default is read back",
       [](FakeRouteDevices& f) { f.lateWrites = {{"writeDefault dIn  4", 2}, {"writeDefault dOut 5", 4}}; },
       "BuiltInMicrophone", "Unplugged", false, {true, false, true, true},
       {"writeDefault dIn  4", "writeDefault dOut 5"}},
      {"write landing later than the bounded wait",
       [](FakeRouteDevices& f) { f.lateWrites = {{"writeDefault dOut 6", 1000}}; }, "BuiltInMicrophone", "Headset",
       false, {true, false, false, false}, {"writeDefault dIn  4", "writeDefault dOut 6"}},
      {"fallback write without effect",
       [](FakeRouteDevices& f) { f.ignoredWrites = {"writeDefault dOut 5"}; }, "BuiltInMicrophone", "Unplugged",
       false, {true, false, false, false}, {"writeDefault dIn  4", "writeDefault dOut 5"}},
      {"default input unreadable: output still restored", fail("readDefault dIn ", -50), "BuiltInMicrophone",
       "Headset", false, {false, false, true, false}, {"writeDefault dOut 6"}},
      {"no default input", [](FakeRouteDevices& f) { f.defaultInput = 0; }, "BuiltInMicrophone", "Headset", false,
       {false, false, true, false}, {"writeDefault dOut 6"}},
      {"default input's UID unreadable", [](FakeRouteDevices& f) { f.devices[0].uid = ""; }, "BuiltInMicrophone",
       "Headset", false, {false, false, true, false}, {"writeDefault dOut 6"}},
      {"default input's UID unreadable when read again",
       [](FakeRouteDevices& f) {
         f.afterOperation = [&f](const std::string& op) {
           // Empties the UID of the first device, which the case name takes as the default input,
           // only after the first reads succeeded. The check just before the write then fails, and
           // nothing is written for the input.
           if (op == "readUID 4") f.devices[0].uid = "";
         };
       },
       "BuiltInMicrophone", "Headset", false, {false, false, true, false}, {"writeDefault dOut 6"}},
      {"saved device lookup fails: no fallback", fail("findDevice Headset", -50), "BuiltInMicrophone", "Headset",
       false, {true, false, false, false}, {"writeDefault dIn  4"}},
      {"fallback search fails", fail("findFallback dOut", -50), "BuiltInMicrophone", "Unplugged", false,
       {true, false, false, false}, {"writeDefault dIn  4"}},
      {"virtual fallback device is not written",
       [](FakeRouteDevices& f) {
         // The fallback offered is the virtual speaker, which is not written, so the output stays
         // unrestored.
         f.fallback = [](AudioObjectPropertySelector) { return std::optional<AudioObjectID>(kSpeaker); };
       },
       "BuiltInMicrophone", "Unplugged", false, {true, false, false, false}, {"writeDefault dIn  4"}},
      {"fallback device without UID is not written",
       [](FakeRouteDevices& f) {
         // A built-in output with an empty UID, offered as the fallback: a target whose UID cannot
         // be read is not written.
         f.devices.push_back(builtIn(9, "", false, true));
         f.fallback = [](AudioObjectPropertySelector) { return std::optional<AudioObjectID>(9); };
       },
       "BuiltInMicrophone", "Unplugged", false, {true, false, false, false}, {"writeDefault dIn  4"}},
      {"input write fails", fail("writeDefault dIn  4", 560227702), "BuiltInMicrophone", "Headset", false,
       {false, false, true, false}, {"writeDefault dIn  4", "writeDefault dOut 6"}},
      {"second read fails: nothing written",
       [](FakeRouteDevices& f) {
         int reads = 0;
         // reads is copied into the mutable lambda, so the counter lives inside f.afterOperation
         // and counts across its calls.
         f.afterOperation = [&f, reads](const std::string& op) mutable {
           // Every read of the default output after the first one fails, so the read just before
           // the write fails and the output is neither written nor restored.
           if (op == "readDefault dOut" && ++reads == 1) f.failures["readDefault dOut"] = -50;
         };
       },
       "BuiltInMicrophone", "Headset", false, {true, false, false, false}, {"writeDefault dIn  4"}},
      {"confirming read fails",
       [](FakeRouteDevices& f) {
         f.afterOperation = [&f](const std::string& op) {
           // The failure starts only after the write, so only the confirming read fails, and the
           // written output is still not counted.
           if (op == "writeDefault dOut 5") f.failures["readDefault dOut"] = -50;
         };
       },
       "BuiltInMicrophone", "Unplugged", false, {true, false, false, false},
       {"writeDefault dIn  4", "writeDefault dOut 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRouteDevices fake = routedToVirtualDevices();
    if (c.setup) c.setup(fake);
    EXPECT_EQ(restoreRoute(c.inputUID, c.outputUID, c.allowMissingSaved, fake.restore()), resultOf(c.expected));
    EXPECT_EQ(fake.writes(), c.writes);
  }
}

TEST(RestoreRouteTest, EmptyOrVirtualSavedUIDNeverAsksForAFallbackUnlessAllowed) {
  FakeRouteDevices fake = routedToVirtualDevices();
  restoreRoute("", "ORVO Speaker_UID", false, fake.restore());
  // With an empty input UID, a virtual saved output and fallbacks not allowed, neither findDevice
  // nor a fallback search appears: only the current defaults and their UIDs are read.
  EXPECT_EQ(fake.log, (Log{"readDefault dIn ", "readUID 2", "readDefault dOut", "readUID 3"}));
}

}  // namespace
}  // namespace orvo::route::test
