/*
 * Keeps one process-wide registry of property listeners. For each WorldStore, the first add starts
 * a detached thread that blocks on inotify events through WorldPathWatch; add then records the
 * property's current value as lastSeen. After each batch of events the thread rereads the world.
 * For every registration of that store whose value differs from lastSeen, it updates lastSeen and,
 * once deliverNotifications has been called, queues the callback on the registration's queue.
 * Removal matches on block identity plus object, address and queue.
 */
#include "platform/sim/property_listeners.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/sim/audio_object_model.h"
#include "platform/sim/faults.h"
#include "platform/sim/world_path_watch.h"

namespace orvo::platform::sim {
namespace {

// The callback is held through a shared pointer, so registrations and queued tasks keep their own
// reference to it.
class SimListenerBlock final : public PropertyListenerBlock {
 public:
  explicit SimListenerBlock(std::function<void()> callback)
      : callback(std::make_shared<const std::function<void()>>(std::move(callback))) {}
  std::shared_ptr<const std::function<void()>> callback;
};

// block is only compared by address in remove; lastSeen is the value against which each reread is
// compared.
struct Registration {
  WorldStore* store;
  AudioObjectID object;
  AudioObjectPropertyAddress address;
  SerialQueue* queue;
  const SimListenerBlock* block;
  std::shared_ptr<const std::function<void()>> callback;
  PropertyValue lastSeen;
};

class Listeners {
 public:
  static Listeners& instance() {
    static auto* listeners = new Listeners;  // never destroyed: watcher threads outlive main
    return *listeners;
  }

  OSStatus add(WorldStore& store, AudioObjectID object, const AudioObjectPropertyAddress& address, SerialQueue& queue,
               std::function<void()> callback, ListenerBlock* outBlock) {
    // The watch exists before the first value is taken, so no change can fall between the two.
    if (!startWatcher(store)) return kAudioHardwareUnspecifiedError;
    std::lock_guard lock(mutex_);
    // Holding mutex_ across this read and the push_back keeps a concurrent check from running in
    // between, so any check that sees the registration compares against a value read before it.
    const World world = readOrReport(store);
    if (!world) return kAudioHardwareUnspecifiedError;
    // A "listen" fault wins even over an object or property that does not exist.
    if (auto fault = findPropertyFault(*world, object, address, "listen")) return fault->status;
    PropertyValue value = readProperty(*world, object, address);
    if (value.status != kAudioHardwareNoError) return value.status;
    auto block = std::make_shared<SimListenerBlock>(std::move(callback));
    registrations_.push_back({&store, object, address, &queue, block.get(), block->callback, std::move(value)});
    if (outBlock) *outBlock = block;
    return kAudioHardwareNoError;
  }

  OSStatus remove(AudioObjectID object, const AudioObjectPropertyAddress& address, SerialQueue& queue,
                  const ListenerBlock& block) {
    std::lock_guard lock(mutex_);
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
      // A remove that names another object, address or queue than the add did fails, even for the
      // right block.
      if (it->block == block.get() && it->object == object && it->address == address && it->queue == &queue) {
        registrations_.erase(it);
        return kAudioHardwareNoError;
      }
    }
    return kAudioHardwareIllegalOperationError;
  }

  // Atomic, so the watcher reads it without mutex_. Changes seen before this call still update
  // lastSeen, so they are never delivered later either.
  void deliver() { delivering_ = true; }

  void forget(const SerialQueue& queue) {
    std::lock_guard lock(mutex_);
    registrations_.remove_if([&](const Registration& r) { return r.queue == &queue; });
  }

 private:
  bool startWatcher(WorldStore& store) {
    // Serializes first starts, so two concurrent adds for one store start a single thread. A store
    // whose setup failed is not recorded, so the next add tries again.
    std::lock_guard lock(watcherMutex_);
    if (watched_.count(&store)) return true;
    try {
      store.read();  // creates a missing world, and with it the directory to watch
    } catch (const WorldError& e) {
      reportWorldProblem(e);
      return false;
    }
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) return false;
    auto watcher = std::make_shared<WorldPathWatch>(fd, store.path());
    if (!watcher->follow()) {
      ::close(fd);
      return false;
    }
    watched_.insert(&store);
    // The lambda's copy of the shared pointer keeps the watcher alive for the thread; store is
    // captured by reference and used for the thread's whole life.
    std::thread([this, &store, watcher] { watch(store, *watcher); }).detach();
    return true;
  }

  void watch(WorldStore& store, WorldPathWatch& watcher) {
    alignas(inotify_event) char buffer[16384];
    while (true) {
      const ssize_t n = ::read(watcher.fd(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // End of file or an error ends the thread, but the store stays in watched_, so no later add
      // starts another one.
      if (n <= 0) return;
      bool changed = false;
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // Each record is the fixed header followed by len bytes of name, so the offset steps over
        // both.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // An overflow means events were dropped, so a change is assumed.
        if (event->mask & IN_Q_OVERFLOW) changed = true;
        if (watcher.take(*event)) changed = true;
      }
      // The folder at the path may be another one now, whose world may have been written before
      // the watch existed.
      if (watcher.follow()) changed = true;
      // One check per read, however many events the batch held.
      if (changed) check(store);
    }
  }

  void check(WorldStore& store) {
    std::lock_guard lock(mutex_);
    World world;
    try {
      // Never creates a missing world: the folder may be on its way out, or still being filled.
      world = store.reread();
    } catch (const WorldError& e) {
      reportWorldProblem(e);
      return;
    }
    // With no world, every lastSeen stays as it was and is compared again on the next version.
    if (!world) return;
    for (auto& registration : registrations_) {
      if (registration.store != &store) continue;
      PropertyValue value = readProperty(*world, registration.object, registration.address);
      // A rewrite of the file that leaves this property's value unchanged fires nothing.
      if (value.sameValue(registration.lastSeen)) continue;
      registration.lastSeen = std::move(value);
      if (!delivering_) continue;  // the process never asked for a notification thread: the change is lost
      // The task holds its own copy of the callback pointer, so removing the registration does not
      // affect a task already queued.
      registration.queue->async([callback = registration.callback] {
        try {
          (*callback)();
        } catch (...) {
          // Nothing may escape a platform callback.
        }
      });
    }
  }

  std::atomic<bool> delivering_ = false;
  std::mutex mutex_;  // registrations_; held while callbacks are submitted
  std::list<Registration> registrations_;
  std::mutex watcherMutex_;
  // Stores that already have a watcher thread; entries are never removed.
  std::set<WorldStore*> watched_;
};

}  // namespace

OSStatus addPropertyListener(WorldStore& store, AudioObjectID object, const AudioObjectPropertyAddress& address,
                             SerialQueue& queue, std::function<void()> callback, ListenerBlock* outBlock) {
  return Listeners::instance().add(store, object, address, queue, std::move(callback), outBlock);
}

OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address, SerialQueue& queue,
                                const ListenerBlock& block) {
  return Listeners::instance().remove(object, address, queue, block);
}

void deliverNotifications() { Listeners::instance().deliver(); }

// Takes mutex_, so it waits for a check that is submitting tasks to this queue before dropping its
// registrations.
void forgetListenersOn(const SerialQueue& queue) { Listeners::instance().forget(queue); }

}  // namespace orvo::platform::sim
