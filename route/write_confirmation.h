#pragma once

#include <chrono>
#include <functional>

// Core Audio may apply a property write some time after the call returned, so a read made at once
// can still see the old value: Bluetooth and USB devices often take 0.3 to 2 seconds to apply a volume
// or default-device write. Reads that check a write just made wait for it a bounded time.
namespace orvo::route {

// The longest a write is waited for before it is taken as not done: the latest that devices are known
// to apply a write, and a margin.
inline constexpr std::chrono::milliseconds writeLandingLimit{2500};

// Asks landed() until it is true or writeLandingLimit has passed since the first ask, pausing briefly
// between asks; returns its last answer. A failure raised by landed() passes through.
bool awaitWrite(const std::function<bool()>& landed);

}  // namespace orvo::route
