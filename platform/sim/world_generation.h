#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>

namespace orvo::platform::sim {

// A change counter that every process using one world shares through memory: the first eight bytes
// of the world's lock file, mapped into each process. A writer, holding the lock, makes it odd
// before it renames a new world file into place and even again after, so a reader that finds the
// same even value it found before its last look at the file knows without a system call that the
// file is still the one it read. An odd value (a change under way, or a writer that died in the
// middle) sends every reader back to the file.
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

  std::uint64_t value() const;
  static bool settled(std::uint64_t value) { return value % 2 == 0; }

  // Both under the world's lock, around the rename that publishes a new world.
  void beginChange();
  void endChange();

 private:
  WorldGeneration(std::uint64_t* counter, dev_t device, ino_t inode)
      : counter_(counter), device_(device), inode_(inode) {}

  std::uint64_t* counter_;
  dev_t device_;
  ino_t inode_;
};

}  // namespace orvo::platform::sim
