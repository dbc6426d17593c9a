#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/sim/world_generation.h"

namespace orvo::platform::sim {

// A world that cannot be used. what() is the whole diagnostic: it names the file and the problem.
class WorldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The world file of this process: $ORVO_SIM_WORLD, else defaultWorldPath().
std::string worldPath();
// ${XDG_STATE_HOME:-$HOME/.local/state}/orvo-sim/world.json
std::string defaultWorldPath();

// An immutable snapshot of the world as parsed from one version of the file.
using World = std::shared_ptr<const nlohmann::json>;

// One world file, shared by every process that names it. Reads take no lock: writers replace the
// file by renaming a complete temporary file over it, so a reader sees either the old or the new
// world. Every change is a read-modify-write under an exclusive flock on the world's directory and
// one on "<path>.lock" (each checked, once held, to be still the file at its path). The parsed world
// is cached and parsed again only when the file changed (inode, modification time, size); a
// writer stamps each new version with a modification time later than the one it replaces, so two
// versions never look the same even when the inode number is reused.
//
// Looking at the file costs a system call, so a read looks only when the world's change counter
// (WorldGeneration, shared with every writer) moved since the last look, or when that look is more
// than kUnannouncedChangeWindow old: every change made through a WorldStore is seen by the next read,
// and a file replaced behind the machine's back (an editor, a removed and recreated directory) within
// that window.
class WorldStore {
 public:
  static constexpr std::chrono::milliseconds kUnannouncedChangeWindow{10};

  explicit WorldStore(std::string path);
  WorldStore(const WorldStore&) = delete;
  WorldStore& operator=(const WorldStore&) = delete;

  // The process-wide store of that path; the backend's calls share its cache.
  static WorldStore& shared(const std::string& path);
  // shared(worldPath()).
  static WorldStore& current();

  const std::string& path() const { return path_; }

  // The current world. A missing file is first created with the default world (its directory
  // with mode 0700, the file with mode 0600). Throws WorldError for a world that cannot be read,
  // parsed or breaks the world format.
  World read();
  // read(), but looking at the file whatever the change counter says: for a caller that the file
  // system told of a change, which may have been made behind the machine's back.
  World reread();

  // Applies change to the current world under the lock and writes the result when it differs.
  // Returns the world after the change. An exception thrown by change passes through and nothing is
  // written. Throws WorldError when the world cannot be used or the changed world would break the
  // world format.
  World modify(const std::function<void(nlohmann::json&)>& change);

  // Replaces the whole world under the lock, whatever the file held before (even a broken world).
  // Throws WorldError when world itself breaks the world format.
  void replace(const nlohmann::json& world);

  // Replaces the world file with text as it stands, under the lock and announced like any change,
  // whether or not it is a world: how tests hand the machine a broken world.
  void replaceText(const std::string& text);

 private:
  struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    bool operator==(const FileKey& other) const;
  };

  WorldError error(const std::string& problem) const;
  void ensureExists();
  // Reads and checks the file as it is now; key receives the version read. Sets *missing instead
  // of throwing when there is no file.
  nlohmann::json load(FileKey* key, bool* missing) const;
  std::string serialized(const nlohmann::json& world) const;
  void write(const nlohmann::json& world, const FileKey* previous, int lockFd);
  void publish(const std::string& text, const FileKey* previous, int lockFd);
  // The change counter now, attaching to the lock file's first when needed; an odd value when the
  // world has no usable counter. The caller holds cacheMutex_.
  std::uint64_t generationNow();
  World read(bool trustCounter);
  // The world as the cache or the file gives it, nullptr when there is no file. The caller holds
  // cacheMutex_ (and never the world's lock after it: the lock comes first).
  World look(bool trustCounter);

  std::string path_;
  std::mutex cacheMutex_;
  FileKey cachedKey_;
  World cached_;
  std::string cachedProblem_;  // non-empty: the cached version is broken
  std::unique_ptr<WorldGeneration> generation_;
  std::uint64_t cachedGeneration_ = 1;  // the counter before the last look at the file
  std::chrono::steady_clock::time_point lastLook_;
};

// Prints error's message on standard error, once per distinct message in this process, so that a
// broken world gives one clear diagnostic instead of one per call.
void reportWorldProblem(const WorldError& error);

// store.read(), or nullptr after reporting the problem when the world cannot be used: for platform
// calls, which fail with a status instead of throwing.
World readOrReport(WorldStore& store);

}  // namespace orvo::platform::sim
