#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "platform/accessibility.h"
#include "platform/sim/world_store.h"

namespace orvo::platform {
namespace {

using nlohmann::json;

constexpr AXError kAXErrorIllegalArgument = -25201;
constexpr AXError kAXErrorAPIDisabled = -25211;
constexpr float kDefaultMessagingTimeout = 6.0f;  // the platform's own default

// A messaging timeout in seconds; 0 means none of its own.
using Timeout = std::atomic<float>;

// The reply delay of an element's subtree: its own "replyDelayMs" or its nearest ancestor's. Elements
// without one answer after their application's delay, looked up at each read.
std::optional<double> ownReplyDelay(const json& node, std::optional<double> inherited) {
  auto delay = node.find("replyDelayMs");
  if (delay == node.end() || !delay->is_number()) return inherited;
  const double value = delay->get<double>();
  return value >= 0 && std::isfinite(value) ? std::optional<double>(value) : inherited;
}

// An element of a simulated application. The application element looks its application up in the
// world at every read; the elements read out of it are nodes of the world version they came from.
// Every element object has its own messaging timeout, as on the platform: one read out again is a new
// object without it.
class SimElement final : public AccessibilityElement {
 public:
  SimElement(std::int32_t pid, sim::World snapshot = nullptr, const json* node = nullptr,
             std::optional<double> replyDelayMs = std::nullopt)
      : pid(pid), snapshot(std::move(snapshot)), node(node), replyDelayMs(replyDelayMs) {}

  bool isApplication() const { return node == nullptr; }

  const std::int32_t pid;
  const sim::World snapshot;
  const json* const node;
  const std::optional<double> replyDelayMs;
  mutable Timeout timeout{0};
};

sim::World currentWorld() { return sim::readOrReport(sim::WorldStore::current()); }

const json* findApplication(const json& world, std::int32_t pid) {
  auto accessibility = world.find("accessibility");
  if (accessibility == world.end()) return nullptr;
  auto applications = accessibility->find("applications");
  if (applications == accessibility->end()) return nullptr;
  for (const auto& application : *applications) {
    if (application.at("pid").get<std::int32_t>() == pid) return &application;
  }
  return nullptr;
}

// Converts an attribute's JSON encoding; returns the read's result code.
AXError convert(const json& value, const SimElement& owner, const sim::World& world, AXAttributeValue* out) {
  switch (value.type()) {
    case json::value_t::null: *out = std::monostate{}; return kAXErrorSuccess;
    case json::value_t::string: *out = value.get<std::string>(); return kAXErrorSuccess;
    case json::value_t::boolean: *out = value.get<bool>(); return kAXErrorSuccess;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: *out = value.get<double>(); return kAXErrorSuccess;
    case json::value_t::object:
      if (auto error = value.find("error"); error != value.end() && error->is_number_integer()) {
        return error->get<AXError>();
      }
      if (auto url = value.find("url"); url != value.end() && url->is_string()) {
        *out = AXURLValue{url->get<std::string>()};
        return kAXErrorSuccess;
      }
      *out = AXOtherValue{};
      return kAXErrorSuccess;
    case json::value_t::array: {
      std::vector<AXUIElement> elements;
      for (const auto& item : value) {
        if (!item.is_object()) {
          *out = AXOtherValue{};
          return kAXErrorSuccess;
        }
        elements.push_back(
            std::make_shared<SimElement>(owner.pid, world, &item, ownReplyDelay(item, owner.replyDelayMs)));
      }
      *out = std::move(elements);
      return kAXErrorSuccess;
    }
    default: *out = AXOtherValue{}; return kAXErrorSuccess;
  }
}

class SimAccessibility final : public Accessibility {
 public:
  bool isProcessTrusted() override {
    const sim::World world = currentWorld();
    if (!world) return false;
    auto accessibility = world->find("accessibility");
    if (accessibility == world->end()) return false;
    auto trusted = accessibility->find("trusted");
    return trusted != accessibility->end() && (trusted->is_boolean() ? trusted->get<bool>() : trusted->get<int>() != 0);
  }

