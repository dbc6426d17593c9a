// The world's files under attack, as a host's CI scripts attack them, while several writers, readers
// and a lease use the world. Phase one: writers (threads with a store of their own for each change,
// as separate processes would have, and an orvo-sim process) add faults while the lock file is
// removed, truncated and replaced, and the world file is replaced under the lock as another tool
// would; readers check that what they read never goes back; the lease forwards the virtual speaker's
// volume throughout. Phase two: the world's folder is moved away and made again, then removed and
// written again, and the lease must keep forwarding. One run, bounded in time; the figures are the
// counters (lost changes, read errors, regressions, forwarding failures, crashes, hangs: all 0).
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "platform/sim/default_world.h"
#include "platform/sim/world_store.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/world_queries.h"

namespace orvo::platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kThreadWriters = 3;
constexpr int kReaders = 2;
constexpr auto kAttackTime = 8s;
constexpr auto kHangLimit = 180s;

// A fault that no program looks at, one per change: counting them counts the changes that stayed.
json marker(int writer, int change) {
  return {{"object", 1000 + writer}, {"selector", "dev#"}, {"operation", "size"}, {"status", change}};
}

std::size_t markers(const json& world) {
  return std::count_if(world.at("faults").begin(), world.at("faults").end(),
                       [](const json& f) { return f.value("object", 0) >= 1000; });
}

struct Figures {
  std::atomic<long> written{0}, writeErrors{0}, reads{0}, readErrors{0}, regressions{0};
  std::atomic<long> staleReads{0}, maxStaleMicros{0};
  std::atomic<long> lockRemovals{0}, lockTruncations{0}, lockReplacements{0}, worldReplacements{0};
  std::atomic<long> forwarded{0}, notForwarded{0}, forwardedAfterSwap{0}, notForwardedAfterSwap{0}, folderSwaps{0};
};

