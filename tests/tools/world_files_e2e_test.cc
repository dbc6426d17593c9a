// What a host's CI scripts do to the simulated machine's files while the programs run: truncate or
// remove the lock file, replace the world's folder, leave a writer's temporary file behind.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/default_world.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/world_queries.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

void sim(const TestWorld& world, const std::vector<std::string>& args) {
  const auto result = runProcess(binaryPath("orvo-sim"), args, world.environment());
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
}

// Turns the virtual speaker to volume and waits (a few seconds at most) for the lease to copy it to
// both headset channels.
bool forwarded(const TestWorld& world, double volume) {
  sim(world, {"set-control", "ORVO Speaker_UID", "volm", "outp", "0", json(volume).dump()});
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (outputVolumes(world.read(), "USBHeadset_UID") == json{volume, volume}) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class WorldFilesTest : public ::testing::Test {
 protected:
  // A lease forwarding the virtual speaker's volume to the USB headset.
  void startForwarding() {
    ASSERT_EQ(lease.readLine(), R"({"locked":true})");
    lease.writeLine(R"(["volume-target","USB Headset"])");
    ASSERT_NE(lease.readLine(), "");
    sim(world, {"set-default", "output", "ORVO Speaker_UID"});
    ASSERT_TRUE(forwarded(world, 0.25));
  }

  void endLease() {
    lease.writeLine(R"(["volume-status"])");
    EXPECT_NE(lease.readLine(), "");
    lease.closeInput();
    EXPECT_EQ(lease.wait(), 0) << lease.standardError();
    EXPECT_EQ(lease.standardError(), "");
  }

  TestWorld world{platform::sim::defaultWorld()};
  TempDir dir;
  InteractiveProcess lease{binaryPath("orvo-audio-route"), {"lease", dir.file("lease.lock")}, world.environment()};
};

// The change counter lives in the lock file's first bytes: truncating the file under a running lease
// must neither end it nor stop its forwarding.
TEST_F(WorldFilesTest, TruncatingOrRemovingTheLockFileKeepsALeaseForwarding) {
  startForwarding();
  ASSERT_EQ(::truncate((world.path() + ".lock").c_str(), 0), 0);
  EXPECT_TRUE(forwarded(world, 0.5));
  std::filesystem::remove(world.path() + ".lock");
  EXPECT_TRUE(forwarded(world, 0.75));
  endLease();
}

// The world's folder moved away and made again with the same world, then removed and written again:
// the lease's listeners follow the folder at the path.
TEST_F(WorldFilesTest, ALeaseKeepsForwardingWhenTheWorldsFolderIsReplaced) {
  startForwarding();
  const std::string folder = std::filesystem::path(world.path()).parent_path();
  const std::string saved = readFile(world.path());

  std::filesystem::rename(folder, folder + ".old");
  std::filesystem::create_directory(folder);
  writeFile(world.path() + ".copy", saved);  // written whole, then renamed into place
  std::filesystem::rename(world.path() + ".copy", world.path());
  EXPECT_TRUE(forwarded(world, 0.5));

  // The lease may still be reading after its last forwarding; a read that finds no world creates the
  // default one, which would make the test about something else.
  std::this_thread::sleep_for(300ms);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  world.writeText(saved);
  EXPECT_TRUE(forwarded(world, 0.75));

  endLease();
  std::filesystem::remove_all(folder + ".old");
}

// The machine's SIGBUS handler is there for faults on the change counter's page only: a SIGBUS that
// another process sends ends the lease as it ends any program, instead of being swallowed.
TEST(WorldFilesSignalTest, ASentSigbusEndsALeaseThatReadsTheWorld) {
  const TestWorld world(platform::sim::defaultWorld());
  const TempDir dir;
  auto environment = world.environment();
  // A sanitizer's own report of the signal would stand between the signal and its default action.
  for (const char* options : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* given = std::getenv(options);
    environment[options] = std::string(given ? given : "") + ":handle_sigbus=0";
  }
  InteractiveProcess lease(binaryPath("orvo-audio-route"), {"lease", dir.file("lease.lock")}, environment);
  ASSERT_EQ(lease.readLine(), R"({"locked":true})");
  lease.writeLine(R"(["volume-target","USB Headset"])");
  ASSERT_NE(lease.readLine(), "");  // the lease has read the world, its counter mapped
  ASSERT_EQ(::kill(lease.pid(), SIGBUS), 0);
  EXPECT_EQ(lease.wait(), 128 + SIGBUS);
}

// The folder above the world's folder removed with everything in it, then the world reset, round
// after round, as a CI clean-up step does between jobs: the lease's listeners follow the folder at the
// path every time, however the removal and the watcher's re-watching of the folders interleave.
TEST(WorldFilesParentFolderTest, ALeaseKeepsForwardingWhenTheFolderAboveTheWorldsIsRemovedAndTheWorldReset) {
  const TempDir dir;
  const std::string job = dir.file("job");
  const std::map<std::string, std::string> environment{{"ORVO_SIM_WORLD", job + "/state/world.json"}};
  const auto sim = [&](const std::vector<std::string>& args) {
    const auto result = runProcess(binaryPath("orvo-sim"), args, environment);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  };
  sim({"reset"});
  InteractiveProcess lease(binaryPath("orvo-audio-route"), {"lease", dir.file("lease.lock")}, environment);
  ASSERT_EQ(lease.readLine(), R"({"locked":true})");
  lease.writeLine(R"(["volume-target","USB Headset"])");
  ASSERT_NE(lease.readLine(), "");
  for (int round = 0; round < 6; ++round) {
    sim({"set-default", "output", "ORVO Speaker_UID"});
    const double volume = 0.25 + 0.1 * round;
    sim({"set-control", "ORVO Speaker_UID", "volm", "outp", "0", json(volume).dump()});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool forwarded = false;
    while (!forwarded && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      const auto shown = runProcess(binaryPath("orvo-sim"), {"show"}, environment);
      forwarded = outputVolumes(json::parse(shown.standardOutput), "USBHeadset_UID") == json{volume, volume};
    }
    ASSERT_TRUE(forwarded) << "round " << round;
    // A lease reading while the folder goes may create the default world again: remove until gone.
    std::error_code error;
    while (std::filesystem::exists(job) && std::chrono::steady_clock::now() < deadline + 5s) {
      std::filesystem::remove_all(job, error);
    }
    ASSERT_FALSE(std::filesystem::exists(job));
    sim({"reset"});
  }
  lease.closeInput();
  EXPECT_EQ(lease.wait(), 0);
  EXPECT_EQ(lease.standardError(), "");
}

// A writer killed between creating its temporary file and renaming it leaves the file; a later
// process with the same process id (here: the shell that execs orvo-sim) still changes the world.
TEST(WorldFilesLeftoverTest, ALeftoverTemporaryFileDoesNotStopALaterChange) {
  const TestWorld world(platform::sim::defaultWorld());
  const std::string script = R"(echo leftover > "$0.tmp-$$-0" && exec "$1" set osVersion '"13.6.1"')";
  const auto result = runProcess("/bin/sh", {"-c", script, world.path(), binaryPath("orvo-sim")}, world.environment());
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(world.read()["osVersion"], "13.6.1");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(world.path()).parent_path())) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) left.push_back(entry.path());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace orvo::test
