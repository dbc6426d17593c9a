/*
 * Implements the audio hardware interface on Core Audio: each method refuses null out-parameters,
 * null buffers with a size, empty callbacks and null IO procedures or ids itself, converts our
 * property address to Core Audio's and returns Core Audio's status unchanged. Static assertions
 * tie our constants and struct layouts to Core Audio's, which lets stream formats be read straight
 * into our struct and buffer lists reach the IO procedure by reinterpret_cast. Listener callbacks
 * are wrapped in a heap-copied block owned by the returned registration; IO procedures are wrapped
 * in an IOProcRegistration whose address is our procedure id and whose trampoline converts time
 * stamps before calling the caller's procedure. One instance lives in backendAudioHardware.
 */
#include <Availability.h>
#include <Block.h>
#include <CoreAudio/CoreAudio.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/audio_hardware.h"
#include "platform/macos/core_foundation.h"
#include "platform/macos/dispatch_serial_queue.h"

// Our audio types carry Core Audio's names inside orvo::platform; Core Audio's own are the global ones (::).
namespace orvo::platform {

// What our IO procedure id stands for: the procedure and client data the caller gave, and the id
// Core Audio handed out for the trampoline that calls them.
struct IOProcRegistration {
  // Set by createIOProcID before Core Audio is given the registration and not changed afterwards;
  // ioTrampoline reads proc and clientData on the IO thread each cycle, while nativeID is what
  // start, stop and destroy hand to Core Audio.
  AudioDeviceIOProc proc = nullptr;
  void* clientData = nullptr;
  ::AudioDeviceIOProcID nativeID = nullptr;
};

namespace {

// Taking both sides as uint32_t lets one helper compare our constants with Core Audio's whatever
// Core Audio's declared type is; a status converts without change because all of them are
// positive.
constexpr bool same(std::uint32_t ours, std::uint32_t coreAudio) { return ours == coreAudio; }

// Our constants are Core Audio's own values.
static_assert(same(kAudioObjectUnknown, ::kAudioObjectUnknown));
static_assert(same(kAudioObjectSystemObject, ::kAudioObjectSystemObject));
static_assert(same(kAudioObjectPropertyElementMain, ::kAudioObjectPropertyElementMain));
static_assert(same(kAudioObjectPropertyScopeGlobal, ::kAudioObjectPropertyScopeGlobal));
static_assert(same(kAudioObjectPropertyScopeInput, ::kAudioObjectPropertyScopeInput));
static_assert(same(kAudioObjectPropertyScopeOutput, ::kAudioObjectPropertyScopeOutput));
static_assert(same(kAudioHardwarePropertyDevices, ::kAudioHardwarePropertyDevices));
static_assert(same(kAudioHardwarePropertyDefaultInputDevice, ::kAudioHardwarePropertyDefaultInputDevice));
static_assert(same(kAudioHardwarePropertyDefaultOutputDevice, ::kAudioHardwarePropertyDefaultOutputDevice));
static_assert(same(kAudioHardwarePropertyRunLoop, ::kAudioHardwarePropertyRunLoop));
static_assert(same(kAudioDevicePropertyDeviceUID, ::kAudioDevicePropertyDeviceUID));
static_assert(same(kAudioObjectPropertyName, ::kAudioObjectPropertyName));
static_assert(same(kAudioDevicePropertyTransportType, ::kAudioDevicePropertyTransportType));
static_assert(same(kAudioDeviceTransportTypeBuiltIn, ::kAudioDeviceTransportTypeBuiltIn));
static_assert(same(kAudioDevicePropertyDeviceIsAlive, ::kAudioDevicePropertyDeviceIsAlive));
static_assert(same(kAudioDevicePropertyDeviceIsRunningSomewhere, ::kAudioDevicePropertyDeviceIsRunningSomewhere));
static_assert(same(kAudioDevicePropertyStreams, ::kAudioDevicePropertyStreams));
static_assert(same(kAudioDevicePropertyVolumeScalar, ::kAudioDevicePropertyVolumeScalar));
static_assert(same(kAudioDevicePropertyVolumeDecibels, ::kAudioDevicePropertyVolumeDecibels));
static_assert(same(kAudioDevicePropertyMute, ::kAudioDevicePropertyMute));
static_assert(same(kAudioDevicePropertyStreamFormat, ::kAudioDevicePropertyStreamFormat));
#if defined(__MAC_14_2) && __MAC_OS_X_VERSION_MAX_ALLOWED >= __MAC_14_2
// The process objects came with the macOS 14.2 SDK.
static_assert(same(kAudioHardwarePropertyProcessObjectList, ::kAudioHardwarePropertyProcessObjectList));
static_assert(same(kAudioProcessPropertyPID, ::kAudioProcessPropertyPID));
static_assert(same(kAudioProcessPropertyBundleID, ::kAudioProcessPropertyBundleID));
static_assert(same(kAudioProcessPropertyDevices, ::kAudioProcessPropertyDevices));
static_assert(same(kAudioProcessPropertyIsRunningInput, ::kAudioProcessPropertyIsRunningInput));
static_assert(same(kAudioProcessPropertyIsRunningOutput, ::kAudioProcessPropertyIsRunningOutput));
#endif
static_assert(same(kAudioHardwareUnspecifiedError, ::kAudioHardwareUnspecifiedError));
static_assert(same(kAudioHardwareUnknownPropertyError, ::kAudioHardwareUnknownPropertyError));
static_assert(same(kAudioHardwareBadPropertySizeError, ::kAudioHardwareBadPropertySizeError));
static_assert(same(kAudioHardwareIllegalOperationError, ::kAudioHardwareIllegalOperationError));
static_assert(same(kAudioHardwareBadObjectError, ::kAudioHardwareBadObjectError));
static_assert(same(kAudioHardwareBadDeviceError, ::kAudioHardwareBadDeviceError));
static_assert(same(kAudioFormatLinearPCM, ::kAudioFormatLinearPCM));
static_assert(same(kAudioFormatFlagIsFloat, ::kAudioFormatFlagIsFloat));
static_assert(same(kAudioFormatFlagIsBigEndian, ::kAudioFormatFlagIsBigEndian));
static_assert(same(kAudioTimeStampSampleTimeValid, ::kAudioTimeStampSampleTimeValid));
static_assert(same(kAudioTimeStampHostTimeValid, ::kAudioTimeStampHostTimeValid));

// Stream formats are read straight into our description, and the IO procedure sees Core Audio's
// buffer lists in place, so these layouts must be the same.
using CoreAudioFormat = ::AudioStreamBasicDescription;
// Size and offset checks together let getPropertyData copy Core Audio's bytes into our
// description, and let the trampoline pass Core Audio's buffer lists on unconverted.
static_assert(sizeof(AudioStreamBasicDescription) == sizeof(CoreAudioFormat));
static_assert(offsetof(AudioStreamBasicDescription, mSampleRate) == offsetof(CoreAudioFormat, mSampleRate));
static_assert(offsetof(AudioStreamBasicDescription, mFormatID) == offsetof(CoreAudioFormat, mFormatID));
static_assert(offsetof(AudioStreamBasicDescription, mFormatFlags) == offsetof(CoreAudioFormat, mFormatFlags));
static_assert(offsetof(AudioStreamBasicDescription, mChannelsPerFrame) == offsetof(CoreAudioFormat, mChannelsPerFrame));
static_assert(offsetof(AudioStreamBasicDescription, mBitsPerChannel) == offsetof(CoreAudioFormat, mBitsPerChannel));
static_assert(sizeof(AudioBuffer) == sizeof(::AudioBuffer));
static_assert(offsetof(AudioBuffer, mNumberChannels) == offsetof(::AudioBuffer, mNumberChannels));
static_assert(offsetof(AudioBuffer, mDataByteSize) == offsetof(::AudioBuffer, mDataByteSize));
static_assert(offsetof(AudioBuffer, mData) == offsetof(::AudioBuffer, mData));
static_assert(sizeof(AudioBufferList) == sizeof(::AudioBufferList));
static_assert(offsetof(AudioBufferList, mNumberBuffers) == offsetof(::AudioBufferList, mNumberBuffers));
static_assert(offsetof(AudioBufferList, mBuffers) == offsetof(::AudioBufferList, mBuffers));
static_assert(sizeof(::AudioObjectID) == sizeof(AudioObjectID));
// 8 is the data size getStringPropertyData and setNumberPropertyData pass for a single reference.
static_assert(sizeof(CFStringRef) == 8 && sizeof(CFNumberRef) == 8);

::AudioObjectPropertyAddress native(const AudioObjectPropertyAddress& address) {
  // Our address is a distinct type, so it is rebuilt field by field in Core Audio's order:
  // selector, scope, element.
  return {address.mSelector, address.mScope, address.mElement};
}

// Core Audio's time stamp holds an SMPTE time that ours leaves out, so it is copied field by field
// (on the stack: the IO thread must not allocate).
const AudioTimeStamp* ourTimeStamp(const ::AudioTimeStamp* from, AudioTimeStamp& to) {
  // A null stamp from Core Audio reaches the procedure as null, not as a zeroed stamp.
  if (from == nullptr) return nullptr;
  to.mSampleTime = from->mSampleTime;
  to.mHostTime = from->mHostTime;
  to.mRateScalar = from->mRateScalar;
  to.mWordClockTime = from->mWordClockTime;
  to.mFlags = static_cast<std::uint32_t>(from->mFlags);
  return &to;
}

::OSStatus ioTrampoline(::AudioObjectID device, const ::AudioTimeStamp* now, const ::AudioBufferList* inputData,
                        const ::AudioTimeStamp* inputTime, ::AudioBufferList* outputData,
                        const ::AudioTimeStamp* outputTime, void* clientData) {
  // clientData here is the registration given to AudioDeviceCreateIOProcID; the caller's own
  // client data goes on as the last argument.
  const auto* registration = static_cast<const IOProcRegistration*>(clientData);
  // The three converted stamps live on this call's stack, so the pointers the procedure receives
  // are valid only until it returns.
  AudioTimeStamp nowStamp, inputStamp, outputStamp;
  return registration->proc(device, ourTimeStamp(now, nowStamp), reinterpret_cast<const AudioBufferList*>(inputData),
                            ourTimeStamp(inputTime, inputStamp), reinterpret_cast<AudioBufferList*>(outputData),
                            ourTimeStamp(outputTime, outputStamp), registration->clientData);
}

// A heap copy of the listener block, the one that is registered. Removal must hand Core Audio this
// very block object, so the registration keeps it alive until it goes.
class CoreAudioListenerBlock final : public PropertyListenerBlock {
 public:
  // Block_copy moves the stack literal to the heap and returns the pointer that is registered;
  // Block_release in the destructor drops it once the last ListenerBlock holding this registration
  // goes.
  explicit CoreAudioListenerBlock(::AudioObjectPropertyListenerBlock literal) : block_(Block_copy(literal)) {}
  ~CoreAudioListenerBlock() override { Block_release(block_); }

