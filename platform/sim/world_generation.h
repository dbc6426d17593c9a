#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>

namespace orvo::platform::sim {

struct CounterSlot;

// A change counter that every process using one world shares through memory: the first eight bytes
// of the world's lock file, mapped into each process. A writer, holding the lock, makes it odd
// before it renames a new world file into place and even again after, so a reader that finds the
// same settled value it found before its last look at the file knows without a system call that the
// file is still the one it read. An odd value (a change under way, or a writer that died in the
// middle) and 0 (a counter no writer has started, or one that a truncation wiped) send every reader
// back to the file. A writer that finds 0 starts from a value of its own that no earlier counter of
// that file is likely to have held, so a wiped counter that counts again is not mistaken for the one
// a reader remembers.
//
// Anyone may truncate the lock file while it is mapped, which makes the next access to the mapping
// fault (SIGBUS). The process's handler for that signal puts a private page holding an unsettled
// value in place of a counter's page, so the access completes, and marks the counter lost. Every
// other SIGBUS (a fault at any other address, or one sent by kill) goes on to the handler that was
// there before, or ends the process as it would have without this handler. Reading the counter
// with pread instead would need no handler, but costs a system call per read where the mapping
// costs a memory access (bench/platform/world_read_bench), and an observer pass makes about 11000.
class WorldGeneration {
 public:
  // Maps the counter of the lock file open as fd, growing the file to hold it. Returns nullptr when
  // the file cannot be mapped (a read-only file system, say): the caller then looks at the file on
  // every read.
  static std::unique_ptr<WorldGeneration> attach(int fd);
  ~WorldGeneration();
  WorldGeneration(const WorldGeneration&) = delete;
  WorldGeneration& operator=(const WorldGeneration&) = delete;

  // Whether st describes the lock file this counter lives in (the lock file may have been removed
  // and created again since it was mapped).
  bool isFile(const struct stat& st) const { return st.st_dev == device_ && st.st_ino == inode_; }
  // Whether the lock file was truncated under the mapping: the counter no longer follows the file.
  bool lost() const;

  std::uint64_t value() const;
  // Gives a counter that no change has started yet (0) a value of its own, so that readers trust
  // their caches before the world's first change: a value no earlier counter of the file is likely
  // to have held, as a writer's first change would.
  void start();
  static bool settled(std::uint64_t value) { return value != 0 && value % 2 == 0; }

  // Both under the world's lock, around the rename that publishes a new world.
  void beginChange();
  void endChange();

 private:
  WorldGeneration(std::uint64_t* counter, CounterSlot* slot, dev_t device, ino_t inode)
      : counter_(counter), slot_(slot), device_(device), inode_(inode) {}

  std::uint64_t* counter_;
  CounterSlot* slot_;  // where the signal handler finds this counter's page
  dev_t device_;
  ino_t inode_;
};

}  // namespace orvo::platform::sim
