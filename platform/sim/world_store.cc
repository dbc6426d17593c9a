#include "platform/sim/world_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/sim/default_world.h"
#include "platform/sim/world_contract.h"

namespace orvo::platform::sim {
namespace {

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool makeDirectories(const std::string& directory);
std::string parentDirectory(const std::string& path);

// Whether fd is open on the file that path names now.
bool stillAt(int fd, const std::string& path) {
  struct stat opened{}, named{};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

void lockExclusively(int fd, const std::string& path) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) throw std::runtime_error(systemError("cannot lock " + path));
  }
}

// Holds the world's exclusive locks for its lifetime: a flock on the world's directory, then the
// flock on "<world>.lock" that every tool writing the world takes. flock locks belong to the open
// file description, so two threads of one process that each open the files also exclude each
// other. A lock taken on a file that was removed or replaced meanwhile excludes nobody who opens the
// path now, so each is checked against its path once held, and taken again when it no longer is the
// file there. The directory's lock keeps two of the machine's writers apart even when the lock file
// is removed while one of them holds it: without it, a writer that creates the lock file anew would
// change the world alongside the one still holding the old file.
class WorldLock {
 public:
  explicit WorldLock(const std::string& worldPath) {
    const std::string lockPath = worldPath + ".lock";
    std::string directory = parentDirectory(worldPath);
    if (directory.empty()) directory = ".";
    while (true) {
      if (!makeDirectories(directory)) throw std::runtime_error(systemError("cannot create " + directory));
      // A directory that cannot be opened or locked (permissions, a file system without flock on
      // directories) leaves the lock file's lock alone in charge.
      directory_.reset(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (directory_.get() >= 0 && ::flock(directory_.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        directory_.reset();
      }
      file_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
      if (file_.get() < 0) {
        if (errno == ENOENT) continue;  // the directory went meanwhile
        throw std::runtime_error(systemError("cannot open " + lockPath));
      }
      lockExclusively(file_.get(), lockPath);
      if ((directory_.get() < 0 || stillAt(directory_.get(), directory)) && stillAt(file_.get(), lockPath)) return;
      file_.reset();
      directory_.reset();
    }
  }

  int fd() const { return file_.get(); }

 private:
  Descriptor directory_;  // closing them releases the locks
  Descriptor file_;
};

bool makeDirectories(const std::string& directory) {
  if (directory.empty()) return true;
  struct stat st{};
  if (::stat(directory.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const auto slash = directory.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeDirectories(directory.substr(0, slash))) return false;
  return ::mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string parentDirectory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

std::string defaultWorldPath() {
  std::string state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    state = std::string(home) + "/.local/state";
  } else {
    state = "/tmp";
  }
  return state + "/orvo-sim/world.json";
}

std::string worldPath() {
  const char* named = std::getenv("ORVO_SIM_WORLD");
  return named && *named ? std::string(named) : defaultWorldPath();
}

bool WorldStore::FileKey::operator==(const FileKey& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

WorldStore::WorldStore(std::string path) : path_(std::move(path)) {}

WorldStore& WorldStore::shared(const std::string& path) {
  // Never destroyed: watcher and IO threads may still use a store while the process exits.
  static auto* mutex = new std::mutex;
  static auto* stores = new std::map<std::string, std::unique_ptr<WorldStore>>;
  std::lock_guard lock(*mutex);
  auto& store = (*stores)[path];
  if (!store) store = std::make_unique<WorldStore>(path);
  return *store;
}

WorldStore& WorldStore::current() { return shared(worldPath()); }

WorldError WorldStore::error(const std::string& problem) const {
  return WorldError("simulated machine: cannot use the world file " + path_ + ": " + problem);
}

nlohmann::json WorldStore::load(FileKey* key, bool* missing) const {
  *missing = false;
  Descriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      *missing = true;
      return nullptr;
    }
    throw error(systemError("cannot open it"));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) throw error(systemError("cannot read it"));
  key->device = st.st_dev;
  key->inode = st.st_ino;
  key->size = st.st_size;
  key->modified = st.st_mtim;
  std::string text;
  text.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (true) {
    if (done == text.size()) text.resize(text.size() + 4096);
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw error(systemError("cannot read it"));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  nlohmann::json world;
  try {
    world = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw error(std::string("not valid JSON (") + e.what() + ")");
  }
  if (auto problem = contractProblem(world)) throw error(*problem);
  return world;
}

std::string WorldStore::serialized(const nlohmann::json& world) const {
  try {
    return world.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    throw error(std::string("cannot write the new world (") + e.what() + ")");
  }
}

void WorldStore::write(const nlohmann::json& world, const FileKey* previous, int lockFd) {
  publish(serialized(world), previous, lockFd);
}

void WorldStore::publish(const std::string& text, const FileKey* previous, int lockFd) {
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      path_ + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  {
    const auto create = [&] { return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); };
    Descriptor fd(create());
    if (fd.get() < 0 && errno == EEXIST) {
      // Left by a writer of the same process id that ended before its rename. The lock is held, so
      // no writer is using it now.
      ::unlink(temporary.c_str());
      fd.reset(create());
    }
    if (fd.get() < 0) throw error(systemError("cannot create " + temporary));
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const std::string problem = systemError("cannot write " + temporary);
        ::unlink(temporary.c_str());
        throw error(problem);
      }
      done += static_cast<size_t>(n);
    }
    // File times are coarse; make each version's time strictly later than the one it replaces so
    // that readers' caches always see the change.
    timespec stamp{};
    clock_gettime(CLOCK_REALTIME, &stamp);
    if (previous && !later(stamp, previous->modified)) {
      stamp = previous->modified;
      if (++stamp.tv_nsec == 1'000'000'000) {
        stamp.tv_nsec = 0;
        ++stamp.tv_sec;
      }
    }
    const timespec times[2] = {stamp, stamp};
    ::futimens(fd.get(), times);
  }
  // Mapped afresh for each change: the lock held is the one whose counter readers watch, even when
  // the lock file was created again since this store last looked.
  const auto generation = WorldGeneration::attach(lockFd);
  if (generation) generation->beginChange();
  const bool renamed = ::rename(temporary.c_str(), path_.c_str()) == 0;
  const std::string problem = renamed ? "" : systemError("cannot replace it");
  if (generation) generation->endChange();
  if (!renamed) {
    ::unlink(temporary.c_str());
    throw error(problem);
  }
}

