// Delay from a change of the world to the property listener's callback running: made by another
// process (the path every cross-process change takes: lock, write, rename, inotify, re-read,
// compare, queue), and made by this process. The figure is the manual time per iteration.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <benchmark/benchmark.h>

#include "platform/audio_hardware.h"
#include "platform/sim/default_world.h"
#include "platform/sim/world_store.h"
#include "tests/support/temp_dir.h"

namespace orvo::platform {
namespace {

constexpr AudioObjectPropertyAddress kDefaultOutput{kAudioHardwarePropertyDefaultOutputDevice,
                                                    kAudioObjectPropertyScopeGlobal, 0};

std::int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Switches the default output between two devices and returns when the change was made.
void toggleDefaultOutput(sim::WorldStore& store) {
  store.modify([](nlohmann::json& world) { world["defaultOutput"] = world["defaultOutput"] == 3 ? 6 : 3; });
}

// A writer process, forked before this process starts any thread: for every byte it reads it takes
// the time, changes the world, and sends that time back.
class WriterProcess {
 public:
  explicit WriterProcess(const std::string& path) {
    int commands[2], answers[2];
    if (pipe(commands) != 0 || pipe(answers) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(commands[1]);
      close(answers[0]);
      sim::WorldStore store(path);
      char command;
      while (read(commands[0], &command, 1) == 1) {
        const std::int64_t started = monotonicNanoseconds();
        toggleDefaultOutput(store);
        if (write(answers[1], &started, sizeof started) != sizeof started) _exit(1);
      }
      _exit(0);
    }
    close(commands[0]);
    close(answers[1]);
    commands_ = commands[1];
    answers_ = answers[0];
  }
  ~WriterProcess() {
    close(commands_);
    close(answers_);
    waitpid(pid_, nullptr, 0);
  }

  // Asks for one change; returns the time at which the writer started it.
  std::int64_t change() {
    const char command = 'c';
    std::int64_t started = 0;
    if (write(commands_, &command, 1) != 1 || read(answers_, &started, sizeof started) != sizeof started) std::abort();
    return started;
  }

 private:
  pid_t pid_ = -1;
  int commands_ = -1, answers_ = -1;
};

struct Callbacks {
  std::mutex mutex;
  std::condition_variable signal;
  int count = 0;
  std::int64_t lastAt = 0;

  void record() {
    std::lock_guard lock(mutex);
    ++count;
    lastAt = monotonicNanoseconds();
    signal.notify_all();
  }
  std::int64_t waitBeyond(int seen) {
    std::unique_lock lock(mutex);
    signal.wait(lock, [&] { return count > seen; });
    return lastAt;
  }
};

struct Setup {
  test::TestWorld world{sim::defaultWorld()};
  WriterProcess writer{world.path()};
  std::unique_ptr<SerialQueue> queue;
  Callbacks callbacks;
  ListenerBlock block;

  Setup() {
    setenv("ORVO_SIM_WORLD", world.path().c_str(), 1);
    queue = makeSerialQueue("bench");
    if (backendAudioHardware().useOwnNotificationThread() != 0 ||
        backendAudioHardware().addPropertyListenerBlock(1, kDefaultOutput, *queue, [this] { callbacks.record(); },
                                                        &block) != 0) {
      std::abort();
    }
  }
};

Setup& setup() {
  static Setup* instance = new Setup;  // the writer is forked here, before any thread exists
  return *instance;
}

void BM_ChangeByAnotherProcessToCallback(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    int seen;
    {
      std::lock_guard lock(s.callbacks.mutex);
      seen = s.callbacks.count;
    }
    const std::int64_t started = s.writer.change();
    const std::int64_t calledAt = s.callbacks.waitBeyond(seen);
    state.SetIterationTime(double(calledAt - started) / 1e9);
  }
}
BENCHMARK(BM_ChangeByAnotherProcessToCallback)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ChangeByThisProcessToCallback(benchmark::State& state) {
  Setup& s = setup();
  sim::WorldStore store(s.world.path());
  for (auto _ : state) {
    int seen;
    {
      std::lock_guard lock(s.callbacks.mutex);
      seen = s.callbacks.count;
    }
    const std::int64_t started = monotonicNanoseconds();
    toggleDefaultOutput(store);
    const std::int64_t calledAt = s.callbacks.waitBeyond(seen);
    state.SetIterationTime(double(calledAt - started) / 1e9);
  }
}
BENCHMARK(BM_ChangeByThisProcessToCallback)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The cost of one property read when the world has not changed (the stat-keyed cache at work).
void BM_PropertyReadOfAnUnchangedWorld(benchmark::State& state) {
  Setup& s = setup();
  (void)s;
  AudioHardware& hardware = backendAudioHardware();
  for (auto _ : state) {
    std::uint32_t device = 0, size = 4;
    benchmark::DoNotOptimize(hardware.getPropertyData(1, kDefaultOutput, &size, &device));
  }
}
BENCHMARK(BM_PropertyReadOfAnUnchangedWorld)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvo::platform
