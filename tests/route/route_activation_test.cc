/*
 * Exercises activateRoute against FakeRouteDevices, starting from a laptop whose defaults are the
 * built-in microphone and speakers. Each test checks the saved route the call returns, which holds
 * the UIDs of the defaults in place before the call, along with the fake's final defaults. Where
 * the order matters, it also checks the exact sequence of reads, lookups and writes in the fake's
 * log. The table test covers the refusals and failure statuses, including the undo of the input
 * write when the output write fails.
 */
#include "route/route_activation.h"

#include <algorithm>
#include <functional>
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

// Every test starts from this state; cases then change devices, defaults or failures on their own
// copy.
FakeRouteDevices laptop() {
  FakeRouteDevices fake;
  fake.devices = laptopDevices();
  fake.defaultInput = kBuiltInMicrophone;
  fake.defaultOutput = kBuiltInSpeakers;
  return fake;
}

TEST(ActivateRouteTest, KeepsAPhysicalDefaultOutputAndReportsThePreviousRoute) {
  FakeRouteDevices fake = laptop();
  const nlohmann::json saved = activateRoute("", fake.activation());
  EXPECT_EQ(saved, (nlohmann::json{{"inputUID", "BuiltInMicrophone"}, {"outputUID", "BuiltInSpeakers"}}));
  // The saved UIDs are read after the writes, from the ids read first; then the written default is
  // read back.
  EXPECT_EQ(fake.log, (Log{"readDefault dIn ", "readDefault dOut", "findDevice ORVO Microphone_UID",
                           "findDevice ORVO Speaker_UID", "readUID 5", "findDevice BuiltInSpeakers",
                           "supportsStreams 5 outp", "writeDefault dIn  2", "readUID 4", "readUID 5",
                           "readDefault dIn "}));
  // With no UID requested, only the input moves to the virtual microphone; the built-in default
  // output is kept because it is physical.
  EXPECT_EQ(fake.defaultInput, kMicrophone);
  EXPECT_EQ(fake.defaultOutput, kBuiltInSpeakers);
}

TEST(ActivateRouteTest, SwitchesToTheRequestedOutputAfterTheInput) {
  FakeRouteDevices fake = laptop();
  const nlohmann::json saved = activateRoute("Headset", fake.activation());
  EXPECT_EQ(saved, (nlohmann::json{{"inputUID", "BuiltInMicrophone"}, {"outputUID", "BuiltInSpeakers"}}));
  // A requested output is found and checked for output streams before anything is written, and the
  // input is written before the output; both defaults are read back afterwards.
  EXPECT_EQ(fake.log, (Log{"readDefault dIn ", "readDefault dOut", "findDevice ORVO Microphone_UID",
                           "findDevice ORVO Speaker_UID", "findDevice Headset", "supportsStreams 6 outp",
                           "writeDefault dIn  2", "writeDefault dOut 6", "readUID 4", "readUID 5",
                           "readDefault dIn ", "readDefault dOut"}));
  EXPECT_EQ(fake.defaultOutput, kHeadset);
}

TEST(ActivateRouteTest, ReturnsOnceLateWritesHaveLanded) {
  FakeRouteDevices fake = laptop();
  // The fake delays both writes; the call must still return with both new defaults in place.
  fake.lateWrites = {{"writeDefault dIn  2", 1}, {"writeDefault dOut 6", 3}};
  EXPECT_EQ(activateRoute("Headset", fake.activation()),
            (nlohmann::json{{"inputUID", "BuiltInMicrophone"}, {"outputUID", "BuiltInSpeakers"}}));
  EXPECT_EQ(fake.defaultInput, kMicrophone);
  EXPECT_EQ(fake.defaultOutput, kHeadset);
}

TEST(ActivateRouteTest, WriteThatNeverLandsStillActivatesAfterTheBoundedWait) {
  FakeRouteDevices fake = laptop();
  // The output write is accepted but never takes effect, so the default output stays on the
  // built-in speakers.
  fake.ignoredWrites = {"writeDefault dOut 6"};
  EXPECT_EQ(activateRoute("Headset", fake.activation()),
            (nlohmann::json{{"inputUID", "BuiltInMicrophone"}, {"outputUID", "BuiltInSpeakers"}}));
  // Read back again and again, then given up on.
  EXPECT_GT(std::count(fake.log.begin(), fake.log.end(), "readDefault dOut"), 3);
  EXPECT_EQ(fake.defaultOutput, kBuiltInSpeakers);

  // A read that fails while waiting ends the wait; the activation stands.
  FakeRouteDevices failing = laptop();
  failing.lateWrites = {{"writeDefault dOut 6", 5}};
  // Once the output write happens, reads of the default input fail with -50, so the read-back
  // during the wait fails; the call still returns the saved route.
  failing.afterOperation = [&failing](const std::string& op) {
    if (op == "writeDefault dOut 6") failing.failures["readDefault dIn "] = -50;
  };
  EXPECT_EQ(activateRoute("Headset", failing.activation()),
            (nlohmann::json{{"inputUID", "BuiltInMicrophone"}, {"outputUID", "BuiltInSpeakers"}}));
}