  // A copy would hold the same block pointer and release it a second time.
  CoreAudioListenerBlock(const CoreAudioListenerBlock&) = delete;
  CoreAudioListenerBlock& operator=(const CoreAudioListenerBlock&) = delete;

  ::AudioObjectPropertyListenerBlock block() const { return block_; }

 private:
  ::AudioObjectPropertyListenerBlock block_;
};

class CoreAudioHardware final : public AudioHardware {
 public:
  OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                               std::uint32_t* outDataSize) override {
    // Checked before Core Audio sees it, as for every out-parameter in this class.
    if (outDataSize == nullptr) return kAudioHardwareIllegalOperationError;
    const auto where = native(address);
    return ::AudioObjectGetPropertyDataSize(object, &where, 0, nullptr, outDataSize);
  }

  OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                           std::uint32_t* ioDataSize, void* data) override {
    // A null buffer with *ioDataSize 0 is passed on, so Core Audio decides what an empty read
    // means.
    if (ioDataSize == nullptr || (data == nullptr && *ioDataSize > 0)) return kAudioHardwareIllegalOperationError;
    const auto where = native(address);
    return ::AudioObjectGetPropertyData(object, &where, 0, nullptr, ioDataSize, data);
  }

  OSStatus getStringPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 StringReference* outValue) override {
    if (outValue == nullptr) return kAudioHardwareIllegalOperationError;
    const auto where = native(address);
    CFStringRef reference = nullptr;
    // Room for exactly one reference, the 8 bytes asserted above.
    UInt32 size = sizeof reference;
    const ::OSStatus status = ::AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, &reference);
    // The reference belongs to us; it is released whether or not its text is used.
    const CFOwned<CFStringRef> owned(reference);
    // A failing status and a null reference with status 0 both give std::nullopt, so *outValue
    // never keeps an earlier value.
    if (status == 0 && owned) {
      *outValue = utf8String(owned.get());
    } else {
      *outValue = std::nullopt;
    }
    return status;
  }

  OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, std::uint32_t dataSize,
                           const void* data) override {
    if (data == nullptr && dataSize > 0) return kAudioHardwareIllegalOperationError;
    const auto where = native(address);
    return ::AudioObjectSetPropertyData(object, &where, 0, nullptr, dataSize, data);
  }

  OSStatus setNumberPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 std::uint32_t value) override {
    // Core Foundation numbers are signed: a 64-bit one holds every unsigned 32-bit value exactly.
    const std::int64_t wide = value;
    // A signed 32-bit number could not hold every value: 4294967295 would read as −1, while as
    // SInt64 it stays 4294967295.
    const CFOwned<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &wide));
    // A number object that could not be made is reported as the unspecified error, with nothing
    // sent to Core Audio.
    if (!number) return kAudioHardwareUnspecifiedError;
    const CFNumberRef reference = number.get();
    const auto where = native(address);
    // Core Audio receives the address of the reference, 8 bytes; number releases the object when
    // it leaves scope, after the call has returned.
    return ::AudioObjectSetPropertyData(object, &where, 0, nullptr, sizeof reference, &reference);
  }

  bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override {
    const auto where = native(address);
    return ::AudioObjectHasProperty(object, &where) != 0;
  }

  OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                              bool* outSettable) override {
    if (outSettable == nullptr) return kAudioHardwareIllegalOperationError;
    const auto where = native(address);
    // Starts false so a failing call reports the property as not settable.
    Boolean settable = false;
    const ::OSStatus status = ::AudioObjectIsPropertySettable(object, &where, &settable);
    *outSettable = settable != 0;
    return status;
  }

  // A null run loop sends the layer back to a notification thread of its own; since macOS 10.6 it
  // uses the main run loop unless told so.
  OSStatus useOwnNotificationThread() override {
    // The run-loop property of the system object is global to this process, so one set covers
    // every later query and listener.
    const ::AudioObjectPropertyAddress where{::kAudioHardwarePropertyRunLoop, ::kAudioObjectPropertyScopeGlobal,
                                             ::kAudioObjectPropertyElementMain};
    // The value is the null reference itself, passed by address with the size of a pointer.
    const CFRunLoopRef none = nullptr;
    return ::AudioObjectSetPropertyData(::kAudioObjectSystemObject, &where, 0, nullptr, sizeof none, &none);
  }

  OSStatus addPropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                    SerialQueue& queue, std::function<void()> callback,
                                    ListenerBlock* outBlock) override {
    // A queue that yields no dispatch queue is refused like an empty callback, before any block is
    // made.
    const dispatch_queue_t dispatchQueue = nativeDispatchQueue(queue);
    if (dispatchQueue == nullptr || outBlock == nullptr || !callback) return kAudioHardwareIllegalOperationError;
    // The block copies the callback; the changed addresses Core Audio passes are not needed.
    ::AudioObjectPropertyListenerBlock literal = ^(UInt32, const ::AudioObjectPropertyAddress*) {
      // callback is the block's own copy of the std::function, so it stays callable for as long as
      // the block lives, independent of this call's argument.
      try {
        callback();
      } catch (...) {
        // Nothing may unwind into the dispatch queue; the listener's owner handles its own failures.
      }
    };
    // The heap copy is made before registering so the block Core Audio records is the one the
    // registration owns; if registration fails, the shared_ptr drops and the block is released
    // here.
    auto registration = std::make_shared<CoreAudioListenerBlock>(literal);
    const auto where = native(address);
    const ::OSStatus status =
        ::AudioObjectAddPropertyListenerBlock(object, &where, dispatchQueue, registration->block());
    // On failure *outBlock keeps whatever it held before.
    if (status == 0) *outBlock = std::move(registration);
    return status;
  }

  OSStatus removePropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                       SerialQueue& queue, const ListenerBlock& block) override {
    const dispatch_queue_t dispatchQueue = nativeDispatchQueue(queue);
    // A null handle or one made by another hardware implementation casts to null and is refused,
    // so Core Audio only ever sees a block this class registered.
    const auto* registration = dynamic_cast<const CoreAudioListenerBlock*>(block.get());
    if (dispatchQueue == nullptr || registration == nullptr) return kAudioHardwareIllegalOperationError;
    const auto where = native(address);
    // Core Audio matches the listener by object, address, queue and block pointer, so all four
    // must be those used to add it.
    return ::AudioObjectRemovePropertyListenerBlock(object, &where, dispatchQueue, registration->block());
  }

  OSStatus createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                          AudioDeviceIOProcID* outProcID) override {
    if (proc == nullptr || outProcID == nullptr) return kAudioHardwareIllegalOperationError;
    // The unique_ptr frees the record if Core Audio refuses the procedure, so a failed create
    // leaves nothing behind and *outProcID is null.
    auto registration = std::make_unique<IOProcRegistration>();
    registration->proc = proc;
    registration->clientData = clientData;
    // Core Audio calls ioTrampoline with the record's address as its client data and writes its
    // own id into nativeID.
    const ::OSStatus status =
        ::AudioDeviceCreateIOProcID(device, &ioTrampoline, registration.get(), &registration->nativeID);
    *outProcID = status == 0 ? registration.release() : nullptr;
    return status;
  }

  // A null procedure id would start (or stop) the whole device in Core Audio; ours means none.
  OSStatus deviceStart(AudioObjectID device, AudioDeviceIOProcID procID) override {
    if (procID == nullptr) return kAudioHardwareIllegalOperationError;
    // Core Audio is given the id it handed out; the caller's pointer is never passed to it.
    return ::AudioDeviceStart(device, procID->nativeID);
  }

  OSStatus deviceStop(AudioObjectID device, AudioDeviceIOProcID procID) override {
    if (procID == nullptr) return kAudioHardwareIllegalOperationError;
    return ::AudioDeviceStop(device, procID->nativeID);
  }

  OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID) override {
    if (procID == nullptr) return kAudioHardwareIllegalOperationError;
    const ::OSStatus status = ::AudioDeviceDestroyIOProcID(device, procID->nativeID);
    // While Core Audio still holds the trampoline, it may still be called with the registration.
    if (status == 0) delete procID;
    // After a failed destroy the record stays allocated and procID remains usable, so the call can
    // be repeated.
    return status;
  }
};

}  // namespace

// A function-local static: constructed on the first call, initialized once even when first calls
// race, and kept until the process exits.
AudioHardware& backendAudioHardware() {
  static CoreAudioHardware hardware;
  return hardware;
}

}  // namespace orvo::platform
