// The cost of one read of an unchanged world, which every platform call of the simulated machine
// makes (an observer pass makes about 11000): on a world written by the machine (handWritten:0) and
// on one written by hand, as a host's CI writes it, that no machine's writer has touched
// (handWritten:1). Beside it, the system calls a read could afford to make, for scale.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/sim/default_world.h"
#include "platform/sim/world_store.h"
#include "tests/support/temp_dir.h"

namespace orvo::platform::sim {
namespace {

std::string worldFile(const test::TempDir& dir, bool byHand) {
  const std::string path = dir.file("state/world.json");
  std::filesystem::create_directories(dir.file("state"));
  if (byHand) {
    test::writeFile(path, defaultWorld().dump(2));
  } else {
    WorldStore(path).replace(defaultWorld());
  }
  return path;
}

void BM_UnchangedWorldRead(benchmark::State& state) {
  const test::TempDir dir;
  const std::string path = worldFile(dir, state.range(0) != 0);
  if (std::filesystem::exists(path + ".lock") == (state.range(0) != 0)) state.SkipWithError("written otherwise");
  WorldStore store(path);
  store.read();
  for (auto _ : state) benchmark::DoNotOptimize(store.read().get());
}
BENCHMARK(BM_UnchangedWorldRead)->ArgName("handWritten")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

void BM_StatOfTheWorldsPath(benchmark::State& state) {
  const test::TempDir dir;
  const std::string path = worldFile(dir, true);
  struct stat st{};
  for (auto _ : state) benchmark::DoNotOptimize(::stat(path.c_str(), &st));
}
BENCHMARK(BM_StatOfTheWorldsPath)->Unit(benchmark::kNanosecond);

void BM_FstatOfAnOpenWorld(benchmark::State& state) {
  const test::TempDir dir;
  const std::string path = worldFile(dir, true);
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st{};
  for (auto _ : state) benchmark::DoNotOptimize(::fstat(fd, &st));
  ::close(fd);
}
BENCHMARK(BM_FstatOfAnOpenWorld)->Unit(benchmark::kNanosecond);

void BM_PreadOfACounter(benchmark::State& state) {
  const test::TempDir dir;
  const std::string path = worldFile(dir, false);
  const int fd = ::open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  std::uint64_t counter = 0;
  for (auto _ : state) benchmark::DoNotOptimize(::pread(fd, &counter, sizeof counter, 0));
  ::close(fd);
}
BENCHMARK(BM_PreadOfACounter)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace orvo::platform::sim
