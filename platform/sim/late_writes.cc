/*
 * Keeps delayed property writes inside the world JSON itself. lateWriteDelayMs finds an address's
 * delay in "lateWrites". addPendingWrite records the accepted value with an absolute monotonic due
 * time in "pendingWrites". applyDuePendingWrites later replays each due entry through the same
 * writers an immediate write uses. hasDuePendingWrite lets a reader skip the modify when nothing
 * is due, and applyWhenDue starts a detached thread that sleeps until the due time and then
 * applies the due entries through the store's modify.
 */
#include "platform/sim/late_writes.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/sim/audio_object_model.h"
#include "platform/sim/four_char.h"
#include "platform/sim/world_store.h"

namespace orvo::platform::sim {
namespace {

using nlohmann::json;

// Object and selector are always compared; scope and element are compared only when the entry has
// them.
bool matches(const json& entry, AudioObjectID object, const AudioObjectPropertyAddress& address) {
  if (entry.value("object", std::uint64_t(0)) != object) return false;
  if (codeFromString(entry.value("selector", "")) != address.mSelector) return false;
  if (auto scope = entry.find("scope");
      scope != entry.end() && codeFromString(scope->get<std::string>()) != address.mScope) {
    return false;
  }
  if (auto element = entry.find("element");
      element != entry.end() && element->get<std::uint64_t>() != address.mElement) {
    return false;
  }
  return true;
}

}  // namespace

std::int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole seconds scaled to milliseconds plus truncated nanoseconds: tv_sec 12 with tv_nsec
  // 345678901 gives 12345.
  return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::optional<std::int64_t> lateWriteDelayMs(const json& world, AudioObjectID object,
                                             const AudioObjectPropertyAddress& address) {
  auto late = world.find("lateWrites");
  if (late == world.end()) return std::nullopt;
  for (const auto& entry : *late) {
    // The first match wins, so a narrower entry listed after a broader one never takes effect. The
    // double is truncated toward zero, so a delayMs of 2.9 gives 2.
    if (matches(entry, object, address)) return std::int64_t(entry.at("delayMs").get<double>());
  }
  return std::nullopt;
}

void addPendingWrite(json& world, AudioObjectID object, const AudioObjectPropertyAddress& address,
                     const WrittenValue& value, std::int64_t dueAtMs) {
  // Scope and element are stored even when the lateWrites entry left them out, so the replay
  // targets exactly the address that was written.
  json entry = {{"object", object},
                {"selector", codeToString(address.mSelector)},
                {"scope", codeToString(address.mScope)},
                {"element", address.mElement},
                {"dueAtMs", dueAtMs}};
  if (value.number) {
    entry["number"] = *value.number;
  } else {
    // Bytes are stored as one JSON integer each, so binary data survives the JSON round trip.
    json bytes = json::array();
    for (unsigned char byte : value.bytes) bytes.push_back(byte);
    entry["bytes"] = std::move(bytes);
  }
  // operator[] creates the key as null on first use, and push_back turns that null into an array;
  // appending keeps the order the writes were made in.
  world["pendingWrites"].push_back(std::move(entry));
}

bool hasDuePendingWrite(const json& world, std::int64_t nowMs) {
  auto pending = world.find("pendingWrites");
  if (pending == world.end()) return false;
  for (const auto& entry : *pending) {
    if (entry.at("dueAtMs").get<std::int64_t>() <= nowMs) return true;
  }
  return false;
}

void applyDuePendingWrites(json& world, std::int64_t nowMs) {
  auto pending = world.find("pendingWrites");
  if (pending == world.end()) return;
  json waiting = json::array();
  std::vector<json> due;
  // Entries are moved out while walking the array, and each half keeps its original order.
  for (auto& entry : *pending) {
    if (entry.at("dueAtMs").get<std::int64_t>() <= nowMs) {
      due.push_back(std::move(entry));
    } else {
      waiting.push_back(std::move(entry));
    }
  }
  // The key is erased once nothing waits, so later calls return early.
  if (waiting.empty()) {
    world.erase("pendingWrites");
  } else {
    *pending = std::move(waiting);
  }
  for (const json& entry : due) {
    const AudioObjectID object = entry.at("object").get<AudioObjectID>();
    const AudioObjectPropertyAddress address{*codeFromString(entry.at("selector").get<std::string>()),
                                             *codeFromString(entry.at("scope").get<std::string>()),
                                             entry.at("element").get<std::uint32_t>()};
    // Each write goes to a copy that replaces the world only on success, so a rejected write
    // cannot leave behind anything it changed before failing.
    json changed = world;
    OSStatus status;
    if (auto number = entry.find("number"); number != entry.end()) {
      status = writeNumberProperty(changed, object, address, number->get<std::uint32_t>());
    } else {
      std::string bytes;
      for (const auto& byte : entry.at("bytes")) bytes.push_back(char(byte.get<std::uint8_t>()));
      status = writePlainProperty(changed, object, address, std::uint32_t(bytes.size()), bytes.data());
    }
    if (status == kAudioHardwareNoError) world = std::move(changed);
  }
}

void applyWhenDue(const std::string& path, std::int64_t dueAtMs) {
  std::thread([path, dueAtMs] {
    // dueAtMs comes from the same CLOCK_MONOTONIC as monotonicMs, so it converts directly to an
    // absolute time: 12345 gives 12 s and 345000000 ns. A sleep retried after EINTR still ends at
    // that same moment.
    const timespec due{time_t(dueAtMs / 1000), long(dueAtMs % 1000) * 1000000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
    // A world that went away meanwhile is not brought back with the default world.
    if (::access(path.c_str(), F_OK) != 0) return;
    try {
      // The time is read again under the store's modify instead of reusing dueAtMs, so writes that
      // came due while waiting are applied too. Writes that another user of the world already
      // applied are simply no longer pending.
      WorldStore::shared(path).modify([](json& world) { applyDuePendingWrites(world, monotonicMs()); });
    } catch (const WorldError& e) {
      reportWorldProblem(e);
    }
  }).detach();
}

}  // namespace orvo::platform::sim