  std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) override {
    std::vector<RunningApplication> result;
    const sim::World world = currentWorld();
    if (!world) return result;
    auto accessibility = world->find("accessibility");
    if (accessibility == world->end() || !accessibility->contains("applications")) return result;
    for (const auto& application : accessibility->at("applications")) {
      // An application without a process (-1) cannot be asked for anything.
      if (application.value("bundleIdentifier", "") == bundleIdentifier &&
          application.at("pid").get<std::int32_t>() != -1) {
        result.push_back({application.at("pid").get<std::int32_t>()});
      }
    }
    return result;
  }

  AXUIElement createApplication(std::int32_t processIdentifier) override {
    return std::make_shared<SimElement>(processIdentifier);
  }

  AXError setMessagingTimeout(const AXUIElement& element, float timeoutSeconds) override {
    const auto* target = dynamic_cast<const SimElement*>(element.get());
    if (!target || !validTimeout(timeoutSeconds)) return kAXErrorIllegalArgument;
    target->timeout.store(timeoutSeconds);
    return kAXErrorSuccess;
  }

  AXError setSystemWideMessagingTimeout(float timeoutSeconds) override {
    if (!validTimeout(timeoutSeconds)) return kAXErrorIllegalArgument;
    systemWideTimeout_.store(timeoutSeconds == 0 ? kDefaultMessagingTimeout : timeoutSeconds);
    return kAXErrorSuccess;
  }

  AXError copyAttributeValue(const AXUIElement& element, const std::string& attribute,
                             AXAttributeValue* outValue) override {
    if (!outValue) return kAXErrorIllegalArgument;
    // element may live inside *outValue (an element of an array read before); keep it alive.
    const AXUIElement keep = element;
    *outValue = std::monostate{};
    const auto* target = dynamic_cast<const SimElement*>(keep.get());
    if (!target) return kAXErrorIllegalArgument;
    const sim::World world = currentWorld();
    if (!world) return kAXErrorCannotComplete;
    if (!isTrusted(*world)) return kAXErrorAPIDisabled;
    const json* application = findApplication(*world, target->pid);
    if (!application) return kAXErrorCannotComplete;

    // The application answers after its reply delay, unless the caller gives up first.
    const double delayMs = target->replyDelayMs ? *target->replyDelayMs : application->value("replyDelayMs", 0.0);
    const float ownTimeout = target->timeout.load();
    const double timeoutMs = double(ownTimeout > 0 ? ownTimeout : systemWideTimeout_.load()) * 1000.0;
    if (delayMs > timeoutMs) {
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(timeoutMs));
      return kAXErrorCannotComplete;
    }
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delayMs));

    const json& node = target->isApplication() ? *application : *target->node;
    const sim::World& owner = target->isApplication() ? world : target->snapshot;
    if (attribute == "replyDelayMs" ||
        (target->isApplication() && (attribute == "bundleIdentifier" || attribute == "pid"))) {
      return kAXErrorAttributeUnsupported;  // settings of the simulation, not attributes
    }
    auto value = node.find(attribute);
    if (value == node.end()) return kAXErrorAttributeUnsupported;
    const AXError result = convert(*value, *target, owner, outValue);
    if (result != kAXErrorSuccess) *outValue = std::monostate{};
    return result;
  }

 private:
  static bool validTimeout(float seconds) { return seconds >= 0 && std::isfinite(seconds); }

  Timeout systemWideTimeout_{kDefaultMessagingTimeout};

  static bool isTrusted(const json& world) {
    auto accessibility = world.find("accessibility");
    if (accessibility == world.end()) return false;
    auto trusted = accessibility->find("trusted");
    return trusted != accessibility->end() && (trusted->is_boolean() ? trusted->get<bool>() : trusted->get<int>() != 0);
  }
};

}  // namespace

Accessibility& backendAccessibility() {
  static auto* accessibility = new SimAccessibility;
  return *accessibility;
}

}  // namespace orvo::platform
