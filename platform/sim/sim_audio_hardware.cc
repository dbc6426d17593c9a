#include <cstring>
#include <functional>

#include "platform/audio_hardware.h"
#include "platform/sim/audio_object_model.h"
#include "platform/sim/faults.h"
#include "platform/sim/io_procs.h"
#include "platform/sim/late_writes.h"
#include "platform/sim/property_listeners.h"
#include "platform/sim/stale_reads.h"
#include "platform/sim/world_store.h"

namespace orvo::platform {
namespace {

using sim::Fault;
using sim::PropertyValue;
using sim::ValueKind;
using sim::World;
using sim::WorldError;
using sim::WorldStore;

// The audio hardware of the simulated machine: every call reads the world named by ORVO_SIM_WORLD
// (or the default path) and every write changes it under the world's lock. A world that cannot be
// used answers kAudioHardwareUnspecifiedError after one diagnostic on standard error.
class SimAudioHardware final : public AudioHardware {
 public:
  OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                               std::uint32_t* outDataSize) override {
    if (!outDataSize) return kAudioHardwareIllegalOperationError;
    return withProperty(object, address, "size", [&](const PropertyValue& value) {
      *outDataSize = value.kind == ValueKind::String || value.kind == ValueKind::Number
                         ? 8u
                         : std::uint32_t(value.bytes.size());
      return kAudioHardwareNoError;
    });
  }

  OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, std::uint32_t* ioDataSize,
                           void* data) override {
    if (!ioDataSize || (!data && *ioDataSize > 0)) return kAudioHardwareIllegalOperationError;
    return withProperty(object, address, "read", [&](const PropertyValue& value) {
      if (value.kind == ValueKind::String) return kAudioHardwareBadPropertySizeError;
      std::size_t size = value.bytes.size();
      if (value.kind == ValueKind::List) {
        size = std::min<std::size_t>(size, *ioDataSize / 4 * 4);
      } else if (*ioDataSize < size) {
        return kAudioHardwareBadPropertySizeError;
      }
      if (size > 0) std::memcpy(data, value.bytes.data(), size);
      *ioDataSize = std::uint32_t(size);
      return kAudioHardwareNoError;
    });
  }

