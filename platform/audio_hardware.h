#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_types.h"
#include "platform/serial_queue.h"

namespace orvo::platform {

// A string-reference property value after conversion: std::nullopt is the null reference.
using StringReference = std::optional<std::string>;

// A registered property listener. Holding it keeps the registration's callback alive; it is handed
// back to removePropertyListenerBlock to unregister exactly that listener.
class PropertyListenerBlock {
 public:
  virtual ~PropertyListenerBlock() = default;
};
using ListenerBlock = std::shared_ptr<PropertyListenerBlock>;

// The audio hardware layer: audio objects with properties, property listeners and device IO
// procedures. Every operation returns the layer's status: 0 on success, otherwise the failure
// (for example 'who?' for a property the object does not have, '!obj' for an unknown object).
// Operations take no qualifier. Callers check nothing beforehand; the backend checks every id and
// address. A null out-parameter, a null buffer with a non-zero size, an empty callback and a null IO
// procedure or IO procedure id are refused with kAudioHardwareIllegalOperationError ('nope') before
// anything else is checked, on every backend: Core Audio would take a null IO procedure id as the
// whole device. All operations may be called from any thread.
class AudioHardware {
 public:
  virtual ~AudioHardware() = default;

  // Byte size of the value: 4 bytes per entry for id and stream lists.
  virtual OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                       std::uint32_t* outDataSize) = 0;

  // Reads a plain value (ids, 32-bit integers, 32-bit floats, stream descriptions) into data, which
  // has room for *ioDataSize bytes; on success *ioDataSize is the number of bytes written.
  virtual OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                   std::uint32_t* ioDataSize, void* data) = 0;

  // Reads a string-reference property (data size 8). The backend converts the reference and
  // releases it; *outValue is std::nullopt when the layer returned a null reference.
  virtual OSStatus getStringPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                         StringReference* outValue) = 0;

  // Writes a plain value of dataSize bytes. The layer may apply it some time after the call returns
  // (Core Audio changes many values asynchronously; listeners fire when it lands), so a read made
  // right after can still see the old value.
  virtual OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                   std::uint32_t dataSize, const void* data) = 0;

  // Writes a number-object property (data size 8) holding an unsigned 32-bit value. The backend
  // creates the number object and releases it after the call. Applied like setPropertyData.
  virtual OSStatus setNumberPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                         std::uint32_t value) = 0;

  virtual bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) = 0;

  virtual OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                      bool* outSettable) = 0;

  // Makes the layer deliver this process's notifications from a thread of its own: once, at start-up,
  // before the first query, in every program that talks to the layer. Without it they wait for the
  // main run loop, which these programs never run: no listener would ever fire, and the layer's own
  // view of the device list, the default devices and the devices' alive flags would go stale.
  virtual OSStatus useOwnNotificationThread() = 0;

  // Registers callback for changes of the property. The callback runs on queue, asynchronously,
  // after each change of the value, until the listener is removed; one already queued when it is
  // removed may still run. Changes are delivered only after useOwnNotificationThread has succeeded
  // in this process. On success *outBlock is the registration.
  virtual OSStatus addPropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                            SerialQueue& queue, std::function<void()> callback,
                                            ListenerBlock* outBlock) = 0;

  // Removes the registration made with the same object, address and queue.
  virtual OSStatus removePropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                               SerialQueue& queue, const ListenerBlock& block) = 0;

  // IO procedures. Once the device is started, proc runs on the device's real-time IO thread with the
  // input buffers and input time stamp of each cycle, until deviceStop returns.
  virtual OSStatus createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                  AudioDeviceIOProcID* outProcID) = 0;
  virtual OSStatus deviceStart(AudioObjectID device, AudioDeviceIOProcID procID) = 0;
  virtual OSStatus deviceStop(AudioObjectID device, AudioDeviceIOProcID procID) = 0;
  virtual OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID) = 0;
};

// The process's audio hardware: the one installed with setAudioHardware, else the backend's own,
// created on first use.
AudioHardware& audioHardware();

// Installs hardware in place of the backend's own (nullptr goes back to the backend). For tests that
// run logic against an in-test fake hardware.
void setAudioHardware(AudioHardware* hardware);

// The running backend's hardware (simulated machine or Core Audio).
AudioHardware& backendAudioHardware();

}  // namespace orvo::platform
