/*
 * Tests the route layer's property helpers against FakeHardware, which SetUp installs as the
 * process-wide hardware and TearDown removes. FakeHardware keeps each property in a map keyed by
 * object, selector, scope and element, answers reads and writes from that map, and logs every
 * property call in order. Per-property statuses make a single kind of call fail. The beforeCall
 * hook lets a test change a property between two calls of one helper. Strict helpers are expected
 * to raise audioError of the failing status, and lenient ones to return an empty value.
 */
#include "route/audio_properties.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_hardware.h"
#include "platform/error_record.h"
#include "route/error_domains.h"
#include "route/process_values.h"

namespace orvo::route {
namespace {

using namespace orvo::platform;

// An in-memory hardware: properties keyed by object and address, each with its own statuses, and a
// log of every call in order.
class FakeHardware : public AudioHardware {
 public:
  // bytes answers size queries and raw reads, and text answers string reads. A nonzero sizeStatus
  // fails only getPropertyDataSize. A nonzero readStatus fails both getPropertyData and
  // getStringPropertyData, and a nonzero writeStatus fails setPropertyData, each before any data
  // is touched.
  struct Property {
    std::vector<std::uint8_t> bytes;
    bool isString = false;
    StringReference text;
    OSStatus sizeStatus = 0;
    OSStatus readStatus = 0;
    OSStatus writeStatus = 0;
  };

  // Stores the ids as raw bytes, 4 per AudioObjectID, so {7, 9} becomes 8 bytes; that is the
  // capacity shown in the log entry "read 1 dev# 8".
  void ids(AudioObjectID object, AudioObjectPropertyAddress where, const std::vector<AudioObjectID>& values) {
    Property& p = property(object, where);
    const auto* first = reinterpret_cast<const std::uint8_t*>(values.data());
    p.bytes.assign(first, first + values.size() * sizeof(AudioObjectID));
  }
  // Puts a string at the selector's default address; passing std::nullopt models a property whose
  // reference is null.
  void text(AudioObjectID object, AudioObjectPropertySelector selector, StringReference value) {
    Property& p = property(object, address(selector));
    p.isString = true;
    p.text = std::move(value);
  }
  // operator[] creates an empty entry when none exists. Setting only a status on an unset address
  // therefore makes the property exist, with zero bytes, for hasProperty and lookup.
  Property& property(AudioObjectID object, AudioObjectPropertyAddress where) {
    return properties[{object, where.mSelector, where.mScope, where.mElement}];
  }

  std::vector<std::string> calls;
  // Runs before each call, with its log entry: another program changing the hardware meanwhile.
  std::function<void(const std::string&)> beforeCall;

