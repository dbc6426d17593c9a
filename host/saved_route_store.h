#pragma once

#include <optional>
#include <string>

#include "host/route_reports.h"

namespace orvo::host {

class LeaseClient;

// The saved route of the recording in progress, kept in a small file so that a host that crashed
// (and whose lease therefore left the user on the virtual microphone) puts the route back when it
// starts again. The file is only ever replaced whole (a temporary file renamed over it) and is
// readable by its owner only.
class SavedRouteStore {
 public:
  explicit SavedRouteStore(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // Throws HostError (POSIX) when the file cannot be written; the old content then stays.
  void save(const SavedRoute& route) const;
  // Nothing when there is no file; HostError(kUnreadableStateFile) when it holds no saved route.
  std::optional<SavedRoute> load() const;
  void clear() const;

 private:
  std::string path_;
};

// "activate" in the lease, with the route on disk all along: the route in place ("status") is kept
// before the request, so that a crash between the request and its reply is covered too, and the
// saved route of the reply replaces it. When the route cannot be kept, the store's error is thrown
// and the route is left as it was (an activation already made is undone with "restore"): never a
// route that nobody could put back.
SavedRoute activateKeepingSavedRoute(LeaseClient& lease, const SavedRouteStore& store);

// What a host does at start, holding its lease: a saved route left behind by a crash is restored and
// the file removed. A file that holds no saved route is removed after "recover", which moves every
// default still on a virtual device to the single built-in one; so is a default left on a virtual
// device with no file at all. Nothing when there was nothing to repair. The file stays when the lease
// request fails, for the next start to try again.
std::optional<RestoreReport> restoreLeftoverRoute(LeaseClient& lease, const SavedRouteStore& store);

}  // namespace orvo::host
