/*
 * Defines the value types, property selectors, scopes, statuses and plain structures that the
 * audio hardware interface and its callers share, with Core Audio's names and numeric values so a
 * backend can hand them through unchanged. Each selector, scope, status and format constant is a
 * 32-bit integer built at compile time by fourCharCode. The structures keep fixed field orders and
 * sizes, which the Core Audio backend checks against its own types so stream descriptions and
 * buffer lists can be read or reinterpreted in place.
 */
#pragma once

#include <cstdint>

// The audio hardware layer's value types and constants, with Core Audio's names and values.
namespace orvo::platform {

using OSStatus = std::int32_t;
using AudioObjectID = std::uint32_t;
using AudioObjectPropertySelector = std::uint32_t;
using AudioObjectPropertyScope = std::uint32_t;
using AudioObjectPropertyElement = std::uint32_t;

// A four-character code is the big-endian reading of its four characters: 'dOut' is 0x644F7574.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  // Each character goes through uint8_t before widening, so a byte above 0x7F, where char is
  // signed, cannot sign-extend into the higher bytes; only the first four characters are read and
  // the terminating null is ignored.
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// Names one property of an object: the selector says which property, the scope is global, input or
// output, and the element is usually kAudioObjectPropertyElementMain (0). The defaulted equality
// compares all three fields, so two addresses match only when selector, scope and element are all
// equal.
struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector = 0;
  AudioObjectPropertyScope mScope = 0;
  AudioObjectPropertyElement mElement = 0;

  friend bool operator==(const AudioObjectPropertyAddress&, const AudioObjectPropertyAddress&) = default;
};

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
// The system object, id 1, is the one queried for the selectors listed under "System object"
// below: the device list, the default devices and the process object list.
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;

inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = fourCharCode("inpt");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = fourCharCode("outp");

// System object.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = fourCharCode("dev#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice = fourCharCode("dIn ");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice = fourCharCode("dOut");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyProcessObjectList = fourCharCode("prs#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyRunLoop = fourCharCode("rnlp");

// Devices.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = fourCharCode("uid ");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = fourCharCode("lnam");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType = fourCharCode("tran");
inline constexpr std::uint32_t kAudioDeviceTransportTypeBuiltIn = fourCharCode("bltn");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = fourCharCode("livn");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunningSomewhere = fourCharCode("gone");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = fourCharCode("stm#");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeScalar = fourCharCode("volm");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeDecibels = fourCharCode("vold");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyMute = fourCharCode("mute");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamFormat = fourCharCode("sfmt");

// Process objects.
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyPID = fourCharCode("ppid");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyBundleID = fourCharCode("pbid");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyDevices = fourCharCode("pdv#");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyIsRunningInput = fourCharCode("piri");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyIsRunningOutput = fourCharCode("piro");

// Statuses the layer returns.
inline constexpr OSStatus kAudioHardwareNoError = 0;
// A status is its four-character code read as a signed 32-bit value; every code here starts with a
// character below 0x80, so each of these statuses is positive and none collides with
// kAudioHardwareNoError.
inline constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(fourCharCode("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(fourCharCode("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(fourCharCode("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(fourCharCode("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(fourCharCode("!obj"));
inline constexpr OSStatus kAudioHardwareBadDeviceError = OSStatus(fourCharCode("!dev"));

// Stream formats.
inline constexpr std::uint32_t kAudioFormatLinearPCM = fourCharCode("lpcm");
// Bits of mFormatFlags, tested and combined with bitwise operators; a description can carry both
// at once.
inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;

struct AudioStreamBasicDescription {
  double mSampleRate = 0;
  std::uint32_t mFormatID = 0;
  std::uint32_t mFormatFlags = 0;
  std::uint32_t mBytesPerPacket = 0;
  std::uint32_t mFramesPerPacket = 0;
  std::uint32_t mBytesPerFrame = 0;
  std::uint32_t mChannelsPerFrame = 0;
  std::uint32_t mBitsPerChannel = 0;
  std::uint32_t mReserved = 0;
};
// 40 bytes is one double (8) plus eight 32-bit fields (32) with no padding; a change here breaks
// reading the stream-format property straight into this struct.
static_assert(sizeof(AudioStreamBasicDescription) == 40);

// IO procedure arguments.
inline constexpr std::uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;
inline constexpr std::uint32_t kAudioTimeStampHostTimeValid = 1u << 1;

// mFlags says which fields hold meaning, through the kAudioTimeStamp bits above; host times are
// counted in host ticks, converted to nanoseconds with HostTimebase.
struct AudioTimeStamp {
  double mSampleTime = 0;
  std::uint64_t mHostTime = 0;
  double mRateScalar = 0;
  std::uint64_t mWordClockTime = 0;
  std::uint32_t mFlags = 0;
};

struct AudioBuffer {
  std::uint32_t mNumberChannels = 0;
  std::uint32_t mDataByteSize = 0;
  void* mData = nullptr;
};

// Variable length: mNumberBuffers entries follow in mBuffers.
struct AudioBufferList {
  std::uint32_t mNumberBuffers = 0;
  // Declared with one entry; a list of n buffers occupies sizeof(AudioBufferList) plus (n − 1) ×
  // sizeof(AudioBuffer) bytes, so on a 64-bit build one buffer takes 24 bytes and two take 40, and
  // entries past mBuffers[0] live in that extra storage.
  AudioBuffer mBuffers[1];
};

// An IO procedure id is an opaque pointer to the backend's registration record; callers only hold
// it and pass it back to deviceStart, deviceStop and destroyIOProcID.
struct IOProcRegistration;
using AudioDeviceIOProcID = IOProcRegistration*;

// Called on the device's real-time IO thread once per IO cycle.
using AudioDeviceIOProc = OSStatus (*)(AudioObjectID device, const AudioTimeStamp* now,
                                       const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                                       AudioBufferList* outputData, const AudioTimeStamp* outputTime,
                                       void* clientData);

}  // namespace orvo::platform