// Sets the virtual speaker's volume and waits (5 s at most) for the lease to copy it to the headset.
bool forwards(const std::string& path, double volume) {
  sim::WorldStore(path).modify([&](json& world) {
    for (auto& device : world["devices"]) {
      if (device["uid"] != "ORVO Speaker_UID") continue;
      for (auto& control : device["controls"]) {
        if (control["selector"] == "volm") control["value"] = volume;
      }
    }
  });
  sim::WorldStore reader(path);
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    try {
      if (test::outputVolumes(*reader.read(), "USBHeadset_UID") == json{volume, volume}) return true;
    } catch (const sim::WorldError&) {
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Replaces the world file with a copy of itself under the locks that the machine's own writers take
// (the directory's, then the lock file's), as a careful tool would while the lock file may vanish.
void replaceWorldUnderTheLock(const std::string& path) {
  const int directory = ::open(std::filesystem::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (directory >= 0 && lock >= 0 && ::flock(directory, LOCK_EX) == 0 && ::flock(lock, LOCK_EX) == 0) {
    const std::string text = test::readFile(path);
    if (!text.empty()) {
      test::writeFile(path + ".copy", text);
      std::filesystem::rename(path + ".copy", path);
    }
  }
  if (lock >= 0) ::close(lock);
  if (directory >= 0) ::close(directory);
}

void BM_WorldFilesUnderAttack(benchmark::State& state) {
  for (auto _ : state) {
    Figures figures;
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
      const auto limit = Clock::now() + kHangLimit;
      while (!finished && Clock::now() < limit) std::this_thread::sleep_for(100ms);
      if (!finished) {
        std::fprintf(stderr, "world_stress: hang: still running after %lld s\n", (long long)kHangLimit.count());
        std::_Exit(1);
      }
    });

    const test::TestWorld world(sim::defaultWorld());
    const std::string path = world.path();
    test::TempDir leaseDir;
    test::InteractiveProcess lease(test::binaryPath("orvo-audio-route"), {"lease", leaseDir.file("lock")},
                                   world.environment());
    const bool leased = lease.readLine() == R"({"locked":true})";
    lease.writeLine(R"(["volume-target","USB Headset"])");
    lease.readLine();
    sim::WorldStore(path).modify([](json& w) { w["defaultOutput"] = 5; });  // the ORVO Speaker
    (forwards(path, 0.25) ? figures.forwarded : figures.notForwarded)++;

    // Phase one.
    std::atomic<bool> attacking{true};
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreadWriters; ++w) {
      threads.emplace_back([&, w] {
        sim::WorldStore reader(path);  // checks that the change is seen at once
        for (int i = 0; attacking; ++i) {
          try {
            sim::WorldStore(path).modify([&](json& world) { world["faults"].push_back(marker(w, i)); });
            ++figures.written;
          } catch (const sim::WorldError& e) {
            ++figures.writeErrors;
            std::fprintf(stderr, "world_stress: write: %s\n", e.what());
            continue;
          }
          const auto done = Clock::now();
          while (Clock::now() - done < 2s) {
            sim::World seen;
            try {
              seen = reader.read();
            } catch (const sim::WorldError&) {
              ++figures.readErrors;
            }
            const json faults = seen ? seen->value("faults", json::array()) : json::array();
            if (std::find(faults.begin(), faults.end(), marker(w, i)) != faults.end()) break;
            const long late = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - done).count();
            long longest = figures.maxStaleMicros;
            while (longest < late && !figures.maxStaleMicros.compare_exchange_weak(longest, late)) {
            }
            ++figures.staleReads;
            std::this_thread::sleep_for(1ms);
          }
        }
      });
    }
    threads.emplace_back([&] {  // a writer process at a time
      for (int i = 0; attacking; ++i) {
        const auto result = test::runProcess(test::binaryPath("orvo-sim"), {"add-fault", marker(kThreadWriters, i).dump()},
                                             world.environment());
        (result.exitStatus == 0 ? figures.written : figures.writeErrors)++;
        if (result.exitStatus != 0) std::fprintf(stderr, "world_stress: orvo-sim: %s", result.standardError.c_str());
      }
    });
    for (int r = 0; r < kReaders; ++r) {
      threads.emplace_back([&] {
        sim::WorldStore reader(path);
        std::size_t last = 0;
        while (attacking) {
          try {
            const std::size_t now = markers(*reader.read());
            if (now < last) ++figures.regressions;
            last = std::max(last, now);
            ++figures.reads;
          } catch (const sim::WorldError& e) {
            ++figures.readErrors;
            std::fprintf(stderr, "world_stress: read: %s\n", e.what());
          }
        }
      });
    }
    threads.emplace_back([&] {  // the lease keeps forwarding meanwhile
      for (int i = 0; attacking; ++i) (forwards(path, i % 2 ? 0.375 : 0.625) ? figures.forwarded : figures.notForwarded)++;
    });
    threads.emplace_back([&] {  // another tool replacing the world file, between the writers
      while (attacking) {
        replaceWorldUnderTheLock(path);
        ++figures.worldReplacements;
        std::this_thread::sleep_for(10ms);
      }
    });
    const std::string lock = path + ".lock";
    const auto until = Clock::now() + kAttackTime;
    for (int i = 0; Clock::now() < until; ++i) {
      switch (i % 3) {
        case 0: ::unlink(lock.c_str()), ++figures.lockRemovals; break;
        case 1: (void)::truncate(lock.c_str(), 0), ++figures.lockTruncations; break;
        case 2:
          test::writeFile(lock + ".new", "");
          ::rename((lock + ".new").c_str(), lock.c_str());
          ++figures.lockReplacements;
          break;
      }
      std::this_thread::sleep_for(3ms);
    }
    attacking = false;
    for (auto& thread : threads) thread.join();
    const long lost = figures.written - long(markers(world.read()));

    // Phase two.
    const std::string folder = std::filesystem::path(path).parent_path();
    for (int swap = 0; swap < 6; ++swap) {
      const std::string saved = test::readFile(path);
      if (swap % 2 == 0) {
        std::filesystem::rename(folder, folder + ".old");
        std::filesystem::create_directory(folder);
        test::writeFile(path + ".copy", saved);
        std::filesystem::rename(path + ".copy", path);
        std::filesystem::remove_all(folder + ".old");
      } else {
        // A program reading meanwhile may create the default world again, as `rm -rf` then finds.
        std::error_code notEmpty;
        for (int attempt = 0; attempt < 10; ++attempt) {
          std::filesystem::remove_all(folder, notEmpty);
          if (!notEmpty) break;
        }
        world.writeText(saved);
      }
      ++figures.folderSwaps;
      if (forwards(path, 0.125 * (swap + 1))) {  // exact as floats, as the world stores volumes
        ++figures.forwardedAfterSwap;
      } else {
        ++figures.notForwardedAfterSwap;
        std::fprintf(stderr, "world_stress: no forwarding after folder swap %d (%s)\n", swap,
                     swap % 2 == 0 ? "moved away and made again" : "removed and written again");
      }
    }

    lease.writeLine(R"(["volume-status"])");
    const bool answered = !lease.readLine().empty();
    lease.closeInput();
    const int leaseExit = lease.wait(20s);
    if (const std::string problems = lease.standardError(); !problems.empty()) {
      std::fprintf(stderr, "world_stress: the lease said: %s", problems.c_str());
    }
    finished = true;
    watchdog.join();

    state.counters["changes_written"] = double(figures.written);
    state.counters["changes_lost"] = double(lost);
    state.counters["write_errors"] = double(figures.writeErrors);
    state.counters["reads"] = double(figures.reads);
    state.counters["read_errors"] = double(figures.readErrors);
    state.counters["reads_gone_back"] = double(figures.regressions);
    state.counters["stale_reads_after_write"] = double(figures.staleReads);
    state.counters["max_stale_ms"] = double(figures.maxStaleMicros) / 1000.0;
    state.counters["lock_removed"] = double(figures.lockRemovals);
    state.counters["lock_truncated"] = double(figures.lockTruncations);
    state.counters["lock_replaced"] = double(figures.lockReplacements);
    state.counters["world_replaced"] = double(figures.worldReplacements);
    state.counters["folder_swaps"] = double(figures.folderSwaps);
    state.counters["forwarded"] = double(figures.forwarded);
    state.counters["not_forwarded"] = double(figures.notForwarded);
    state.counters["forwarded_after_swap"] = double(figures.forwardedAfterSwap);
    state.counters["not_forwarded_after_swap"] = double(figures.notForwardedAfterSwap);
    state.counters["lease_ok"] = leased && answered && leaseExit == 0 ? 1 : 0;
    state.counters["lease_exit"] = leaseExit;
  }
}
BENCHMARK(BM_WorldFilesUnderAttack)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvo::platform
