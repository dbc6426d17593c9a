#include "platform/sim/world_generation.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>

namespace orvo::platform::sim {

static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free,
              "the counter is shared between processes, which only lock-free atomics allow");

// One mapped counter page, as the signal handler sees it. Slots are never freed (a handler may be
// walking them); a slot whose page is 0 is free for the next counter.
struct CounterSlot {
  std::atomic<std::uintptr_t> page{0};
  std::atomic<bool> lost{false};
  CounterSlot* next = nullptr;
};

namespace {

constexpr std::uintptr_t kClaiming = 1;  // never a page address

std::atomic_ref<std::uint64_t> shared(std::uint64_t* counter) { return std::atomic_ref<std::uint64_t>(*counter); }

std::uintptr_t pageSize() {
  static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// The clock in nanoseconds, doubled: even, and more than any counter of the same file that started
// this way earlier can have counted to, since no change takes less than a nanosecond.
std::uint64_t freshStart() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec)) << 1;
}

std::atomic<CounterSlot*> slots{nullptr};

struct sigaction previousBusAction;

// Async-signal-safe: walks the slots, replaces a counter page with an anonymous one by a raw
// system call (no library or sanitizer wrapper runs here), and leaves errno as it found it.
void onBusError(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  // A signal sent by a process (si_code SI_USER, SI_TKILL, SI_QUEUE: 0 or less) faulted nowhere.
  const bool fault = info->si_code > 0;
  for (auto* slot = fault ? slots.load(std::memory_order_acquire) : nullptr; slot; slot = slot->next) {
    const std::uintptr_t page = slot->page.load(std::memory_order_acquire);
    if (page <= kClaiming || address < page || address >= page + pageSize()) continue;
    const long replaced = ::syscall(SYS_mmap, page, pageSize(), PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (replaced == -1) break;
    *reinterpret_cast<std::uint64_t*>(page) = 1;  // unsettled: readers go to the file
    slot->lost.store(true, std::memory_order_release);
    errno = savedErrno;
    return;
  }
  errno = savedErrno;
  if (previousBusAction.sa_flags & SA_SIGINFO) {
    previousBusAction.sa_sigaction(signal, info, context);
  } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
    previousBusAction.sa_handler(signal);
  } else if (fault || previousBusAction.sa_handler == SIG_DFL) {
    // Ends the process as it would have without this handler: a fault when its access runs again
    // (even an ignored one), a sent signal when it is delivered again on return from here.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    if (!fault) ::raise(SIGBUS);
  }
}

void installBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    pageSize();  // computed here, not in the handler
    struct sigaction action{};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previousBusAction);
  });
}

}  // namespace

std::unique_ptr<WorldGeneration> WorldGeneration::attach(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return nullptr;
  // Growing only: another process may be growing it at the same moment, or have counted already.
  if (st.st_size < off_t(sizeof(std::uint64_t)) && ::ftruncate(fd, sizeof(std::uint64_t)) != 0) return nullptr;
  installBusHandler();
  void* mapped = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto page = reinterpret_cast<std::uintptr_t>(mapped);
  // Claimed in two steps so that the handler never sees the page before its lost flag is cleared.
  CounterSlot* slot = nullptr;
  for (auto* s = slots.load(std::memory_order_acquire); s && !slot; s = s->next) {
    std::uintptr_t expected = 0;
    if (s->page.compare_exchange_strong(expected, kClaiming)) slot = s;
  }
  if (!slot) {
    slot = new CounterSlot;
    slot->page.store(kClaiming);
    slot->next = slots.load();
    while (!slots.compare_exchange_weak(slot->next, slot)) {
    }
  }
  slot->lost.store(false);
  slot->page.store(page, std::memory_order_release);
  return std::unique_ptr<WorldGeneration>(
      new WorldGeneration(static_cast<std::uint64_t*>(mapped), slot, st.st_dev, st.st_ino));
}

WorldGeneration::~WorldGeneration() {
  slot_->page.store(0, std::memory_order_release);
  ::munmap(counter_, sizeof(std::uint64_t));
}

bool WorldGeneration::lost() const { return slot_->lost.load(std::memory_order_acquire); }

std::uint64_t WorldGeneration::value() const { return shared(counter_).load(std::memory_order_acquire); }

void WorldGeneration::start() {
  std::uint64_t unstarted = 0;
  shared(counter_).compare_exchange_strong(unstarted, freshStart());
}

void WorldGeneration::beginChange() {
  const std::uint64_t value = shared(counter_).load();
  if (value == 0) {
    shared(counter_).store(freshStart() + 1);
  } else if (value % 2 == 0) {
    shared(counter_).store(value + 1);
  }
}

void WorldGeneration::endChange() {
  const std::uint64_t value = shared(counter_).load();
  shared(counter_).store(value == 0 ? freshStart() : value + (value % 2 == 0 ? 2 : 1));
}

}  // namespace orvo::platform::sim
