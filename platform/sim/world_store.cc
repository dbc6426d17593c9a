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
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "platform/sim/default_world.h"
#include "platform/sim/file_descriptor.h"
#include "platform/sim/world_contract.h"

namespace orvo::platform::sim {
namespace {

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string parentDirectory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What a file that is not a world is, for the diagnostic; nullptr for a regular file.
const char* notAWorld(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Makes directory and the folders missing above it (mode 0700). Throws std::runtime_error naming the
// path's problem: a part that is not a folder, or a symbolic link to a missing one, where a mkdir
// fails with EEXIST and nothing can ever be made.
void makeDirectories(const std::string& directory) {
  if (directory.empty()) return;
  struct stat st{};
  if (::stat(directory.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw std::runtime_error(directory + " is not a folder");
  }
  if (errno != ENOENT) throw std::runtime_error(systemError("cannot look at " + directory));
  const auto slash = directory.find_last_of('/');
  if (slash != std::string::npos && slash > 0) makeDirectories(directory.substr(0, slash));
  if (::mkdir(directory.c_str(), 0700) == 0) return;
  if (errno != EEXIST) throw std::runtime_error(systemError("cannot create " + directory));
  if (::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;  // made meanwhile by another process
  if (::lstat(directory.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    throw std::runtime_error(directory + " is a symbolic link to a missing folder");
  }
  throw std::runtime_error(directory + " is not a folder");
}

// The problem of the shared default folder when worldPath lives in it.
std::optional<std::string> sharedFolderProblem(const std::string& worldPath) {
  if (parentDirectory(worldPath) != kSharedDefaultFolder) return std::nullopt;
  auto problem = foreignFolderProblem(kSharedDefaultFolder);
  if (problem) *problem += " (a folder every user names: set ORVO_SIM_WORLD, XDG_STATE_HOME or HOME)";
  return problem;
}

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
//
// The lock file is never followed through a symbolic link (whoever could plant one would have the
// machine write through it) and must be a regular file. Throws std::runtime_error naming the problem.
class WorldLock {
 public:
  explicit WorldLock(const std::string& worldPath) {
    const std::string lockPath = worldPath + ".lock";
    std::string directory = parentDirectory(worldPath);
    if (directory.empty()) directory = ".";
    while (true) {
      makeDirectories(directory);
      if (auto problem = sharedFolderProblem(worldPath)) throw std::runtime_error(*problem);
      // A directory that cannot be opened or locked (permissions, a file system without flock on
      // directories) leaves the lock file's lock alone in charge.
      directory_.reset(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (directory_.get() >= 0 && ::flock(directory_.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        directory_.reset();
      }
      file_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
      if (file_.get() < 0) {
        if (errno == ENOENT) continue;  // the directory went meanwhile: made again, or its problem named
        if (errno == ELOOP) throw std::runtime_error(lockPath + " is a symbolic link");
        throw std::runtime_error(systemError("cannot open " + lockPath));
      }
      struct stat st{};
      if (::fstat(file_.get(), &st) != 0) throw std::runtime_error(systemError("cannot look at " + lockPath));
      if (const char* kind = notAWorld(st.st_mode)) {
        throw std::runtime_error(lockPath + " is " + kind + ", not a regular file");
      }
      lockExclusively(file_.get(), lockPath);
      if ((directory_.get() < 0 || stillAt(directory_.get(), directory)) && stillAt(file_.get(), lockPath)) return;
      file_.reset();
      directory_.reset();
    }
  }

  int fd() const { return file_.get(); }

 private:
  FileDescriptor directory_;  // closing them releases the locks
  FileDescriptor file_;
};

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

std::optional<std::string> foreignFolderProblem(const std::string& folder) {
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return systemError("cannot look at " + folder);
  }
  if (!S_ISDIR(st.st_mode)) return folder + " is not a folder of its own";
  if (st.st_uid != ::geteuid()) return folder + " belongs to another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return folder + " may be written by other users";
  return std::nullopt;
}

std::string defaultWorldPath() {
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return std::string(xdg) + "/orvo-sim/world.json";
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.local/state/orvo-sim/world.json";
  }
  return std::string(kSharedDefaultFolder) + "/world.json";
}

std::string worldPath() {
  const char* named = std::getenv("ORVO_SIM_WORLD");
  return named && *named ? std::string(named) : defaultWorldPath();
}

WorldStore::FileKey WorldStore::FileKey::of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_nlink, st.st_size, st.st_mtim, st.st_ctim};
}

bool WorldStore::FileKey::operator==(const FileKey& other) const {
  return device == other.device && inode == other.inode && links == other.links && size == other.size &&
         sameTime(modified, other.modified) && sameTime(changed, other.changed);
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

std::string WorldStore::message(const std::string& problem) const {
  return "simulated machine: cannot use the world file " + path_ + ": " + problem;
}

WorldError WorldStore::error(const std::string& problem) const { return WorldError(message(problem)); }

nlohmann::json WorldStore::load(FileKey* key, bool* missing) const {
  *missing = false;
  // Non-blocking: opening a FIFO would wait for a writer that never comes.
  FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      *missing = true;
      return nullptr;
    }
    throw error(systemError("cannot open it"));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) throw error(systemError("cannot read it"));
  *key = FileKey::of(st);
  if (const char* kind = notAWorld(st.st_mode)) throw error(std::string("it is ") + kind + ", not a regular file");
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

void WorldStore::publish(const std::string& text, const FileKey* previous, int lockFd) {
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      path_ + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  // The temporary file's name differs at every change; the problem is the same.
  const auto temporaryError = [&](const std::string& action) {
    const std::string reason = std::strerror(errno);
    return WorldError(message(action + " " + temporary + ": " + reason),
                      message(action + " its temporary file: " + reason));
  };
  {
    const auto create = [&] { return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); };
    FileDescriptor fd(create());
    if (fd.get() < 0 && errno == EEXIST) {
      // Left by a writer of the same process id that ended before its rename. The lock is held, so
      // no writer is using it now.
      ::unlink(temporary.c_str());
      fd.reset(create());
    }
    if (fd.get() < 0) throw temporaryError("cannot create");
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        const WorldError problem = temporaryError("cannot write");
        ::unlink(temporary.c_str());
        throw problem;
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
  if (::stat(path_.c_str(), &st) == 0) {
    // Reported before the lock is taken: no lock file is made beside a device or a FIFO.
    if (const char* kind = notAWorld(st.st_mode)) throw error(std::string("it is ") + kind + ", not a regular file");
    return;
  }
  if (errno != ENOENT) throw error(systemError("cannot look at it"));
  try {
    WorldLock lock(path_);
    if (::stat(path_.c_str(), &st) == 0 || errno != ENOENT) return;  // another process created it meanwhile
    publish(serialized(defaultWorld()), nullptr, lock.fd());
  } catch (const WorldError&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw error(e.what());
  }
}

World WorldStore::read() {
  {
    std::lock_guard lock(cacheMutex_);
    if (World world = look(true)) return world;
  }
  // Created without holding the cache: a writer holding the world's lock may be waiting for it, and
  // the world's lock is always taken first.
  ensureExists();
  std::lock_guard lock(cacheMutex_);
  if (World world = look(false)) return world;
  throw error("it disappeared while being read");
}

World WorldStore::reread() {
  std::lock_guard lock(cacheMutex_);
  return look(false);
}

World WorldStore::cachedOrThrow() const {
  if (!cachedProblem_.empty()) throw WorldError(cachedProblem_);
  return cached_;
}

std::unique_ptr<WorldGeneration> WorldStore::attachGeneration() const {
  const std::string lockPath = path_ + ".lock";
  FileDescriptor fd(::open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  bool created = false;
  struct stat st{};
  if (fd.get() < 0 && errno == ENOENT && ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // Only beside a world that is there, and removed again when the world went meanwhile: a reader
    // leaves no file behind in a folder being removed.
    fd.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    created = fd.get() >= 0;
  }
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  auto generation = WorldGeneration::attach(fd.get());
  if (created && ::stat(path_.c_str(), &st) != 0) {
    ::unlink(lockPath.c_str());
    return nullptr;
  }
  if (generation) generation->start();
  return generation;
}

std::uint64_t WorldStore::generationNow(std::chrono::steady_clock::time_point now) {
  struct stat st{};
  if (generation_ && !generation_->lost() && ::lstat((path_ + ".lock").c_str(), &st) == 0 &&
      generation_->isFile(st)) {
    return generation_->value();
  }
  generation_.reset();
  // Where there is no counter to be had (a folder this process may not write into), every read
  // looks at the file; one more try per window.
  if (now - lastAttach_ < kUnannouncedChangeWindow) return 1;
  lastAttach_ = now;
  generation_ = attachGeneration();
  return generation_ ? generation_->value() : 1;
}

World WorldStore::look(bool trustCounter) {
  const auto now = std::chrono::steady_clock::now();
  const bool cachedAny = cached_ || !cachedProblem_.empty();
  if (trustCounter && generation_ && cachedAny && now - lastLook_ < kUnannouncedChangeWindow) {
    const std::uint64_t generation = generation_->value();
    if (generation == cachedGeneration_ && WorldGeneration::settled(generation)) return cachedOrThrow();
  }
  if (auto problem = sharedFolderProblem(path_)) throw error(*problem);
  // Taken before the look at the file: a change that lands after it moves the counter again.
  const std::uint64_t generation = generationNow(now);
  struct stat st{};
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return nullptr;
    throw error(systemError("cannot look at it"));
  }
  if (FileKey::of(st) == cachedKey_ && cachedAny) {
    cachedGeneration_ = generation;
    lastLook_ = now;
    return cachedOrThrow();
  }
  FileKey key;
  bool missing = false;
  try {
    auto world = load(&key, &missing);
    if (missing) return nullptr;
    cached_ = std::make_shared<const nlohmann::json>(std::move(world));
    cachedProblem_.clear();
  } catch (const WorldError& e) {
    if (key.size < 0) throw;
    cached_.reset();
    cachedProblem_ = e.what();
  }
  cachedKey_ = key;
  cachedGeneration_ = generation;
  lastLook_ = now;
  return cachedOrThrow();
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
  publish(serialized(changed), missing ? nullptr : &key, lock->fd());
  return std::make_shared<const nlohmann::json>(std::move(changed));
}

void WorldStore::replace(const nlohmann::json& world) {
  if (auto problem = contractProblem(world)) throw error("the new world would break the world format: " + *problem);
  replaceText(serialized(world));
}

void WorldStore::replaceText(const std::string& text) {
  std::unique_ptr<WorldLock> lock;
  try {
    lock = std::make_unique<WorldLock>(path_);
  } catch (const std::runtime_error& e) {
    throw error(e.what());
  }
  // The old content does not matter (it may be broken, or no regular file); only its time, which the
  // new one must pass.
  struct stat st{};
  if (::stat(path_.c_str(), &st) == 0) {
    const FileKey previous = FileKey::of(st);
    publish(text, &previous, lock->fd());
  } else {
    publish(text, nullptr, lock->fd());
  }
}

void reportWorldProblem(const WorldError& error) {
  static auto* mutex = new std::mutex;
  static auto* reported = new std::set<std::string>;
  static auto* order = new std::deque<std::set<std::string>::iterator>;  // oldest first
  std::lock_guard lock(*mutex);
  const auto [problem, added] = reported->insert(error.problem());
  if (!added) return;
  order->push_back(problem);
  if (order->size() > kRememberedWorldProblems) {
    reported->erase(order->front());
    order->pop_front();
  }
  std::fprintf(stderr, "%s\n", error.what());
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
