#pragma once

// Builders of accessibility elements in the world file's JSON encoding, for the observer's tests.

#include <string>

#include <nlohmann/json.hpp>

namespace orvo::test {

inline nlohmann::json group(nlohmann::json children) {
  return {{"AXRole", "AXGroup"}, {"AXChildren", std::move(children)}};
}

// element wrapped in `levels` groups.
inline nlohmann::json nested(nlohmann::json element, int levels) {
  for (int i = 0; i < levels; ++i) element = group(nlohmann::json::array({std::move(element)}));
  return element;
}

inline nlohmann::json button(const std::string& description, bool enabled = true) {
  return {{"AXRole", "AXButton"}, {"AXDescription", description}, {"AXEnabled", enabled}};
}

inline nlohmann::json staticText(const std::string& value) { return {{"AXRole", "AXStaticText"}, {"AXValue", value}}; }

inline nlohmann::json webArea(const std::string& url, nlohmann::json children = nlohmann::json::array()) {
  return {{"AXRole", "AXWebArea"}, {"AXURL", {{"url", url}}}, {"AXChildren", std::move(children)}};
}

inline nlohmann::json window(const std::string& document, nlohmann::json children) {
  return {{"AXRole", "AXWindow"}, {"AXDocument", {{"url", document}}}, {"AXChildren", std::move(children)}};
}

// A meeting tab: the window's document and its web area both have the meeting's address.
inline nlohmann::json meetingWindow(const std::string& code, nlohmann::json content = nlohmann::json::array()) {
  const std::string url = "https://meet.google.com/" + code;
  return window(url, nlohmann::json::array({webArea(url, std::move(content))}));
}

// The browser's picture-in-picture window: a blank document, the browser's own interface with the
// given elements (origin text, return-to-tab button), and the web content.
inline nlohmann::json pictureInPictureWindow(const std::string& title, nlohmann::json interface,
                                             nlohmann::json webContent) {
  nlohmann::json result =
      window("about:blank", nlohmann::json::array({group(std::move(interface)), std::move(webContent)}));
  result["AXTitle"] = title;
  return result;
}

// A simulated machine with no audio devices whose accessibility lists these applications.
inline nlohmann::json worldWith(nlohmann::json applications, bool trusted = true) {
  return {{"osVersion", "14.5.0"},
          {"defaultInput", 0},
          {"defaultOutput", 0},
          {"devices", nlohmann::json::array()},
          {"processes", nlohmann::json::array()},
          {"faults", nlohmann::json::array()},
          {"postedEvents", nlohmann::json::array()},
          {"accessibility", {{"trusted", trusted}, {"applications", std::move(applications)}}}};
}

}  // namespace orvo::test