void WorldStore::ensureExists() {
  struct stat st{};
  if (::stat(path_.c_str(), &st) == 0) return;
  if (errno != ENOENT) throw error(systemError("cannot look at it"));
  if (!makeDirectories(parentDirectory(path_))) throw error(systemError("cannot create its directory"));
  try {
    WorldLock lock(path_);
    if (::stat(path_.c_str(), &st) == 0 || errno != ENOENT) return;  // another process created it meanwhile
    write(defaultWorld(), nullptr, lock.fd());
  } catch (const std::runtime_error& e) {
    if (dynamic_cast<const WorldError*>(&e)) throw;
    throw error(e.what());
  }
}

std::uint64_t WorldStore::generationNow() {
  const std::string lockPath = path_ + ".lock";
  struct stat st{};
  if (!generation_ || generation_->lost() || ::stat(lockPath.c_str(), &st) != 0 || !generation_->isFile(st)) {
    generation_.reset();
    // Not created here: a reader must not put files back into a folder being removed. Until a
    // writer creates it, there is no counter and every read looks at the file.
    Descriptor fd(::open(lockPath.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() >= 0) generation_ = WorldGeneration::attach(fd.get());
  }
  return generation_ ? generation_->value() : 1;
}

World WorldStore::read() { return read(true); }

World WorldStore::reread() { return read(false); }

World WorldStore::read(bool trustCounter) {
  {
    std::lock_guard lock(cacheMutex_);
    if (World world = look(trustCounter)) return world;
  }
  // Created without holding the cache: a writer holding the world's lock may be waiting for it, and
  // the world's lock is always taken first.
  ensureExists();
  std::lock_guard lock(cacheMutex_);
  if (World world = look(false)) return world;
  throw error("it disappeared while being read");
}

World WorldStore::look(bool trustCounter) {
  const auto now = std::chrono::steady_clock::now();
  const bool cachedAny = cached_ || !cachedProblem_.empty();
  if (trustCounter && generation_ && cachedAny && now - lastLook_ < kUnannouncedChangeWindow) {
    const std::uint64_t generation = generation_->value();
    if (generation == cachedGeneration_ && WorldGeneration::settled(generation)) {
      if (!cachedProblem_.empty()) throw WorldError(cachedProblem_);
      return cached_;
    }
  }
  // Taken before the look at the file: a change that lands after it moves the counter again.
  const std::uint64_t generation = generationNow();
  struct stat st{};
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return nullptr;
    throw error(systemError("cannot look at it"));
  }
  const FileKey current{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  if (current == cachedKey_ && cachedAny) {
    cachedGeneration_ = generation;
    lastLook_ = now;
    if (!cachedProblem_.empty()) throw WorldError(cachedProblem_);
    return cached_;
  }
  FileKey key;
  bool missing = false;
  try {
    auto world = load(&key, &missing);
    if (missing) return nullptr;
    cached_ = std::make_shared<const nlohmann::json>(std::move(world));
    cachedKey_ = key;
    cachedProblem_.clear();
    cachedGeneration_ = generation;
    lastLook_ = now;
    return cached_;
  } catch (const WorldError& e) {
    if (key.size >= 0) {
      cachedKey_ = key;
      cachedProblem_ = e.what();
      cached_.reset();
      cachedGeneration_ = generation;
      lastLook_ = now;
    }
    throw;
  }
}

World WorldStore::modify(const std::function<void(nlohmann::json&)>& change) {
  ensureExists();
  std::unique_ptr<WorldLock> lock;
  try {
    lock = std::make_unique<WorldLock>(path_);
  } catch (const std::runtime_error& e) {
    throw error(e.what());
  }
  FileKey key;
  bool missing = false;
  nlohmann::json world = load(&key, &missing);
  if (missing) world = defaultWorld();
  nlohmann::json changed = world;
  change(changed);
  if (changed == world && !missing) {
    std::lock_guard cacheLock(cacheMutex_);  // after the world's lock, as everywhere
    if (key == cachedKey_ && cached_) return cached_;
    return std::make_shared<const nlohmann::json>(std::move(world));
  }
  if (auto problem = contractProblem(changed)) throw error("the change would break the world: " + *problem);
  write(changed, missing ? nullptr : &key, lock->fd());
  return std::make_shared<const nlohmann::json>(std::move(changed));
}

void WorldStore::replace(const nlohmann::json& world) {
  if (auto problem = contractProblem(world)) throw error("the new world would break the world format: " + *problem);
  replaceText(serialized(world));
}

void WorldStore::replaceText(const std::string& text) {
  if (!makeDirectories(parentDirectory(path_))) throw error(systemError("cannot create its directory"));
  std::unique_ptr<WorldLock> lock;
  try {
    lock = std::make_unique<WorldLock>(path_);
  } catch (const std::runtime_error& e) {
    throw error(e.what());
  }
  // The old content does not matter (it may be broken); only its time, which the new one must pass.
  struct stat st{};
  if (::stat(path_.c_str(), &st) == 0) {
    const FileKey previous{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    publish(text, &previous, lock->fd());
  } else {
    publish(text, nullptr, lock->fd());
  }
}

void reportWorldProblem(const WorldError& error) {
  static auto* mutex = new std::mutex;
  static auto* reported = new std::set<std::string>;
  std::lock_guard lock(*mutex);
  if (reported->insert(error.what()).second) std::fprintf(stderr, "%s\n", error.what());
}

World readOrReport(WorldStore& store) {
  try {
    return store.read();
  } catch (const WorldError& e) {
    reportWorldProblem(e);
    return nullptr;
  }
}

}  // namespace orvo::platform::sim