  // The call is logged before the lookup, so calls that fail still appear in calls. An absent
  // property answers kAudioHardwareUnknownPropertyError.
  OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& where,
                               std::uint32_t* size) override {
    log("size", object, where);
    const Property* p = lookup(object, where);
    if (!p) return kAudioHardwareUnknownPropertyError;
    if (p->sizeStatus) return p->sizeStatus;
    *size = static_cast<std::uint32_t>(p->bytes.size());
    return 0;
  }
  // The caller's capacity is logged; *size then shrinks to the bytes held. A read after the
  // property has shrunk therefore reports fewer bytes than the earlier size query promised.
  OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& where, std::uint32_t* size,
                           void* data) override {
    log("read", object, where, *size);
    const Property* p = lookup(object, where);
    if (!p) return kAudioHardwareUnknownPropertyError;
    if (p->readStatus) return p->readStatus;
    *size = std::min<std::uint32_t>(*size, static_cast<std::uint32_t>(p->bytes.size()));
    if (*size > 0) std::memcpy(data, p->bytes.data(), *size);
    return 0;
  }
  // Ignores isString and bytes and returns text as stored, which may be a null reference.
  OSStatus getStringPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& where,
                                 StringReference* value) override {
    log("read-string", object, where);
    const Property* p = lookup(object, where);
    if (!p) return kAudioHardwareUnknownPropertyError;
    if (p->readStatus) return p->readStatus;
    *value = p->text;
    return 0;
  }
  // Goes through property(), so a write to an address that was never set creates it and stores the
  // bytes, unless writeStatus refuses the write.
  OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& where, std::uint32_t size,
                           const void* data) override {
    log("write", object, where, size);
    Property& p = property(object, where);
    if (p.writeStatus) return p.writeStatus;
    p.bytes.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    return 0;
  }
  // This member and the ones below it do not log and always answer kAudioHardwareUnspecifiedError,
  // so they leave no entry in calls.
  OSStatus setNumberPropertyData(AudioObjectID, const AudioObjectPropertyAddress&, std::uint32_t) override {
    return kAudioHardwareUnspecifiedError;
  }
  bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& where) override {
    return lookup(object, where) != nullptr;
  }
  OSStatus isPropertySettable(AudioObjectID, const AudioObjectPropertyAddress&, bool*) override {
    return kAudioHardwareUnspecifiedError;
  }
  OSStatus useOwnNotificationThread() override { return kAudioHardwareUnspecifiedError; }
  OSStatus addPropertyListenerBlock(AudioObjectID, const AudioObjectPropertyAddress&, SerialQueue&,
                                    std::function<void()>, ListenerBlock*) override {
    return kAudioHardwareUnspecifiedError;
  }
  OSStatus removePropertyListenerBlock(AudioObjectID, const AudioObjectPropertyAddress&, SerialQueue&,
                                       const ListenerBlock&) override {
    return kAudioHardwareUnspecifiedError;
  }
  OSStatus createIOProcID(AudioObjectID, AudioDeviceIOProc, void*, AudioDeviceIOProcID*) override {
    return kAudioHardwareUnspecifiedError;
  }
  OSStatus deviceStart(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareUnspecifiedError; }
  OSStatus deviceStop(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareUnspecifiedError; }
  OSStatus destroyIOProcID(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareUnspecifiedError; }

 private:
  using Key = std::tuple<AudioObjectID, std::uint32_t, std::uint32_t, std::uint32_t>;
  std::map<Key, Property> properties;

  // Unlike property(), this lookup never inserts, so reads and hasProperty see only the addresses
  // a test configured.
  const Property* lookup(AudioObjectID object, const AudioObjectPropertyAddress& where) const {
    const auto it = properties.find({object, where.mSelector, where.mScope, where.mElement});
    return it == properties.end() ? nullptr : &it->second;
  }
  // The selector's four bytes become characters, highest byte first, followed by a terminating
  // zero. The size is appended only when it is nonzero, so a zero-capacity read logs as "read 1
  // dev#". beforeCall runs after the entry is pushed and before the caller's lookup, so the hook's
  // change is what this call sees.
  void log(const char* operation, AudioObjectID object, const AudioObjectPropertyAddress& where,
           std::uint32_t size = 0) {
    const std::uint32_t s = where.mSelector;
    const char code[] = {char(s >> 24), char(s >> 16), char(s >> 8), char(s), 0};
    std::string entry = std::string(operation) + " " + std::to_string(object) + " " + code;
    if (size) entry += " " + std::to_string(size);
    calls.push_back(entry);
    if (beforeCall) beforeCall(entry);
  }
};

// Both addresses use element 0; kDevices takes whatever scope address() gives, while the stream
// address is fixed to output scope.
const AudioObjectPropertyAddress kDevices = address(kAudioHardwarePropertyDevices);
const AudioObjectPropertyAddress kOutputStreams{kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput, 0};

class AudioPropertiesTest : public ::testing::Test {
 protected:
  // Clearing the hardware in TearDown keeps later code from reaching this fixture's member after
  // it is destroyed.
  void SetUp() override { setAudioHardware(&hardware); }
  void TearDown() override { setAudioHardware(nullptr); }

  // Returns the ErrorRecord the call threw. If nothing is thrown, it records a failure and returns
  // ErrorRecord("", 0) so the caller's comparison fails too. Exceptions of other types pass
  // through.
  template <typename F>
  static ErrorRecord raised(F&& call) {
    try {
      call();
    } catch (const ErrorRecord& error) {
      return error;
    }
    ADD_FAILURE() << "nothing was raised";
    return ErrorRecord("", 0);
  }

  FakeHardware hardware;
};

