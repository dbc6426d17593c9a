#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/default_world.h"
#include "platform/sim/world_store.h"
#include "tests/support/temp_dir.h"

namespace orvo::platform::sim {
namespace {

using nlohmann::json;

mode_t modeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Replaces the world file the way an editor would: no lock, no change counter.
void replaceBehindTheMachinesBack(const std::string& path, const json& world) {
  test::writeFile(path + ".editor", world.dump());
  std::filesystem::rename(path + ".editor", path);
}

json worldWithDefaultInput(int id) {
  json world = defaultWorld();
  world["defaultInput"] = id;
  return world;
}

TEST(WorldStoreTest, DefaultPathFollowsXdgStateHomeThenHome) {
  const test::TempDir dir;
  unsetenv("ORVO_SIM_WORLD");
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_STATE_HOME", (dir.path() + "/state").c_str(), 1);
  EXPECT_EQ(worldPath(), dir.path() + "/state/orvo-sim/world.json");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(worldPath(), dir.path() + "/.local/state/orvo-sim/world.json");
  unsetenv("HOME");
  EXPECT_EQ(worldPath(), std::string(kSharedDefaultFolder) + "/world.json");
  setenv("ORVO_SIM_WORLD", dir.file("named.json").c_str(), 1);
  EXPECT_EQ(worldPath(), dir.file("named.json"));
}

// The shared default folder is in /tmp, where anyone could have made it first and planted links in
// it: only a folder of this user's that nobody else may write into will do.
TEST(WorldStoreTest, AFolderOthersCouldHaveMadeIsRefusedUnlessItIsOurs) {
  const test::TempDir dir;
  const std::string folder = dir.file("orvo-sim");
  struct Case {
    const char* name;
    std::function<bool()> make;  // false: cannot be made here
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"missing", [] { return true; }, std::nullopt},
      {"ours", [&] { return ::mkdir(folder.c_str(), 0700) == 0; }, std::nullopt},
      {"group-writable", [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0770) == 0; },
       folder + " may be written by other users"},
      {"world-writable", [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 01777) == 0; },
       folder + " may be written by other users"},
      {"a link to our folder",
       [&] { return ::mkdir(dir.file("real").c_str(), 0700) == 0 && ::symlink(dir.file("real").c_str(), folder.c_str()) == 0; },
       folder + " is not a folder of its own"},
      {"a file", [&] { test::writeFile(folder, ""); return true; }, folder + " is not a folder of its own"},
      {"another user's",
       [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::chown(folder.c_str(), ::geteuid() + 1, -1) == 0; },
       folder + " belongs to another user"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(dir.file("real"));
    if (!c.make()) {
      EXPECT_EQ(std::string(c.name), "another user's") << "could not make " << c.name;  // chown needs root
      continue;
    }
    EXPECT_EQ(foreignFolderProblem(folder), c.problem) << c.name;
  }
}

// A symbolic link as the world file is read through; the machine's first change replaces the link
// with a file of its own and never writes the link's target.
TEST(WorldStoreTest, LinkedWorldFileIsReadThroughAndReplacedByTheFirstChange) {
  const test::TempDir dir;
  const std::string fixture = dir.file("fixture.json");
  test::writeFile(fixture, worldWithDefaultInput(4).dump());
  const std::string path = dir.file("world.json");
  std::filesystem::create_symlink(fixture, path);
  WorldStore store(path);
  EXPECT_EQ(store.read()->at("defaultInput"), 4);
  store.modify([](json& w) { w["defaultInput"] = 2; });
  EXPECT_EQ(store.read()->at("defaultInput"), 2);
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(json::parse(test::readFile(fixture)), worldWithDefaultInput(4));
}

