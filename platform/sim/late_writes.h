#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/audio_types.h"

// Writes the machine applies some time after the call returned, as Core Audio may: the world's
// "lateWrites" names the addresses and their delays; each accepted write to one of them waits in
// "pendingWrites" until it is due. Whoever next uses the world after that moment applies it, and the
// writing process applies it at that moment itself, so listeners fire then.
namespace orvo::platform::sim {

// The value of a write: the bytes of a plain write, or the number of a number-object write.
struct WrittenValue {
  std::string bytes;
  std::optional<std::uint32_t> number;
};

// CLOCK_MONOTONIC in milliseconds: the same clock in every process of the machine.
std::int64_t monotonicMs();

// The delay of writes to that address when the first matching entry of "lateWrites" names it. An
// entry without "scope" or "element" matches every scope or element.
std::optional<std::int64_t> lateWriteDelayMs(const nlohmann::json& world, AudioObjectID object,
                                             const AudioObjectPropertyAddress& address);

// Records a write that becomes due at dueAtMs.
void addPendingWrite(nlohmann::json& world, AudioObjectID object, const AudioObjectPropertyAddress& address,
                     const WrittenValue& value, std::int64_t dueAtMs);

bool hasDuePendingWrite(const nlohmann::json& world, std::int64_t nowMs);

// Applies every pending write due at nowMs, in the order they were made, and drops it from
// "pendingWrites". One the world no longer accepts (its device is gone) is dropped without effect.
void applyDuePendingWrites(nlohmann::json& world, std::int64_t nowMs);

// Applies the pending writes of the world file at path once dueAtMs has come, from a thread of its
// own, so that a write lands on time even while nobody reads.
void applyWhenDue(const std::string& path, std::int64_t dueAtMs);

}  // namespace orvo::platform::sim