TEST(ActivateRouteTest, Outcomes) {
  const auto noDevice = [](const std::string& uid) {
    return [uid](FakeRouteDevices& fake) {
      std::erase_if(fake.devices, [&](const FakeDevice& d) { return d.uid == uid; });
    };
  };
  // Makes the named fake operation fail with the given status.
  const auto fail = [](const std::string& op, std::int64_t code) {
    return [op, code](FakeRouteDevices& fake) { fake.failures[op] = code; };
  };
  struct Case {
    const char* name;
    std::function<void(FakeRouteDevices&)> setup;
    std::string outputUID;
    std::int64_t code;  // 0: succeeds
    // Only the write operations of the fake's log, in order.
    Log writes;
    AudioObjectID finalInput;
    AudioObjectID finalOutput;
  };
  // Refusals with 404 cover a missing virtual device, a virtual default output, and a requested
  // output that is virtual, input-only or absent; none of them writes. A failing read, lookup or
  // stream check passes its status through. When the output write fails, the input write is undone
  // by writing the previous input back. If that undo fails too, the output write's status is still
  // raised and the input stays on the virtual microphone.
  const Case cases[] = {
      {"output UID of the current output", nullptr, "BuiltInSpeakers", 0, {"writeDefault dIn  2"}, kMicrophone,
       kBuiltInSpeakers},
      {"virtual microphone already the default input", [](FakeRouteDevices& f) { f.defaultInput = kMicrophone; },
       "", 0, {"writeDefault dIn  2"}, kMicrophone, kBuiltInSpeakers},
      {"virtual microphone missing", noDevice("ORVO Microphone_UID"), "", 404, {}, kBuiltInMicrophone,
       kBuiltInSpeakers},
      {"virtual speaker missing", noDevice("ORVO Speaker_UID"), "", 404, {}, kBuiltInMicrophone, kBuiltInSpeakers},
      {"default output is the virtual speaker", [](FakeRouteDevices& f) { f.defaultOutput = kSpeaker; }, "", 404,
       {}, kBuiltInMicrophone, kSpeaker},
      {"virtual output UID", nullptr, "ORVO Speaker_UID", 404, {}, kBuiltInMicrophone, kBuiltInSpeakers},
      {"output UID of a microphone", nullptr, "USBMicrophone", 404, {}, kBuiltInMicrophone, kBuiltInSpeakers},
      {"output UID of no device", nullptr, "Unplugged", 404, {}, kBuiltInMicrophone, kBuiltInSpeakers},
      {"default input unreadable", fail("readDefault dIn ", -50), "", -50, {}, kBuiltInMicrophone,
       kBuiltInSpeakers},
      {"default output unreadable", fail("readDefault dOut", -50), "", -50, {}, kBuiltInMicrophone,
       kBuiltInSpeakers},
      {"device lookup fails", fail("findDevice ORVO Speaker_UID", 560947818), "", 560947818, {}, kBuiltInMicrophone,
       kBuiltInSpeakers},
      {"stream test fails", fail("supportsStreams 6 outp", -50), "Headset", -50, {}, kBuiltInMicrophone,
       kBuiltInSpeakers},
      {"input write fails", fail("writeDefault dIn  2", -50), "Headset", -50, {"writeDefault dIn  2"},
       kBuiltInMicrophone, kBuiltInSpeakers},
      {"output write fails: input put back",
       fail("writeDefault dOut 6", 560227702),
       "Headset",
       560227702,
       {"writeDefault dIn  2", "writeDefault dOut 6", "writeDefault dIn  4"},
       kBuiltInMicrophone,
       kBuiltInSpeakers},
      {"output write and undo fail: the output write's error",
       [](FakeRouteDevices& f) { f.failures = {{"writeDefault dOut 6", 560227702}, {"writeDefault dIn  4", -50}}; },
       "Headset",
       560227702,
       {"writeDefault dIn  2", "writeDefault dOut 6", "writeDefault dIn  4"},
       kMicrophone,
       kBuiltInSpeakers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRouteDevices fake = laptop();
    if (c.setup) c.setup(fake);
    // A case with code 0 must not throw; any other case must throw exactly audioError(code).
    try {
      activateRoute(c.outputUID, fake.activation());
      EXPECT_EQ(c.code, 0) << "nothing raised";
    } catch (const ErrorRecord& error) {
      EXPECT_EQ(error, audioError(c.code));
    }
    // Writes and final defaults are checked even after a throw, to show what a failure leaves
    // behind.
    EXPECT_EQ(fake.writes(), c.writes);
    EXPECT_EQ(fake.defaultInput, c.finalInput);
    EXPECT_EQ(fake.defaultOutput, c.finalOutput);
  }
}

TEST(ActivateRouteTest, NoDefaultInputIsSavedAsEmpty) {
  FakeRouteDevices fake = laptop();
  // An unknown default input is saved as an empty UID rather than refused.
  fake.defaultInput = platform::kAudioObjectUnknown;
  EXPECT_EQ(activateRoute("", fake.activation()),
            (nlohmann::json{{"inputUID", ""}, {"outputUID", "BuiltInSpeakers"}}));
}

TEST(ActivateRouteTest, SecondActivationSavesTheVirtualMicrophone) {
  FakeRouteDevices fake = laptop();
  activateRoute("Headset", fake.activation());
  // The saved route is read from the current defaults, so after a first activation it is the
  // virtual microphone and the headset.
  EXPECT_EQ(activateRoute("", fake.activation()),
            (nlohmann::json{{"inputUID", "ORVO Microphone_UID"}, {"outputUID", "Headset"}}));
}

}  // namespace
}  // namespace orvo::route::test
