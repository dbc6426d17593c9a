#include "platform/sim/world_generation.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace orvo::platform::sim {
namespace {

static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free,
              "the counter is shared between processes, which only lock-free atomics allow");

std::atomic_ref<std::uint64_t> shared(std::uint64_t* counter) { return std::atomic_ref<std::uint64_t>(*counter); }

}  // namespace

std::unique_ptr<WorldGeneration> WorldGeneration::attach(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return nullptr;
  // Growing only: another process may be growing it at the same moment, or have counted already.
  if (st.st_size < off_t(sizeof(std::uint64_t)) && ::ftruncate(fd, sizeof(std::uint64_t)) != 0) return nullptr;
  void* mapped = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return nullptr;
  return std::unique_ptr<WorldGeneration>(
      new WorldGeneration(static_cast<std::uint64_t*>(mapped), st.st_dev, st.st_ino));
}

WorldGeneration::~WorldGeneration() { ::munmap(counter_, sizeof(std::uint64_t)); }

std::uint64_t WorldGeneration::value() const { return shared(counter_).load(std::memory_order_acquire); }

void WorldGeneration::beginChange() {
  if (settled(shared(counter_).load())) shared(counter_).fetch_add(1);
}

void WorldGeneration::endChange() { shared(counter_).fetch_add(settled(shared(counter_).load()) ? 2 : 1); }

}  // namespace orvo::platform::sim
