// Odd files where the world should be, as a host's CI (or someone sharing its machine) leaves them:
// every program reports the problem and stops, promptly. A program that hangs or spins is killed
// at the row's timeout and the row fails.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/default_world.h"
#include "tests/recorder/recorder_e2e_support.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kPrompt = 10s;  // each program answers at once; this only bounds a hang
const std::string kRouteFailed = "Audio routing failed: 2003329396\n";

std::string diagnostic(const std::string& world, const std::string& problem) {
  return "simulated machine: cannot use the world file " + world + ": " + problem + "\n";
}

void writeWorld(const std::string& path) { writeFile(path, platform::sim::defaultWorld().dump()); }

// Makes the odd file in dir; returns the world's path and the problem its diagnostic names.
struct OddFile {
  std::string world;
  std::string problem;
};

struct OddPathCase {
  const char* name;
  std::function<OddFile(const TempDir&)> make;
};

const OddPathCase kOddPaths[] = {
    {"FifoAsTheWorld",
     [](const TempDir& dir) {
       EXPECT_EQ(::mkfifo(dir.file("world.json").c_str(), 0600), 0);
       return OddFile{dir.file("world.json"), "it is a FIFO, not a regular file"};
     }},
    {"DeviceAsTheWorld", [](const TempDir&) { return OddFile{"/dev/zero", "it is a device, not a regular file"}; }},
    {"FolderAsTheWorld",
     [](const TempDir& dir) {
       std::filesystem::create_directory(dir.file("world.json"));
       return OddFile{dir.file("world.json"), "it is a folder, not a regular file"};
     }},
    // A state folder linked into a workspace that was cleaned.
    {"DanglingLinkAsTheWorldsFolder",
     [](const TempDir& dir) {
       std::filesystem::create_directory_symlink(dir.file("workspace/state"), dir.file("state"));
       return OddFile{dir.file("state/world.json"), dir.file("state") + " is a symbolic link to a missing folder"};
     }},
};

class OddWorldPathTest : public ::testing::TestWithParam<OddPathCase> {
 protected:
  // Nothing is made beside what is not a world: no lock file next to a device, in a missing folder...
  void TearDown() override {
    std::error_code ignored;
    EXPECT_FALSE(std::filesystem::exists(odd.world + ".lock", ignored));
  }

  TempDir dir;
  OddFile odd = GetParam().make(dir);
  std::map<std::string, std::string> environment{{"ORVO_SIM_WORLD", odd.world}};
};

TEST_P(OddWorldPathTest, OrvoSimShowReportsItAtOnce) {
  const auto result = runProcess(binaryPath("orvo-sim"), {"show"}, environment, "", kPrompt);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, diagnostic(odd.world, odd.problem));
}

TEST_P(OddWorldPathTest, OrvoSimChangeReportsItAtOnce) {
  const auto result = runProcess(binaryPath("orvo-sim"), {"set", "osVersion", "\"13.6.1\""}, environment, "", kPrompt);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError, diagnostic(odd.world, odd.problem));
}

TEST_P(OddWorldPathTest, RouteStatusFailsAtOnce) {
  const auto result = runProcess(binaryPath("orvo-audio-route"), {"status"}, environment, "", kPrompt);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, diagnostic(odd.world, odd.problem) + kRouteFailed);
}

// The observer promises a bounded pass: a world it cannot read is a machine without accessibility.
TEST_P(OddWorldPathTest, ObserverEndsItsPassAtOnce) {
  const auto result = runProcess(binaryPath("orvo-meet-microphone"), {}, environment, "", kPrompt);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, R"({"reason":"accessibility-permission","trusted":false})" "\n");
  EXPECT_EQ(result.standardError, diagnostic(odd.world, odd.problem));
}

// Blocked nowhere (a SIGTERM would find it waiting on nothing), the recorder finds no device and
// stops as it does on any machine without one.
TEST_P(OddWorldPathTest, RecorderStopsAtOnceWithoutADevice) {
  const RecordingFiles files;
  const auto result =
      runProcess(binaryPath("orvo-demo-recorder"), recorder_args(files, "5"), environment, "", kPrompt);
  EXPECT_EQ(result.exitStatus, 5);
  EXPECT_EQ(result.standardError, diagnostic(odd.world, odd.problem));
  const EventLog log = read_event_log(files.events);
  EXPECT_EQ(log.sequence(), (std::vector<std::string>{"error/device_unavailable/2003329396", "stopped//5"}));
}

// A lease meeting the world at every request, whose listeners' watcher must never block: closing its
// input ends it.
TEST_P(OddWorldPathTest, LeaseAnswersAndEndsWhenItsInputCloses) {
  InteractiveProcess lease(binaryPath("orvo-audio-route"), {"lease", dir.file("lease.lock")}, environment);
  ASSERT_EQ(lease.readLine(kPrompt), R"({"locked":true})");
  lease.writeLine(R"(["volume-target","USB Headset"])");
  bool timedOut = false;
  lease.readLine(kPrompt, &timedOut);
  EXPECT_FALSE(timedOut);
  lease.closeInput();
  EXPECT_EQ(lease.wait(kPrompt), 0);
  EXPECT_EQ(lines_of(lease.standardError()).at(0) + "\n", diagnostic(odd.world, odd.problem));
}

INSTANTIATE_TEST_SUITE_P(OddFiles, OddWorldPathTest, ::testing::ValuesIn(kOddPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// The lock file is never followed through a link: a link to a file anyone may have planted there
// would have the machine write that file's first bytes; a link into a missing folder would have every
// writer retry without end.
struct LinkedLockCase {
  const char* name;
  bool targetExists;
};

class LinkedLockFileTest : public ::testing::TestWithParam<LinkedLockCase> {};

TEST_P(LinkedLockFileTest, IsReportedAndNothingIsWrittenThroughIt) {
  const TempDir dir;
  const std::string world = dir.file("world.json");
  writeWorld(world);
  const std::string target = GetParam().targetExists ? dir.file("victim") : dir.file("missing/victim");
  if (GetParam().targetExists) writeFile(target, "precious");
  std::filesystem::create_symlink(target, world + ".lock");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"reset"}, {"set", "osVersion", "\"1.2.3\""}}) {
    const auto result = runProcess(binaryPath("orvo-sim"), args, {{"ORVO_SIM_WORLD", world}}, "", kPrompt);
    EXPECT_EQ(result.exitStatus, 1) << args[0];
    EXPECT_EQ(result.standardError, diagnostic(world, world + ".lock is a symbolic link")) << args[0];
  }
  if (GetParam().targetExists) EXPECT_EQ(readFile(target), "precious");
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

INSTANTIATE_TEST_SUITE_P(Targets, LinkedLockFileTest,
                         ::testing::Values(LinkedLockCase{"ToAFile", true}, LinkedLockCase{"IntoAMissingFolder", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvo::test
