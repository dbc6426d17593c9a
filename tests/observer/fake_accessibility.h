#pragma once

// An in-memory accessibility interface for the observer's unit tests and benchmark. Elements are
// written as JSON objects in the world file's encoding: a string is text, {"url": ...} a URL, a
// boolean or number is itself, an array is an array of elements, {"error": CODE} fails the read,
// null succeeds with no value, and a missing attribute fails with kAXErrorAttributeUnsupported.
// A "name" key (never read by the observer) names an element for readsOf, and onRead, when set,
// runs before every read, so that a test can let time pass at a chosen read.

#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/accessibility.h"

namespace orvo::test {

class FakeAccessibility : public platform::Accessibility {
 public:
  struct Read {
    std::string element;  // its "name", or empty
    std::string attribute;
  };

  // applications: an array of application elements, each with its "pid" (never read by the observer)
  // and "AXWindows", listed in the array's order.
  FakeAccessibility(bool trusted, nlohmann::json applications)
      : trusted_(trusted), applications_(std::move(applications)) {}

  // An element handle over a JSON element kept alive by this fake.
  platform::AXUIElement element(const nlohmann::json& json) { return std::make_shared<Element>(&json); }

  bool isProcessTrusted() override { return trusted_; }

  std::vector<platform::RunningApplication> runningApplications(const std::string& bundleIdentifier) override {
    std::vector<platform::RunningApplication> found;
    if (bundleIdentifier != "com.google.Chrome") return found;
    for (const nlohmann::json& application : applications_)
      found.push_back({application.at("pid").get<std::int32_t>()});
    return found;
  }

  platform::AXUIElement createApplication(std::int32_t processIdentifier) override {
    for (const nlohmann::json& application : applications_) {
      if (application.at("pid").get<std::int32_t>() == processIdentifier) return element(application);
    }
    throw std::out_of_range("no application with process identifier " + std::to_string(processIdentifier));
  }

  platform::AXError setMessagingTimeout(const platform::AXUIElement&, float timeoutSeconds) override {
    timeouts.push_back(timeoutSeconds);
    return platform::kAXErrorSuccess;
  }

  platform::AXError setSystemWideMessagingTimeout(float timeoutSeconds) override {
    systemWideTimeouts.push_back({timeoutSeconds, reads.size()});
    return platform::kAXErrorSuccess;
  }

  platform::AXError copyAttributeValue(const platform::AXUIElement& handle, const std::string& attribute,
                                       platform::AXAttributeValue* outValue) override {
    *outValue = std::monostate{};
    const nlohmann::json& json = *static_cast<const Element&>(*handle).json;
    reads.push_back({json.value("name", ""), attribute});
    if (onRead) onRead(reads.back());
    const auto found = json.find(attribute);
    if (found == json.end()) return platform::kAXErrorAttributeUnsupported;
    const nlohmann::json& value = *found;
    if (value.is_object() && value.contains("error")) return value["error"].get<platform::AXError>();
    if (value.is_null()) return platform::kAXErrorSuccess;
    if (value.is_string()) {
      *outValue = value.get<std::string>();
    } else if (value.is_boolean()) {
      *outValue = value.get<bool>();
    } else if (value.is_number()) {
      *outValue = value.get<double>();
    } else if (value.is_object() && value.contains("url")) {
      *outValue = platform::AXURLValue{value["url"].get<std::string>()};
    } else if (value.is_array()) {
      std::vector<platform::AXUIElement> elements;
      for (const nlohmann::json& item : value) {
        if (!item.is_object()) {
          *outValue = platform::AXOtherValue{};
          return platform::kAXErrorSuccess;
        }
        elements.push_back(element(item));
      }
      *outValue = std::move(elements);
    } else {
      *outValue = platform::AXOtherValue{};
    }
    return platform::kAXErrorSuccess;
  }

  // The attributes read from the element with that "name", in order.
  std::vector<std::string> readsOf(const std::string& name) const {
    std::vector<std::string> names;
    for (const Read& read : reads) {
      if (read.element == name) names.push_back(read.attribute);
    }
    return names;
  }

  std::vector<Read> reads;
  std::vector<float> timeouts;
  std::function<void(const Read&)> onRead;
  struct SystemWideTimeout {
    float seconds;
    std::size_t readsBefore;  // how many attribute reads had been made when it was set
  };
  std::vector<SystemWideTimeout> systemWideTimeouts;

 private:
  struct Element : platform::AccessibilityElement {
    explicit Element(const nlohmann::json* json) : json(json) {}
    const nlohmann::json* json;
  };

  bool trusted_;
  nlohmann::json applications_;
};

// Installs a fake as the process's accessibility interface for one scope.
class InstalledAccessibility {
 public:
  explicit InstalledAccessibility(platform::Accessibility& accessibility) {
    platform::setAccessibility(&accessibility);
  }
  ~InstalledAccessibility() { platform::setAccessibility(nullptr); }
  InstalledAccessibility(const InstalledAccessibility&) = delete;
  InstalledAccessibility& operator=(const InstalledAccessibility&) = delete;
};

}  // namespace orvo::test