TEST_F(AudioPropertiesTest, StrictReadsRaiseTheStatusOfTheFailingCall) {
  hardware.ids(system, kDevices, {7});
  // These entries exist but hold no bytes; only their statuses matter, so each helper fails at the
  // call the status is on.
  hardware.property(system, address(kAudioHardwarePropertyDefaultInputDevice)).readStatus = -50;
  hardware.property(system, address(kAudioHardwarePropertyDefaultOutputDevice)).writeStatus = -50;
  hardware.property(7, kOutputStreams).sizeStatus = 1852797029;

  struct Case {
    const char* name;
    std::function<void()> call;
    std::int64_t code;
  };
  // The missing 32-bit property has no entry on device 7, so the status raised comes from the
  // fake's lookup miss.
  const Case cases[] = {
      {"default read", [] { defaultDevice(kAudioHardwarePropertyDefaultInputDevice); }, -50},
      {"default write", [] { setDefault(kAudioHardwarePropertyDefaultOutputDevice, 7); }, -50},
      {"stream size", [] { hasStreams(7, kAudioObjectPropertyScopeOutput); }, 1852797029},
      {"missing 32-bit property", [] { uint32Property(7, kAudioDevicePropertyTransportType); },
       kAudioHardwareUnknownPropertyError},
  };
  for (const auto& c : cases) EXPECT_EQ(raised(c.call), audioError(c.code)) << c.name;
}

// A failed size query must raise from find() as well as devices(), not be treated as an empty
// list. A failed read after a good size query raises the read's status.
TEST_F(AudioPropertiesTest, DeviceListRaisesEitherCallsStatus) {
  hardware.ids(system, kDevices, {7, 8});
  hardware.property(system, kDevices).sizeStatus = 561211770;
  EXPECT_EQ(raised([] { devices(); }), audioError(561211770));
  EXPECT_EQ(raised([] { find("x"); }), audioError(561211770));

  hardware.property(system, kDevices).sizeStatus = 0;
  hardware.property(system, kDevices).readStatus = -1;
  EXPECT_EQ(raised([] { devices(); }), audioError(-1));
}

TEST_F(AudioPropertiesTest, DeviceListReadsIntoAListOfTheReportedSize) {
  hardware.ids(system, kDevices, {7, 9});
  EXPECT_EQ(devices(), (std::vector<AudioObjectID>{7, 9}));
  EXPECT_EQ(hardware.calls, (std::vector<std::string>{"size 1 dev#", "read 1 dev# 8"}));

  hardware.ids(system, kDevices, {});
  hardware.calls.clear();
  EXPECT_TRUE(devices().empty());
  EXPECT_EQ(hardware.calls, (std::vector<std::string>{"size 1 dev#", "read 1 dev#"}));
  EXPECT_EQ(find("anything"), std::nullopt);
}