  OSStatus getStringPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 StringReference* outValue) override {
    if (!outValue) return kAudioHardwareIllegalOperationError;
    return withProperty(object, address, "read", [&](const PropertyValue& value) {
      if (value.kind != ValueKind::String) return kAudioHardwareBadPropertySizeError;
      *outValue = value.text;
      return kAudioHardwareNoError;
    });
  }

  OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, std::uint32_t dataSize,
                           const void* data) override {
    if (!data && dataSize > 0) return kAudioHardwareIllegalOperationError;
    // Taken only from a write the world accepted, whose size is then known to be the value's.
    const auto written = [&] { return sim::WrittenValue{.bytes{static_cast<const char*>(data), dataSize}, .number{}}; };
    return write(object, address, written, [&](nlohmann::json& world) {
      return sim::writePlainProperty(world, object, address, dataSize, data);
    });
  }

  OSStatus setNumberPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 std::uint32_t value) override {
    return write(object, address, [&] { return sim::WrittenValue{.bytes{}, .number = value}; },
                 [&](nlohmann::json& world) { return sim::writeNumberProperty(world, object, address, value); });
  }

  bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override {
    const World world = read();
    return world && sim::readProperty(*world, object, address).status == kAudioHardwareNoError;
  }

  OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                              bool* outSettable) override {
    if (!outSettable) return kAudioHardwareIllegalOperationError;
    return withProperty(object, address, "settable", [&](const PropertyValue& value) {
      *outSettable = value.settable;
      return kAudioHardwareNoError;
    });
  }

  // The write of a null run loop to the system object: a world may fault it like any write (an
  // ignored write answers 0 and gives the process no thread). A world that cannot be read leaves the
  // failure to the calls that need it.
  OSStatus useOwnNotificationThread() override {
    constexpr AudioObjectPropertyAddress runLoop{kAudioHardwarePropertyRunLoop, kAudioObjectPropertyScopeGlobal,
                                                 kAudioObjectPropertyElementMain};
    if (const World world = read()) {
      if (auto fault = sim::findPropertyFault(*world, kAudioObjectSystemObject, runLoop, "write")) {
        return fault->ignore ? kAudioHardwareNoError : fault->status;
      }
    }
    sim::hearChanges();
    sim::deliverNotifications();
    return kAudioHardwareNoError;
  }

  OSStatus addPropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address, SerialQueue& queue,
                                    std::function<void()> callback, ListenerBlock* outBlock) override {
    if (!outBlock || !callback) return kAudioHardwareIllegalOperationError;
    return sim::addPropertyListener(WorldStore::current(), object, address, queue, std::move(callback), outBlock);
  }

  OSStatus removePropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                       SerialQueue& queue, const ListenerBlock& block) override {
    return sim::removePropertyListener(object, address, queue, block);
  }

  OSStatus createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                          AudioDeviceIOProcID* outProcID) override {
    if (!proc || !outProcID) return kAudioHardwareIllegalOperationError;
    return sim::createIOProc(WorldStore::current(), device, proc, clientData, outProcID);
  }
  OSStatus deviceStart(AudioObjectID device, AudioDeviceIOProcID procID) override {
    if (!procID) return kAudioHardwareIllegalOperationError;
    return sim::startIOProc(WorldStore::current(), device, procID);
  }
  OSStatus deviceStop(AudioObjectID device, AudioDeviceIOProcID procID) override {
    if (!procID) return kAudioHardwareIllegalOperationError;
    return sim::stopIOProc(WorldStore::current(), device, procID);
  }
  OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID) override {
    if (!procID) return kAudioHardwareIllegalOperationError;
    return sim::destroyIOProc(WorldStore::current(), device, procID);
  }

 private:
  // The current world, with the late writes that have come due applied.
  static World read() {
    WorldStore& store = WorldStore::current();
    World world = sim::readOrReport(store);
    if (world && sim::hasDuePendingWrite(*world, sim::monotonicMs())) {
      try {
        world = store.modify([](nlohmann::json& w) { sim::applyDuePendingWrites(w, sim::monotonicMs()); });
      } catch (const WorldError& e) {
        sim::reportWorldProblem(e);
        return nullptr;
      }
    }
    if (world) sim::noteWorldSeen(store.path(), *world);
    return world;
  }

  // A read-side operation: the fault for it first, then the object and the property as this process
  // sees them (stale_reads.h).
  static OSStatus withProperty(AudioObjectID object, const AudioObjectPropertyAddress& address, const char* operation,
                               const std::function<OSStatus(const PropertyValue&)>& body) {
    const World world = read();
    if (!world) return kAudioHardwareUnspecifiedError;
    if (auto fault = sim::findPropertyFault(*world, object, address, operation)) return fault->status;
    const auto stale = sim::staleValue(WorldStore::current().path(), object, address);
    const PropertyValue value = stale ? *stale : sim::readProperty(*world, object, address);
    if (value.status != kAudioHardwareNoError) return value.status;
    return body(value);
  }

  // A write: read-modify-write of the world under its lock, faults taken from the locked world. Late
  // writes that have come due land first, so writes keep their order. A write to an address of
  // "lateWrites" is checked now and applied when its delay has passed.
  static OSStatus write(AudioObjectID object, const AudioObjectPropertyAddress& address,
                        const std::function<sim::WrittenValue()>& written,
                        const std::function<OSStatus(nlohmann::json&)>& apply) {
    OSStatus status = kAudioHardwareNoError;
    std::optional<std::int64_t> dueAtMs;
    WorldStore& store = WorldStore::current();
    try {
      store.modify([&](nlohmann::json& world) {
        sim::noteWorldSeen(store.path(), world);
        const std::int64_t now = sim::monotonicMs();
        sim::applyDuePendingWrites(world, now);
        if (auto fault = sim::findPropertyFault(world, object, address, "write")) {
          status = fault->ignore ? kAudioHardwareNoError : fault->status;
          return;
        }
        nlohmann::json changed = world;
        status = apply(changed);
        if (status != kAudioHardwareNoError) return;
        if (auto delay = sim::lateWriteDelayMs(world, object, address)) {
          dueAtMs = now + *delay;
          sim::addPendingWrite(world, object, address, written(), *dueAtMs);
        } else {
          world = std::move(changed);
        }
      });
    } catch (const WorldError& e) {
      sim::reportWorldProblem(e);
      return kAudioHardwareUnspecifiedError;
    }
    if (dueAtMs) sim::applyWhenDue(store.path(), *dueAtMs);
    return status;
  }
};

}  // namespace

AudioHardware& backendAudioHardware() {
  static auto* hardware = new SimAudioHardware;  // never destroyed: IO threads may outlive main
  return *hardware;
}

}  // namespace orvo::platform
