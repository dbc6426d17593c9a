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

namespace orvo::platform::sim {
namespace {

class SimListenerBlock final : public PropertyListenerBlock {
 public:
  explicit SimListenerBlock(std::function<void()> callback)
      : callback(std::make_shared<const std::function<void()>>(std::move(callback))) {}
  std::shared_ptr<const std::function<void()>> callback;
};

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
    const World world = readOrReport(store);
    if (!world) return kAudioHardwareUnspecifiedError;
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
      if (it->block == block.get() && it->object == object && it->address == address && it->queue == &queue) {
        registrations_.erase(it);
        return kAudioHardwareNoError;
      }
    }
    return kAudioHardwareIllegalOperationError;
  }

  void deliver() { delivering_ = true; }

  void forget(const SerialQueue& queue) {
    std::lock_guard lock(mutex_);
    registrations_.remove_if([&](const Registration& r) { return r.queue == &queue; });
  }

 private:
  bool startWatcher(WorldStore& store) {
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
    auto watcher = std::make_shared<DirectoryWatch>(fd, store.path());
    if (!watcher->follow()) {
      ::close(fd);
      return false;
    }
    watched_.insert(&store);
    std::thread([this, &store, watcher] { watch(store, *watcher); }).detach();
    return true;
  }

  // The inotify watch on the world's directory, kept on the directory that the path names: when that
  // one is removed or moved away, the watch moves to the one that takes its place. The folder above
  // it (or, while the directory is missing, the nearest one that exists) is watched too: a directory
  // that something still holds (a process's mapping of its lock file) reports no removal of itself,
  // but its parent always does, as it reports the directory that comes in its place.
  class DirectoryWatch {
   public:
    DirectoryWatch(int fd, const std::string& path) : fd_(fd), path_(path), directory_(parentOf(path)) {}
    int fd() const { return fd_; }
    // Takes in one event. True when it names the world file in the watched directory.
    bool take(const inotify_event& event) {
      if (event.mask & IN_Q_OVERFLOW) stale_ = true;  // events were lost: take nothing for granted
      if (event.wd == directoryWatch_) {
        // The watched directory went (its number may soon name another one): watch afresh.
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) stale_ = true;
        return event.len > 0 && name_ == event.name;
      }
      // Above it: the directory came or went under its name, whatever its inode number says.
      if (event.wd == outerWatch_ && event.len > 0 && directoryName_ == event.name) stale_ = true;
      return false;
    }

    // Watches the directory the path names now, and the nearest existing folder above it. True when
    // that is another directory than before (its world must be looked at, since it may have been
    // written before the watch existed).
    bool follow() {
      struct stat st{};
      const bool present = ::stat(directory_.c_str(), &st) == 0;
      if (!stale_ && present && directoryWatch_ >= 0 && st.st_dev == device_ && st.st_ino == inode_) return false;
      stale_ = false;
      if (directoryWatch_ >= 0) inotify_rm_watch(fd_, directoryWatch_);
      directoryWatch_ = present ? inotify_add_watch(fd_, directory_.c_str(), kDirectoryEvents) : -1;
      device_ = st.st_dev;
      inode_ = st.st_ino;
      std::string outer = directory_;
      int wd = -1;
      while (wd < 0 && outer != "/" && outer != ".") {
        outer = parentOf(outer);
        wd = inotify_add_watch(fd_, outer.c_str(), kOuterEvents);
      }
      if (outerWatch_ >= 0 && outerWatch_ != wd) inotify_rm_watch(fd_, outerWatch_);
      outerWatch_ = wd;
      return directoryWatch_ >= 0;
    }

   private:
    static constexpr std::uint32_t kDirectoryEvents =
        IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF;
    static constexpr std::uint32_t kOuterEvents =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

    static std::string parentOf(const std::string& path) {
      const auto slash = path.find_last_of('/');
      return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    }

    int fd_;
    std::string path_;
    std::string directory_;
    std::string name_ = path_.substr(path_.find_last_of('/') + 1);
    std::string directoryName_ = directory_.substr(directory_.find_last_of('/') + 1);
    bool stale_ = false;
    int directoryWatch_ = -1;
    int outerWatch_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
  };

  void watch(WorldStore& store, DirectoryWatch& watcher) {
    alignas(inotify_event) char buffer[16384];
    while (true) {
      const ssize_t n = ::read(watcher.fd(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bool changed = false;
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) changed = true;
        if (watcher.take(*event)) changed = true;
      }
      // Whatever the events, the directory at the path may be another one now. Its world is looked
      // at only when there is one: the watcher never creates a world in a folder being filled.
      if (watcher.follow()) {
        struct stat st{};
        if (::stat(store.path().c_str(), &st) == 0) changed = true;
      }
      if (changed) check(store);
    }
  }

  void check(WorldStore& store) {
    std::lock_guard lock(mutex_);
    World world;
    try {
      world = store.reread();  // the file changed, maybe by a writer that moved no change counter
    } catch (const WorldError& e) {
      reportWorldProblem(e);
      return;
    }
    for (auto& registration : registrations_) {
      if (registration.store != &store) continue;
      PropertyValue value = readProperty(*world, registration.object, registration.address);
      if (value.sameValue(registration.lastSeen)) continue;
      registration.lastSeen = std::move(value);
      if (!delivering_) continue;  // the process never asked for a notification thread: the change is lost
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

void forgetListenersOn(const SerialQueue& queue) { Listeners::instance().forget(queue); }

}  // namespace orvo::platform::sim