// A device unplugged between the size query and the read: the list holds what the read returned,
// without slots of id 0 that would show as devices without UID or name.
TEST_F(AudioPropertiesTest, AListThatShrinksBeforeTheReadKeepsOnlyTheIdsReturned) {
  // The per-process device list sits in input scope, element 0, on object 30.
  const AudioObjectPropertyAddress processDevices{kAudioProcessPropertyDevices, kAudioObjectPropertyScopeInput, 0};
  struct Case {
    const char* name;
    AudioObjectID object;
    AudioObjectPropertyAddress where;
    std::function<std::vector<AudioObjectID>()> read;
    std::vector<AudioObjectID> atSizeQuery;
    std::vector<AudioObjectID> atRead;
  };
  const Case cases[] = {
      {"device list", system, kDevices, [] { return devices(); }, {7, 8, 9}, {7, 9}},
      {"device list emptied", system, kDevices, [] { return devices(); }, {7}, {}},
      {"id list", 30, processDevices,
       [] { return idsProperty(30, kAudioProcessPropertyDevices, kAudioObjectPropertyScopeInput); }, {7, 8}, {8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The size query sees atSizeQuery. The hook swaps in atRead when an entry starts with "read"
    // (rfind at position 0 is a prefix test). For example, 12 bytes are promised for {7, 8, 9},
    // but only 8 arrive, {7, 9}, and the helper must keep just those.
    hardware.ids(c.object, c.where, c.atSizeQuery);
    // The hook captures c by reference and stays installed after the loop body. Each case replaces
    // it before calling read.
    hardware.beforeCall = [&](const std::string& call) {
      if (call.rfind("read", 0) == 0) hardware.ids(c.object, c.where, c.atRead);
    };
    EXPECT_EQ(c.read(), c.atRead);
  }
}

// The UID and string reads give "" for a null reference, a failed read, an unknown object and an
// absent property. The id list gives empty for size 0, a failed read and an absent property.
TEST_F(AudioPropertiesTest, LenientReadsGiveEmptyValues) {
  hardware.text(7, kAudioDevicePropertyDeviceUID, std::nullopt);
  hardware.text(8, kAudioDevicePropertyDeviceUID, "usb");
  hardware.property(8, address(kAudioDevicePropertyDeviceUID)).readStatus = -50;
  // The name keeps its surrounding spaces: lenient string reads return the text unchanged.
  hardware.text(9, kAudioObjectPropertyName, "  Spaced  ");
  hardware.ids(7, {kAudioProcessPropertyDevices, kAudioObjectPropertyScopeInput, 0}, {});
  hardware.ids(8, {kAudioProcessPropertyDevices, kAudioObjectPropertyScopeInput, 0}, {3});
  // The size query for device 8 succeeds with 4 bytes, but the read then fails, so the result is
  // empty rather than an error.
  hardware.property(8, {kAudioProcessPropertyDevices, kAudioObjectPropertyScopeInput, 0}).readStatus = -50;

  EXPECT_EQ(uid(7), "");  // null reference
  EXPECT_EQ(uid(8), "");  // failed read
  EXPECT_EQ(uid(0), "");  // no such object
  EXPECT_EQ(stringProperty(9, kAudioObjectPropertyName), "  Spaced  ");
  EXPECT_EQ(stringProperty(9, kAudioDevicePropertyDeviceUID), "");

  hardware.calls.clear();
  EXPECT_TRUE(idsProperty(7, kAudioProcessPropertyDevices, kAudioObjectPropertyScopeInput).empty());
  EXPECT_EQ(hardware.calls, (std::vector<std::string>{"size 7 pdv#"}));  // no read for size 0
  EXPECT_TRUE(idsProperty(8, kAudioProcessPropertyDevices, kAudioObjectPropertyScopeInput).empty());
  EXPECT_TRUE(idsProperty(9, kAudioHardwarePropertyProcessObjectList).empty());
}

// find() compares UIDs exactly and case-sensitively and returns the first match in list order.
// Device 5 has no UID property, so it reads as "" and is what find("") returns; "du" is only a
// prefix and matches nothing.
TEST_F(AudioPropertiesTest, FindTakesTheFirstEqualUIDAndTreatsUnreadableOnesAsEmpty) {
  hardware.ids(system, kDevices, {5, 6, 7, 8});
  hardware.text(6, kAudioDevicePropertyDeviceUID, "dup");
  hardware.text(7, kAudioDevicePropertyDeviceUID, "dup");
  hardware.text(8, kAudioDevicePropertyDeviceUID, "Dup");

  EXPECT_EQ(find("dup"), 6u);
  EXPECT_EQ(find("Dup"), 8u);
  EXPECT_EQ(find("du"), std::nullopt);
  EXPECT_EQ(find(""), 5u);  // device 5 has no readable UID
}

// A stored default of 0 comes back as 0 without an error. setDefault writes one 4-byte id, and the
// new value is read back. A stream list with no ids gives false, and one with a stream id gives
// true.
TEST_F(AudioPropertiesTest, DefaultDevicesAndStreams) {
  hardware.ids(system, address(kAudioHardwarePropertyDefaultInputDevice), {0});
  hardware.ids(7, kOutputStreams, {});
  hardware.ids(8, kOutputStreams, {40});

  EXPECT_EQ(defaultDevice(kAudioHardwarePropertyDefaultInputDevice), 0u);
  setDefault(kAudioHardwarePropertyDefaultInputDevice, 8);
  EXPECT_EQ(defaultDevice(kAudioHardwarePropertyDefaultInputDevice), 8u);
  EXPECT_FALSE(hasStreams(7, kAudioObjectPropertyScopeOutput));
  EXPECT_TRUE(hasStreams(8, kAudioObjectPropertyScopeOutput));
  // The entry is calls[1] because the first defaultDevice call is expected to log exactly one read
  // before the write.
  EXPECT_EQ(hardware.calls[1], "write 1 dIn  4");
}

}  // namespace
}  // namespace orvo::route