// A world written by hand has no lock file and so no change counter: its first reader creates the
// lock file beside it, after which a change is seen by the very next read as on any world.
TEST(WorldStoreTest, HandWrittenWorldGetsItsLockFileFromItsFirstReader) {
  const test::TempDir dir;
  const std::string path = dir.file("world.json");
  test::writeFile(path, worldWithDefaultInput(2).dump());
  WorldStore reader(path);
  ASSERT_EQ(reader.read()->at("defaultInput"), 2);
  EXPECT_TRUE(std::filesystem::is_regular_file(path + ".lock"));
  for (const int id : {4, 2, 4}) {
    WorldStore(path).modify([&](json& w) { w["defaultInput"] = id; });
    EXPECT_EQ(reader.read()->at("defaultInput"), id);
  }
}

// A reader told of a change never puts a file into a folder that is being emptied: no world, no
// lock file.
TEST(WorldStoreTest, RereadOfAMissingWorldCreatesNothing) {
  const test::TempDir dir;
  WorldStore store(dir.file("world.json"));
  EXPECT_EQ(store.reread(), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Every failed change names its own temporary file; the diagnostic is printed once all the same.
// The name here, 250 characters, still takes the lock file's ".lock" within the 255 a name may have,
// but never the temporary file's suffix (".tmp-", the pid and a count: 9 characters at the fewest), so
// that every write fails whatever the pid.
TEST(WorldStoreTest, ProblemsThatDifferOnlyInATemporaryFilesNameAreReportedOnce) {
  const test::TempDir dir;
  const std::string path = dir.file(std::string(245, 'w') + ".json");
  test::writeFile(path, defaultWorld().dump());
  WorldStore store(path);
  std::vector<WorldError> errors;
  for (int i = 0; i < 2; ++i) {
    try {
      store.modify([&](json& w) { w["defaultInput"] = 4 + 2 * i; });
    } catch (const WorldError& e) {
      errors.push_back(e);
    }
  }
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(std::string(errors[0].what()), errors[1].what());
  EXPECT_EQ(errors[0].problem(), errors[1].problem());
  testing::internal::CaptureStderr();
  for (const auto& e : errors) reportWorldProblem(e);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(errors[0].what()) + "\n");
}

// A long-running process remembers only the last problems it reported: one that comes back after
// that many others is reported again.
TEST(WorldStoreTest, MemoryOfReportedProblemsIsBounded) {
  const auto problem = [](std::size_t i) { return WorldError("bounded memory test: problem " + std::to_string(i)); };
  testing::internal::CaptureStderr();
  for (std::size_t i = 0; i <= kRememberedWorldProblems; ++i) reportWorldProblem(problem(i));
  reportWorldProblem(problem(kRememberedWorldProblems));  // still remembered
  reportWorldProblem(problem(0));                         // forgotten: reported again
  const std::string printed = testing::internal::GetCapturedStderr();
  std::string expected;
  for (std::size_t i = 0; i <= kRememberedWorldProblems; ++i) expected += std::string(problem(i).what()) + "\n";
  EXPECT_EQ(printed, expected + problem(0).what() + "\n");
}

TEST(WorldStoreTest, MissingWorldIsCreatedWithTheDefaultWorld) {
  const test::TempDir dir;
  const std::string path = dir.path() + "/state/orvo-sim/world.json";
  WorldStore store(path);
  EXPECT_EQ(*store.read(), defaultWorld());
  EXPECT_EQ(modeOf(dir.path() + "/state/orvo-sim"), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(json::parse(test::readFile(path)), defaultWorld());
}

TEST(WorldStoreTest, ReadsSeeEveryVersionEvenOfTheSameSize) {
  const test::TestWorld world(defaultWorld());
  WorldStore reader(world.path());
  WorldStore writer(world.path());
  for (int i = 0; i < 200; ++i) {
    const int value = 10 + i % 2;  // same length every time, changes faster than file times tick
    writer.modify([&](json& w) { w["defaultInput"] = value == 10 ? 2 : 4; });
    ASSERT_EQ(reader.read()->at("defaultInput"), value == 10 ? 2 : 4) << i;
  }
}

TEST(WorldStoreTest, ChangesThatBreakTheWorldOrThrowWriteNothing) {
  const test::TestWorld world(defaultWorld());
  WorldStore store(world.path());
  const std::string before = test::readFile(world.path());
  EXPECT_THROW(store.modify([](json& w) { w["devices"][0]["id"] = 0; }), WorldError);
  EXPECT_THROW(store.modify([](json& w) {
    w["defaultInput"] = 3;
    throw std::runtime_error("changed my mind");
  }),
               std::runtime_error);
  EXPECT_EQ(test::readFile(world.path()), before);
}

TEST(WorldStoreTest, ConcurrentWritersLoseNoUpdateAndReadersNeverSeeATornFile) {
  const test::TestWorld world(defaultWorld());
  constexpr int kWriters = 4, kChanges = 50;
  std::atomic<bool> writing{true};
  std::atomic<int> unreadable{0}, reads{0};
  std::thread reader([&] {
    while (writing) {
      // Straight from the file, as any other process would read it.
      if (json::parse(test::readFile(world.path()), nullptr, false).is_discarded()) ++unreadable;
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      WorldStore store(world.path());  // its own lock descriptor, like another process
      for (int i = 0; i < kChanges; ++i) {
        store.modify([&](json& world) { world["postedEvents"].push_back({{"writer", w}, {"change", i}}); });
      }
    });
  }
  for (auto& writer : writers) writer.join();
  writing = false;
  reader.join();
  EXPECT_EQ(world.read()["postedEvents"].size(), std::size_t(kWriters * kChanges));
  EXPECT_EQ(unreadable, 0);
  EXPECT_GT(reads, 0);
}

TEST(WorldStoreTest, FileReplacedBehindTheMachinesBackIsSeenAfterTheWindow) {
  const test::TestWorld world(worldWithDefaultInput(2));
  WorldStore reader(world.path());
  ASSERT_EQ(reader.read()->at("defaultInput"), 2);
  replaceBehindTheMachinesBack(world.path(), worldWithDefaultInput(4));
  std::this_thread::sleep_for(WorldStore::kUnannouncedChangeWindow + std::chrono::milliseconds(5));
  EXPECT_EQ(reader.read()->at("defaultInput"), 4);
}

// A writer that died between renaming its world into place and settling the change counter leaves
// the counter odd: readers must then look at the file on every read rather than trust their cache.
TEST(WorldStoreTest, WriterThatDiedMidChangeSendsEveryReadToTheFile) {
  const test::TestWorld world(worldWithDefaultInput(2));
  WorldStore reader(world.path());
  ASSERT_EQ(reader.read()->at("defaultInput"), 2);
  const int lock = ::open((world.path() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  std::uint64_t counter = 0;
  ASSERT_EQ(::pread(lock, &counter, sizeof counter, 0), ssize_t(sizeof counter));
  counter |= 1;
  ASSERT_EQ(::pwrite(lock, &counter, sizeof counter, 0), ssize_t(sizeof counter));
  ::close(lock);
  for (const int id : {4, 2, 4}) {
    replaceBehindTheMachinesBack(world.path(), worldWithDefaultInput(id));
    ASSERT_EQ(reader.read()->at("defaultInput"), id);
  }
  // The next writer settles the counter, and reads trust it again.
  WorldStore(world.path()).modify([](json& w) { w["defaultInput"] = 2; });
  EXPECT_EQ(reader.read()->at("defaultInput"), 2);
}

TEST(WorldStoreTest, WorldWhoseDirectoryWasRemovedAndCreatedAgainIsFollowed) {
  const test::TempDir dir;
  const std::string path = dir.path() + "/state/world.json";
  WorldStore(path).replace(worldWithDefaultInput(2));
  WorldStore reader(path);
  ASSERT_EQ(reader.read()->at("defaultInput"), 2);
  std::filesystem::remove_all(dir.path() + "/state");
  WorldStore(path).replace(worldWithDefaultInput(4));  // a new lock file, a new counter
  std::this_thread::sleep_for(WorldStore::kUnannouncedChangeWindow + std::chrono::milliseconds(5));
  EXPECT_EQ(reader.read()->at("defaultInput"), 4);
  // Now on the new counter: the next change is seen at once.
  WorldStore(path).modify([](json& w) { w["defaultInput"] = 2; });
  EXPECT_EQ(reader.read()->at("defaultInput"), 2);
}

// Runs race in a child process and waits for it at most timeout: a deadlock fails the test instead
// of hanging it. Returns the child's exit status, or -1 when it had to be killed.
int runBounded(const std::function<int()>& race, std::chrono::seconds timeout) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(race());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A small world keeps each change cheap, so that many fit in the time the files are attacked.
const json kSmallWorld = {{"faults", json::array()}};

// Anyone may truncate the lock file that holds the mapped change counter: reads and changes go on,
// and a change made after it is still seen by the next read.
TEST(WorldStoreTest, TruncatedLockFileNeitherFaultsNorHidesAChange) {
  const test::TestWorld world(worldWithDefaultInput(2));
  WorldStore reader(world.path());
  WorldStore writer(world.path());
  ASSERT_EQ(reader.read()->at("defaultInput"), 2);
  for (const int id : {4, 2, 4}) {
    ASSERT_EQ(::truncate((world.path() + ".lock").c_str(), 0), 0);
    EXPECT_EQ(reader.read()->at("defaultInput"), id == 4 ? 2 : 4);
    writer.modify([&](json& w) { w["defaultInput"] = id; });
    EXPECT_EQ(reader.read()->at("defaultInput"), id);
  }
}

// Writers that each open the lock file, while it is removed or replaced under them, still change the
// world one at a time.
TEST(WorldStoreTest, RemovedOrReplacedLockFileLosesNoChange) {
  const test::TestWorld world(kSmallWorld);
  const std::string lock = world.path() + ".lock";
  constexpr int kWriters = 3, kChanges = 60;
  std::atomic<bool> writing{true};
  std::thread attacker([&] {
    for (int i = 0; writing; ++i) {
      if (i % 2 == 0) {
        ::unlink(lock.c_str());
      } else {
        test::writeFile(lock + ".new", "");
        ::rename((lock + ".new").c_str(), lock.c_str());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kChanges; ++i) {
        WorldStore(world.path()).modify([&](json& world) {
          world["faults"].push_back({{"object", 100 + w}, {"selector", "dev#"}, {"operation", "read"}, {"status", i}});
        });
      }
    });
  }
  for (auto& writer : writers) writer.join();
  writing = false;
  attacker.join();
  EXPECT_EQ(world.read()["faults"].size(), std::size_t(kWriters * kChanges));
}

// A thread reading while the world file is gone creates it under the world's lock, while another
// thread's change holds that lock and needs the cache: the two must not wait for each other.
TEST(WorldStoreTest, ReadingAMissingWorldWhileAnotherThreadChangesItDoesNotDeadlock) {
  const test::TestWorld world(kSmallWorld);
  const int status = runBounded(
      [&] {
        WorldStore store(world.path());
        std::atomic<bool> running{true};
        std::thread reader([&] {
          while (running) {
            try {
              store.read();
            } catch (const WorldError&) {
              // removed again while being read: not what this test is about
            }
          }
        });
        std::thread changer([&] {
          while (running) store.modify([](json&) {});
        });
        for (int i = 0; i < 300; ++i) {
          ::unlink(world.path().c_str());
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        running = false;
        reader.join();
        changer.join();
        return 0;
      },
      std::chrono::seconds(60));
  EXPECT_EQ(status, 0) << "-1: the reader and the changer deadlocked";
}

}  // namespace
}  // namespace orvo::platform::sim
