#pragma once

#include <sys/inotify.h>

#include <map>
#include <set>
#include <string>

namespace orvo::platform::sim {

// The inotify watches that keep up with the folder a world file's path names, whatever happens to
// the folders on the way to it: one on the world's folder, for the world file's own events, and one
// on every folder above it up to the root, for the entry that leads down to the world (through
// symbolic links too: a link's target is walked like the rest of the path). A folder removed while
// something still holds a file in it reports nothing of its own removal, and a replaced folder's
// inode number may come back; but the folder above always reports, by name, an entry that goes,
// comes or is replaced. Watches are added from the root down, each before the entry below it is
// looked at, so nothing done to the path goes unseen: a folder watched just as it goes is reported
// gone by the one above it.
class WorldPathWatch {
 public:
  // fd: an inotify instance, which stays the caller's. A relative worldPath is taken from the
  // current directory.
  WorldPathWatch(int fd, const std::string& worldPath);
  WorldPathWatch(const WorldPathWatch&) = delete;
  WorldPathWatch& operator=(const WorldPathWatch&) = delete;

  int fd() const { return fd_; }

  // Takes in one event. True when it tells of the world file in the world's folder.
  bool take(const inotify_event& event);

  // Watches the folders that the path names now, when an event said they may have changed (and at
  // the first call). True when it did and the world's folder is watched: its world must be looked
  // at, since it may have been written before the watch existed.
  bool follow();

 private:
  // Adds the watches of path's folders from the root down; depth counts the links walked.
  void watchPath(const std::string& path, const std::string& worldName, int depth,
                 std::map<int, std::set<std::string>>* watched, int* folderWatch);

  int fd_;
  std::string folder_;  // absolute
  std::string worldName_;
  bool stale_ = true;
  std::map<int, std::set<std::string>> watched_;  // watch → the names of interest in its folder
  int folderWatch_ = -1;
};

}  // namespace orvo::platform::sim
