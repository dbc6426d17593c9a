#include "route/write_confirmation.h"

#include <algorithm>
#include <thread>

namespace orvo::route {

namespace {

constexpr std::chrono::milliseconds pollInterval{10};

}  // namespace

bool awaitWrite(const std::function<bool()>& landed) {
  const auto limit = std::chrono::steady_clock::now() + writeLandingLimit;
  while (true) {
    if (landed()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= limit) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pollInterval, limit - now));
  }
}

}  // namespace orvo::route
