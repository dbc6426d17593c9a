/*
 * Keeps the audio route the host replaced in a small JSON state file, so that a route left on the
 * virtual devices can be undone on a later start. save writes a temporary file, syncs it and
 * renames it over the path. load reads the file with limits on its kind and size, and clear
 * removes it. activateKeepingSavedRoute and restoreLeftoverRoute combine the store with a
 * LeaseClient, saving before activating and clearing only after undoing.
 */
#include "host/saved_route_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/host_error.h"
#include "host/lease_client.h"

namespace orvo::host {
namespace {

// Anything larger cannot be a saved route, so load reports such a file as unreadable.
constexpr std::size_t kMaxStateFileSize = 65536;

// A default on either of these UIDs means a route was left activated.
bool isVirtual(const std::string& uid) { return uid == "ORVO Microphone_UID" || uid == "ORVO Speaker_UID"; }

// The directory part of path, for the fsync that makes a rename durable.
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void writeWhole(int fd, const std::string& text, const std::string& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // Interrupted writes are retried. A zero-byte write is treated as EIO so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throwSystemError(path, n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void SavedRouteStore::save(const SavedRoute& route) const {
  // The pid suffix keeps concurrent hosts from writing the same temporary file.
  const std::string temporary = path_ + ".tmp-" + std::to_string(getpid());
  // A leftover of an earlier run with the same pid goes first; O_EXCL never follows a link.
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throwSystemError(temporary, errno);
  try {
    writeWhole(fd, toJson(route).dump() + "\n", temporary);
    if (fsync(fd) != 0) throwSystemError(temporary, errno);
  } catch (...) {
    close(fd);
    unlink(temporary.c_str());
    throw;
  }
  // rename replaces the old file atomically, so a reader sees either the previous route or the new
  // one, never a half-written file.
  if (close(fd) != 0 || rename(temporary.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    throwSystemError(path_, error);
  }
  // Syncing the directory makes the rename itself durable. Its failure is ignored because the
  // renamed file already holds the route.
  const int directory = open(directoryOf(path_).c_str(), O_RDONLY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
}

std::optional<SavedRoute> SavedRouteStore::load() const {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK stops a FIFO from blocking the open. fstat
  // then rejects anything that is not a regular file.
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  if (fd < 0) throwSystemError(path_, errno);
  std::string text;
  struct stat info {};
  bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // Reading stops once the text exceeds the limit, so at most 65536 + 4096 = 69632 bytes are held.
  while (regular && text.size() <= kMaxStateFileSize) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  const auto json = nlohmann::json::parse(text, nullptr, false);
  // An empty file parses to a discarded value and is reported as unreadable as well.
  if (!regular || text.size() > kMaxStateFileSize || !json.is_object()) {
    throw HostError(kHostDomain, kUnreadableStateFile, path_ + " holds no saved route");
  }
  // A JSON object lacking either UID as a string is also reported as an unreadable state file,
  // with its content.
  try {
    return savedRouteFrom(json);
  } catch (const HostError&) {
    throw HostError(kHostDomain, kUnreadableStateFile, path_ + " holds no saved route: " + json.dump());
  }
}

void SavedRouteStore::clear() const {
  // Clearing an absent file is not an error.
  if (unlink(path_.c_str()) != 0 && errno != ENOENT) throwSystemError(path_, errno);
}

SavedRoute activateKeepingSavedRoute(LeaseClient& lease, const SavedRouteStore& store) {
  // The current route is saved before activating, so a crash between activate and the second save
  // still leaves the earlier route on disk.
  const RouteStatus before = lease.status();
  store.save({before.inputUID, before.outputUID});
  const SavedRoute saved = lease.activate();
  try {
    // If saving the reported route fails, the route is restored before rethrowing, so an
    // activation never stays without its saved route.
    store.save(saved);
  } catch (const HostError&) {
    lease.restore(saved);
    throw;
  }
  return saved;
}

// Returns nothing when no state file exists and neither default is a virtual device. A saved route
// is restored; a missing file with a virtual default, or an unreadable file, leads to recover. The
// file is cleared only after that call returns.
std::optional<RestoreReport> restoreLeftoverRoute(LeaseClient& lease, const SavedRouteStore& store) {
  std::optional<SavedRoute> saved;
  try {
    saved = store.load();
    if (!saved) {
      const RouteStatus now = lease.status();
      if (!isVirtual(now.inputUID) && !isVirtual(now.outputUID)) return std::nullopt;
    }
  } catch (const HostError& error) {
    // Only an unreadable state file falls back to recover. Other errors, such as a failed open or
    // a lease failure, propagate.
    if (error.domain() != kHostDomain || error.code() != kUnreadableStateFile) throw;
  }
  const RestoreReport report = saved ? lease.restore(*saved) : lease.recover();
  store.clear();
  return report;
}

}  // namespace orvo::host
