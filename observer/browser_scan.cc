#include "observer/browser_scan.h"

#include <initializer_list>
#include <iterator>
#include <string_view>
#include <utility>

#include "observer/element_reading.h"
#include "observer/meeting_code.h"

namespace orvo::observer {

namespace {

// Past the deadline nothing new is started: no visit, no window, no application. What a visit
// admitted before it reads still runs, each read bounded by the messaging timeout, so the pass ends
// at most one visit's reads after the deadline.
bool pastDeadline(const ScanState& state) { return std::chrono::steady_clock::now() > state.deadline; }

constexpr std::string_view webAreaRole = "AXWebArea";
constexpr std::string_view staticTextRole = "AXStaticText";
constexpr std::string_view buttonRole = "AXButton";

// The first step of every walk's call. A refused visit makes the scan incomplete, and the caller
// returns without reading anything from the element.
bool admitVisit(int depth, int depthLimit, ScanState& state) {
  if (depth > depthLimit) {
    state.complete = false;
    return false;
  }
  state.visited += 1;
  if (state.visited > visitLimit || pastDeadline(state)) {
    state.complete = false;
    return false;
  }
  return true;
}

std::string firstNonEmpty(std::initializer_list<std::string*> texts) {
  for (std::string* text : texts) {
    if (!text->empty()) return std::move(*text);
  }
  return {};
}

}  // namespace

void scanBrowser(const std::vector<platform::RunningApplication>& applications, ScanState& state) {
  platform::Accessibility& accessibility = platform::accessibility();
  // A timeout set on the application element bounds only the reads of that element, not those of
  // its windows and their children: only the process-wide one keeps a hung browser from holding
  // every read of the pass for the platform's long default.
  (void)accessibility.setSystemWideMessagingTimeout(messagingTimeoutSeconds);
  for (const platform::RunningApplication& application : applications) {
    if (pastDeadline(state)) {
      state.complete = false;
      break;
    }
    const platform::AXUIElement applicationElement = accessibility.createApplication(application.processIdentifier);
    // A failure to set the timeout shows later as failed reads; its result tells nothing more.
    (void)accessibility.setMessagingTimeout(applicationElement, messagingTimeoutSeconds);

    platform::AXAttributeValue windows = attribute(applicationElement, "AXWindows");
    auto* windowList = std::get_if<std::vector<platform::AXUIElement>>(&windows);
    if (windowList == nullptr) {
      state.complete = false;
      continue;
    }
    for (const platform::AXUIElement& window : *windowList) {
      if (pastDeadline(state)) {
        state.complete = false;
        break;
      }
      const std::optional<std::string> pipID = pictureInPictureID(window, state);
      web(window, pipID, 0, state);
      // Checked after the window rather than before it, so that an application listed after the
      // scan became incomplete still has its first window examined.
      if (!state.complete) break;
    }
  }
}

std::optional<std::string> pictureInPictureID(const platform::AXUIElement& window, ScanState& state) {
  const std::string documentURL = string(window, "AXDocument");
  if (!textEquals(documentURL, aboutBlank)) return std::nullopt;
  PictureInPictureSearch search;
  chrome(window, 0, state, search);
  if (!textEquals(search.chromeOrigin, meetingHost) || !search.hasReturnToTab) return std::nullopt;
  const std::string title = string(window, "AXTitle");
  return pictureInPictureMeetingID(documentURL, title, search.chromeOrigin, search.hasReturnToTab);
}

void chrome(const platform::AXUIElement& element, int depth, ScanState& state, PictureInPictureSearch& search) {
  if (!admitVisit(depth, chromeDepthLimit, state)) return;
  const std::string role = string(element, "AXRole");
  if (textEquals(role, webAreaRole)) return;
  if (textEquals(role, staticTextRole)) {
    for (const char* name : {"AXValue", "AXTitle", "AXDescription"}) {
      if (textEquals(string(element, name), meetingHost)) {
        search.chromeOrigin = meetingHost;
        break;
      }
    }
  }
  if (textEquals(role, buttonRole)) {
    std::string description = string(element, "AXDescription");
    std::string title = string(element, "AXTitle");
    if (isReturnToTabLabel(firstNonEmpty({&description, &title}))) search.hasReturnToTab = true;
  }
  for (const platform::AXUIElement& child : children(element)) {
    chrome(child, depth + 1, state, search);
    if (!state.complete) break;
  }
}

void web(const platform::AXUIElement& element, const std::optional<std::string>& pipID, int depth, ScanState& state) {
  if (!admitVisit(depth, webDepthLimit, state)) return;
  const std::string role = string(element, "AXRole");
  if (!textEquals(role, webAreaRole)) {
    for (const platform::AXUIElement& child : children(element)) {
      web(child, pipID, depth + 1, state);
      if (!state.complete) break;
    }
    return;
  }
  // A web area nested in this one is content of this page: the walk stops here.
  state.webAreas += 1;
  const std::string url = string(element, "AXURL");
  std::optional<std::string> code = meetingID(url);
  if (!code) {
    if (!textEquals(url, aboutBlank) || !pipID) return;
    code = pipID;
  }
  std::vector<std::string> labels = buttons(element, 0, state);
  state.meetings.push_back(MeetingEntry{std::move(*code), std::move(labels)});
}

std::vector<std::string> buttons(const platform::AXUIElement& element, int depth, ScanState& state) {
  if (!admitVisit(depth, buttonsDepthLimit, state)) return {};
  const std::string role = string(element, "AXRole");
  std::vector<std::string> result;
  if (textEquals(role, buttonRole)) {
    const platform::AXAttributeValue enabled = attribute(element, "AXEnabled");
    const bool disabled = std::holds_alternative<bool>(enabled) && !std::get<bool>(enabled);
    if (!disabled) {
      std::string description = string(element, "AXDescription");
      std::string title = string(element, "AXTitle");
      std::string help = string(element, "AXHelp");
      std::string label = firstNonEmpty({&description, &title, &help});
      if (!label.empty()) result.push_back(std::move(label));
    }
  }
  // The children of a disabled button are walked like any others.
  for (const platform::AXUIElement& child : children(element)) {
    std::vector<std::string> labels = buttons(child, depth + 1, state);
    result.insert(result.end(), std::make_move_iterator(labels.begin()), std::make_move_iterator(labels.end()));
    if (!state.complete) break;
  }
  return result;
}

}  // namespace orvo::observer
