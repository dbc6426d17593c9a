/*
 * Looks up the world's "faults" list for the first entry that matches an operation on an object.
 * Property faults also match the selector, and the scope and element when the fault names them. IO
 * faults match only the object and the operation. An absent "faults" key and an empty list both
 * mean that no fault applies.
 */
#include "platform/sim/faults.h"

#include "platform/sim/four_char.h"

namespace orvo::platform::sim {
namespace {

// The world may write a status signed (-50) or unsigned (2003332927).
OSStatus statusOf(const nlohmann::json& fault) {
  auto it = fault.find("status");
  if (it == fault.end()) return 0;
  // The status is read as a 64-bit number and then truncated to 32 bits, so both spellings keep
  // the same bits. For example, -50 stays -50, and 2003332927 becomes the same signed OSStatus it
  // encodes.
  return static_cast<OSStatus>(static_cast<std::uint32_t>(it->get<std::int64_t>()));
}

bool matchesObject(const nlohmann::json& fault, AudioObjectID object, const char* operation) {
  // A fault without "object" is compared as 0, and one without "operation" as the empty string.
  return fault.value("object", std::uint64_t(0)) == object && fault.value("operation", "") == operation;
}

}  // namespace

std::optional<Fault> findPropertyFault(const nlohmann::json& world, AudioObjectID object,
                                       const AudioObjectPropertyAddress& address, const char* operation) {
  auto faults = world.find("faults");
  if (faults == world.end()) return std::nullopt;
  for (const auto& fault : *faults) {
    if (!matchesObject(fault, object, operation)) continue;
    // A missing selector, or one that is not exactly four characters, gives no code. No code never
    // equals the address's selector, so that fault is skipped.
    if (codeFromString(fault.value("selector", "")) != address.mSelector) continue;
    if (auto scope = fault.find("scope"); scope != fault.end() && codeFromString(scope->get<std::string>()) != address.mScope) continue;
    if (auto element = fault.find("element");
        element != fault.end() && element->get<std::uint64_t>() != address.mElement) {
      continue;
    }
    // Entries are tried in list order and the first match wins, so a later entry for the same
    // address never applies.
    return Fault{statusOf(fault), fault.value("ignore", false)};
  }
  return std::nullopt;
}

std::optional<OSStatus> findIOFault(const nlohmann::json& world, AudioObjectID device, const char* operation) {
  auto faults = world.find("faults");
  if (faults == world.end()) return std::nullopt;
  for (const auto& fault : *faults) {
    if (matchesObject(fault, device, operation)) return statusOf(fault);
  }
  return std::nullopt;
}

}  // namespace orvo::platform::sim
