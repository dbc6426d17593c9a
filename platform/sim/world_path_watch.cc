#include "platform/sim/world_path_watch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvo::platform::sim {
namespace {

constexpr std::uint32_t kFolderEvents = IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kAboveEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr int kMostLinks = 16;

std::string absolute(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::absolute(path, ignored).lexically_normal().string();
}

std::vector<std::string> partsOf(const std::string& path) {
  std::vector<std::string> parts;
  for (const auto& part : std::filesystem::path(path).relative_path()) {
    if (!part.empty()) parts.push_back(part.string());
  }
  return parts;
}

}  // namespace

WorldPathWatch::WorldPathWatch(int fd, const std::string& worldPath) : fd_(fd) {
  const std::filesystem::path world(absolute(worldPath));
  folder_ = world.parent_path().string();
  worldName_ = world.filename().string();
}

bool WorldPathWatch::take(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    stale_ = true;  // events were lost: take nothing for granted
    return true;
  }
  const auto watch = watched_.find(event.wd);
  if (watch == watched_.end()) return false;
  if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
    stale_ = true;
    return false;
  }
  if (event.len == 0 || !watch->second.count(event.name)) return false;
  if (event.wd == folderWatch_ && event.name == worldName_) return true;
  stale_ = true;  // an entry on the way to the world came, went or was replaced
  return false;
}

void WorldPathWatch::watchPath(const std::string& path, const std::string& worldName, int depth,
                               std::map<int, std::set<std::string>>* watched, int* folderWatch) {
  const std::vector<std::string> parts = partsOf(path);
  std::string current = "/";
  for (std::size_t i = 0; i <= parts.size(); ++i) {
    const bool isFolder = i == parts.size();
    const int wd = inotify_add_watch(fd_, current.c_str(), isFolder ? kFolderEvents : kAboveEvents);
    // Missing (or not to be watched): the folder above reports when it comes.
    if (wd < 0) return;
    if (isFolder) {
      (*watched)[wd].insert(worldName);
      *folderWatch = wd;
      return;
    }
    (*watched)[wd].insert(parts[i]);
    const std::string next = (current == "/" ? current : current + "/") + parts[i];
    struct stat st{};
    if (::lstat(next.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
      if (depth == kMostLinks) return;
      std::vector<char> target(PATH_MAX);
      const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n <= 0) return;
      std::filesystem::path rest(std::string(target.data(), static_cast<std::size_t>(n)));
      if (rest.is_relative()) rest = std::filesystem::path(current) / rest;
      for (std::size_t j = i + 1; j < parts.size(); ++j) rest /= parts[j];
      watchPath(rest.lexically_normal().string(), worldName, depth + 1, watched, folderWatch);
      return;
    }
    current = next;
  }
}

bool WorldPathWatch::follow() {
  if (!stale_) return false;
  stale_ = false;
  std::map<int, std::set<std::string>> watched;
  int folderWatch = -1;
  watchPath(folder_, worldName_, 0, &watched, &folderWatch);
  for (const auto& [wd, names] : watched_) {
    if (!watched.count(wd)) inotify_rm_watch(fd_, wd);
  }
  watched_ = std::move(watched);
  folderWatch_ = folderWatch;
  // Even the same folder may have been emptied and written again meanwhile (and a new folder may
  // have the old one's inode number): its world is looked at after every change on the way to it.
  return folderWatch_ >= 0;
}

}  // namespace orvo::platform::sim
