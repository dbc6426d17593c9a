// The saved route must survive the host's crash: written whole or not at all, owner-only, and read
// back only when it is a saved route.

#include "host/saved_route_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "host/host_error.h"
#include "tests/host/host_e2e_support.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using host::SavedRoute;
using host::SavedRouteStore;

TEST(HostSavedRouteStore, KeepsTheRouteOwnerOnlyAndReplacesItWhole) {
  const TempDir dir;
  const SavedRouteStore store(dir.file("saved-route.json"));
  EXPECT_EQ(store.load(), std::nullopt);

  const mode_t previous = umask(0);  // the mode must not depend on the host's umask
  store.save({"BuiltInMicrophoneDevice", "BuiltInSpeakerDevice"});
  umask(previous);
  struct stat info {};
  ASSERT_EQ(stat(store.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(store.path()), "{\"inputUID\":\"BuiltInMicrophoneDevice\",\"outputUID\":\"BuiltInSpeakerDevice\"}\n");

  // A temporary file left by a crash of an earlier run with this pid does not stop the next save.
  writeFile(store.path() + ".tmp-" + std::to_string(getpid()), "half a rou");
  store.save({"", "USB \"Headset\" \xc3\xa9"});
  EXPECT_EQ(store.load(), (SavedRoute{"", "USB \"Headset\" \xc3\xa9"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left

  store.clear();
  EXPECT_EQ(store.load(), std::nullopt);
  store.clear();  // nothing to clear is fine
}

TEST(HostSavedRouteStore, AFileThatHoldsNoSavedRouteIsUnreadable) {
  const TempDir dir;
  const SavedRouteStore store(dir.file("saved-route.json"));
  const std::pair<std::string, std::int64_t> unreadable{host::kHostDomain, host::kUnreadableStateFile};
  for (const std::string& content : std::vector<std::string>{"", "{\"inputUID\":\"BuiltInMicrophoneDevice\"", "[]", "{\"inputUID\":1,\"outputUID\":\"x\"}", "{}",
        std::string(70000, ' ') + "{\"inputUID\":\"a\",\"outputUID\":\"b\"}"}) {
    writeFile(store.path(), content);
    EXPECT_EQ(errorOf([&] { store.load(); }), unreadable) << content.substr(0, 60);
  }
  std::filesystem::remove(store.path());
  ASSERT_EQ(mkfifo(store.path().c_str(), 0600), 0);  // must not hang
  EXPECT_EQ(errorOf([&] { store.load(); }), unreadable);
}

TEST(HostSavedRouteStore, AFailedSaveKeepsTheOldRoute) {
  const TempDir dir;
  const SavedRouteStore store(dir.file("saved-route.json"));
  store.save({"a", "b"});
  ASSERT_EQ(mkdir((store.path() + ".tmp-" + std::to_string(getpid())).c_str(), 0700), 0);  // the temporary cannot be made
  EXPECT_EQ(errorOf([&] { store.save({"c", "d"}); }).first, host::kPOSIXDomain);
  EXPECT_EQ(store.load(), (SavedRoute{"a", "b"}));

  const SavedRouteStore nowhere(dir.file("missing/saved-route.json"));
  EXPECT_EQ(errorOf([&] { nowhere.save({"a", "b"}); }), std::make_pair(std::string(host::kPOSIXDomain), std::int64_t{ENOENT}));
}

}  // namespace
}  // namespace orvo::test
