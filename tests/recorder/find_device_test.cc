/*
 * Tests find_device against FakeHardware, which each test installs through
 * platform::setAudioHardware for its whole run. The fake serves only the system object's device
 * list and each device's name string. The list comes from a size query followed by a data query,
 * at four bytes per device ID. Other hardware calls return failure statuses, and any write is
 * recorded as a test failure. The tests choose the devices and the statuses to return, then check
 * the device ID and the status that find_device reports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_hardware.h"
#include "recorder/capture.h"

namespace orvo::test {
namespace {

using platform::AudioObjectID;
using platform::AudioObjectPropertyAddress;
using platform::OSStatus;

// Devices with names, and the statuses the device list's queries return.
class FakeHardware : public platform::AudioHardware {
 public:
  struct Device {
    AudioObjectID id;
    // A non-zero name_status makes the name query for this device fail with that status.
    std::optional<std::string> name;  // nullopt: a null string reference
    OSStatus name_status = 0;
  };
  std::vector<Device> devices;
  // size_status is returned by the size query even though the size is still filled in. list_status
  // makes the data query fail before anything is copied.
  OSStatus size_status = 0;
  OSStatus list_status = 0;

  OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                               std::uint32_t* size) override {
    EXPECT_EQ(object, platform::kAudioObjectSystemObject);
    EXPECT_EQ(address, devices_address());
    *size = static_cast<std::uint32_t>(devices.size() * 4);
    return size_status;
  }
  OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, std::uint32_t* size,
                           void* data) override {
    EXPECT_EQ(object, platform::kAudioObjectSystemObject);
    EXPECT_EQ(address, devices_address());
    if (list_status != 0) return list_status;
    // The data query must be asked for exactly the size the size query gave.
    EXPECT_EQ(*size, devices.size() * 4);
    // Each ID is copied to offset 4 * i, which builds the packed array the caller reads back.
    for (std::size_t i = 0; i < devices.size(); ++i) std::memcpy(static_cast<char*>(data) + 4 * i, &devices[i].id, 4);
    return 0;
  }
  OSStatus getStringPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 platform::StringReference* value) override {
    EXPECT_EQ(address, (AudioObjectPropertyAddress{platform::kAudioObjectPropertyName,
                                                   platform::kAudioObjectPropertyScopeGlobal, 0}));
    for (const Device& device : devices) {
      if (device.id != object) continue;
      if (device.name_status != 0) return device.name_status;
      *value = device.name;
      return 0;
    }
    // An ID that is not in the list is answered with the bad-object error.
    return platform::kAudioHardwareBadObjectError;
  }
  OSStatus setPropertyData(AudioObjectID, const AudioObjectPropertyAddress&, std::uint32_t, const void*) override {
    ADD_FAILURE() << "unexpected write";
    return platform::kAudioHardwareIllegalOperationError;
  }
  OSStatus setNumberPropertyData(AudioObjectID, const AudioObjectPropertyAddress&, std::uint32_t) override {
    ADD_FAILURE() << "unexpected write";
    return platform::kAudioHardwareIllegalOperationError;
  }
  // This method and the ones below it are outside the device search. They report nothing or fail,
  // so find_device cannot rely on them.
  bool hasProperty(AudioObjectID, const AudioObjectPropertyAddress&) override { return false; }
  OSStatus isPropertySettable(AudioObjectID, const AudioObjectPropertyAddress&, bool*) override {
    return platform::kAudioHardwareUnknownPropertyError;
  }
  OSStatus useOwnNotificationThread() override { return platform::kAudioHardwareIllegalOperationError; }
  OSStatus addPropertyListenerBlock(AudioObjectID, const AudioObjectPropertyAddress&, platform::SerialQueue&,
                                    std::function<void()>, platform::ListenerBlock*) override {
    return platform::kAudioHardwareIllegalOperationError;
  }
  OSStatus removePropertyListenerBlock(AudioObjectID, const AudioObjectPropertyAddress&, platform::SerialQueue&,
                                       const platform::ListenerBlock&) override {
    return platform::kAudioHardwareIllegalOperationError;
  }
  OSStatus createIOProcID(AudioObjectID, platform::AudioDeviceIOProc, void*, platform::AudioDeviceIOProcID*) override {
    return platform::kAudioHardwareIllegalOperationError;
  }
  OSStatus deviceStart(AudioObjectID, platform::AudioDeviceIOProcID) override {
    return platform::kAudioHardwareIllegalOperationError;
  }
  OSStatus deviceStop(AudioObjectID, platform::AudioDeviceIOProcID) override {
    return platform::kAudioHardwareIllegalOperationError;
  }
  OSStatus destroyIOProcID(AudioObjectID, platform::AudioDeviceIOProcID) override {
    return platform::kAudioHardwareIllegalOperationError;
  }

 private:
  static AudioObjectPropertyAddress devices_address() {
    return {platform::kAudioHardwarePropertyDevices, platform::kAudioObjectPropertyScopeGlobal, 0};
  }
};

class FindDevice : public ::testing::Test {
 protected:
  // The fake is installed when the fixture is built and removed before the fixture is destroyed,
  // so no later code reaches a destroyed object.
  FindDevice() { platform::setAudioHardware(&hardware); }
  ~FindDevice() override { platform::setAudioHardware(nullptr); }
  FakeHardware hardware;
};

TEST_F(FindDevice, ChoosesTheLastDeviceWithExactlyThatName) {
  // Matching is exact and case-sensitive, with no suffix and no trailing space. Devices 7 and 12
  // both match, and 12, the later one, is chosen.
  hardware.devices = {{2, "Built-in Microphone"}, {7, "ORVO Microphone"},  {9, "orvo microphone"},
                      {11, "ORVO Microphone 2"},  {12, "ORVO Microphone"}, {13, "ORVO Microphone "},
                      {14, std::nullopt},         {15, "ORVO Speaker"}};
  OSStatus status = -1;
  EXPECT_EQ(find_device(&status), 12u);
  EXPECT_EQ(status, 0);
}

TEST_F(FindDevice, SkipsDevicesWhoseNameCannotBeRead) {
  // Device 8 matches by name but its name query fails. It is skipped, and the status stays 0.
  hardware.devices = {{7, "ORVO Microphone"}, {8, "ORVO Microphone", platform::kAudioHardwareBadObjectError}};
  OSStatus status = -1;
  EXPECT_EQ(find_device(&status), 7u);
  EXPECT_EQ(status, 0);
}

TEST_F(FindDevice, NoneWithThatNameGivesZeroWithStatusZero) {
  // These lists are empty, hold no match, or hold a null name. Each gives 0 and status 0. status
  // starts at -1 so the test sees it being written.
  const std::vector<std::vector<FakeHardware::Device>> lists = {
      {}, {{2, "Built-in Microphone"}, {3, "ORVO Speaker"}}, {{4, std::nullopt}}};
  for (const auto& list : lists) {
    hardware.devices = list;
    OSStatus status = -1;
    EXPECT_EQ(find_device(&status), 0u);
    EXPECT_EQ(status, 0);
  }
}

TEST_F(FindDevice, DeviceListFailuresGiveTheirStatus) {
  hardware.devices = {{7, "ORVO Microphone"}};
  hardware.size_status = platform::kAudioHardwareUnspecifiedError;
  // status starts at 0 here, so a failure status can only come from find_device writing it.
  OSStatus status = 0;
  EXPECT_EQ(find_device(&status), 0u);
  EXPECT_EQ(status, platform::kAudioHardwareUnspecifiedError);

  // With the size query succeeding again, the second call reaches the data query, and its failure
  // status is the one reported.
  hardware.size_status = 0;
  hardware.list_status = platform::kAudioHardwareBadPropertySizeError;
  EXPECT_EQ(find_device(&status), 0u);
  EXPECT_EQ(status, platform::kAudioHardwareBadPropertySizeError);
}

}  // namespace
}  // namespace orvo::test
