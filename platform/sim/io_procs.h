#pragma once

#include "platform/audio_types.h"
#include "platform/sim/world_store.h"

// Device IO procedures of the simulated machine. Each started procedure gets an IO thread that
// delivers the device's "input" every "bufferFrames" frames of its sample rate (divided by "speed"),
// on a schedule of absolute times. Between callbacks, about every 50 ms, the same thread looks whether
// the device is still in the world and alive (no system call unless the world changed); once it is
// not, the callbacks stop. The delivery itself allocates nothing and takes no lock but the one its stop
// signal waits on.
namespace orvo::platform::sim {

OSStatus createIOProc(WorldStore& store, AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                      AudioDeviceIOProcID* outProcID);
// Starting a device without "streamFormat" (or with a sample rate of 0) fails with 'nope'.
OSStatus startIOProc(WorldStore& store, AudioObjectID device, AudioDeviceIOProcID procID);
// Returns once the last callback has returned (unless called from the callback itself).
OSStatus stopIOProc(WorldStore& store, AudioObjectID device, AudioDeviceIOProcID procID);
OSStatus destroyIOProc(WorldStore& store, AudioObjectID device, AudioDeviceIOProcID procID);

}  // namespace orvo::platform::sim
