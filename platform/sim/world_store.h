#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/sim/world_generation.h"

namespace orvo::platform::sim {

// A world that cannot be used. what() is the whole diagnostic: it names the file and the problem.
// problem() is the same diagnostic without what differs between two occurrences of one problem (the
// name of a temporary file), by which a process reports each problem once.
class WorldError : public std::runtime_error {
 public:
  explicit WorldError(const std::string& message) : WorldError(message, message) {}
  WorldError(const std::string& message, const std::string& problem)
      : std::runtime_error(message), problem_(std::make_shared<const std::string>(problem)) {}
  const std::string& problem() const { return *problem_; }

 private:
  std::shared_ptr<const std::string> problem_;  // shared: copying an exception must not throw
};

// The world file of this process: $ORVO_SIM_WORLD, else defaultWorldPath().
std::string worldPath();
// ${XDG_STATE_HOME:-$HOME/.local/state}/orvo-sim/world.json; with neither variable set,
// world.json in kSharedDefaultFolder.
std::string defaultWorldPath();
// The folder under /tmp that holds the default world of a process that has neither XDG_STATE_HOME
// nor HOME. Every user names the same folder, so a store uses it only when it is a folder (not a
// link) that belongs to this process's user and that nobody else may write into.
inline constexpr const char* kSharedDefaultFolder = "/tmp/orvo-sim";
// Why a folder that any user could have made first (one in /tmp) cannot hold this user's world: it
// is not a folder of its own (a link, a file), it belongs to another user, or others may write into
// it (and so plant links in it). None for a missing folder, which the machine makes with mode 0700.
std::optional<std::string> foreignFolderProblem(const std::string& folder);

// An immutable snapshot of the world as parsed from one version of the file.
using World = std::shared_ptr<const nlohmann::json>;

// One world file, shared by every process that names it. Reads take no lock: writers replace the
// file by renaming a complete temporary file over it, so a reader sees either the old or the new
// world. Every change is a read-modify-write under an exclusive flock on the world's directory and
// one on "<path>.lock" (each checked, once held, to be still the file at its path). The parsed world
// is cached and parsed again only when the file changed (inode, link count, size, times); a writer
// stamps each new version with a modification time later than the one it replaces, so two versions
// never look the same even when the inode number is reused.
//
// Looking at the file costs a system call, so a read looks only when the world's change counter
// (WorldGeneration, shared with every writer) moved since the last look, or when that look is more
// than kUnannouncedChangeWindow old: every change made through a WorldStore is seen by the next read,
// and a file replaced behind the machine's back (an editor, a removed and recreated directory) within
// that window. A world written by hand has no lock file yet: its first reader creates one beside it,
// so that its reads cost what they cost on a world the machine wrote.
//
// Only a regular file is a world: a FIFO, a device, a socket or a folder at the path (or at the end
// of a symbolic link there) is reported at once, and nothing ever blocks on opening it. A symbolic
// link as the world file is read through; a change replaces the link with a file. The lock file is
// never followed through a link.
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
  // The world as the file holds it now, without trusting the cache's last look; nullptr when there
  // is no world file (none is created): for a caller that the file system told of a change, which
  // may have been made behind the machine's back into a folder being removed.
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
  // What stat tells of a file that a change of the world changes.
  struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};
    static FileKey of(const struct stat& st);
    bool operator==(const FileKey& other) const;
  };

  std::string message(const std::string& problem) const;
  WorldError error(const std::string& problem) const;
  void ensureExists();
  // Reads and checks the file as it is now; key receives the version read. Sets *missing instead
  // of throwing when there is no file.
  nlohmann::json load(FileKey* key, bool* missing) const;
  std::string serialized(const nlohmann::json& world) const;
  void publish(const std::string& text, const FileKey* previous, int lockFd);
  // The change counter now, attaching to the lock file's first when needed; an odd value when the
  // world has no usable counter. The caller holds cacheMutex_.
  std::uint64_t generationNow(std::chrono::steady_clock::time_point now);
  // The counter of the lock file, which is created when the world has none yet.
  std::unique_ptr<WorldGeneration> attachGeneration() const;
  // The world as the cache or the file gives it, nullptr when there is no file. The caller holds
  // cacheMutex_ (and never the world's lock after it: the lock comes first).
  World look(bool trustCounter);
  World cachedOrThrow() const;

  std::string path_;
  std::mutex cacheMutex_;
  FileKey cachedKey_;
  World cached_;
  std::string cachedProblem_;  // non-empty: the cached version is broken
  std::unique_ptr<WorldGeneration> generation_;
  std::uint64_t cachedGeneration_ = 1;  // the counter before the last look at the file
  std::chrono::steady_clock::time_point lastLook_;
  std::chrono::steady_clock::time_point lastAttach_;  // the last try to attach to a counter
};

// Prints error's message on standard error, once per distinct problem (WorldError::problem) among
// the last kRememberedWorldProblems reported in this process, so that a broken world gives one clear
// diagnostic instead of one per call, and a long-running process's memory of them stays bounded.
inline constexpr std::size_t kRememberedWorldProblems = 64;
void reportWorldProblem(const WorldError& error);

// store.read(), or nullptr after reporting the problem when the world cannot be used: for platform
// calls, which fail with a status instead of throwing.
World readOrReport(WorldStore& store);

}  // namespace orvo::platform::sim
