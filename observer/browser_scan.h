#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "observer/element_reading.h"
#include "platform/accessibility.h"

namespace orvo::observer {

inline constexpr int chromeDepthLimit = 44;
inline constexpr int webDepthLimit = 44;
inline constexpr int buttonsDepthLimit = 59;
inline constexpr std::int64_t visitLimit = 10000;
inline constexpr std::chrono::milliseconds scanDuration{800};
inline constexpr float messagingTimeoutSeconds = 0.15f;

struct MeetingEntry {
  std::string meetingId;
  std::vector<std::string> buttons;  // labels of enabled buttons in depth-first pre-order, duplicates kept
};

// Shared by every walk of one scan.
struct ScanState {
  // No visit, window or application is started after it; a visit admitted before it finishes its
  // reads. Kept on the monotonic clock, so that a change of the system's clock during the pass can
  // neither stretch nor cut it.
  std::chrono::steady_clock::time_point deadline;
  std::int64_t visited = 0;  // visits counted, all walks and applications together
  bool complete = true;      // false once a visit was refused or a window list unreadable
  std::int64_t webAreas = 0;
  std::vector<MeetingEntry> meetings;

  explicit ScanState(std::chrono::steady_clock::time_point deadline) : deadline{deadline} {}
};

// What the browser's own interface of a picture-in-picture window has shown so far.
struct PictureInPictureSearch {
  std::string chromeOrigin;
  bool hasReturnToTab = false;
};

// One pass over the windows of the given browser applications, in order.
void scanBrowser(const std::vector<platform::RunningApplication>& applications, ScanState& state);

// The meeting code shown by a picture-in-picture window, or nothing.
std::optional<std::string> pictureInPictureID(const platform::AXUIElement& window, ScanState& state);

// Walks the browser's own interface of a window, leaving web content alone.
void chrome(const platform::AXUIElement& element, int depth, ScanState& state, PictureInPictureSearch& search);

// Walks a window down to its web areas and records the meetings they show.
void web(const platform::AXUIElement& element, const std::optional<std::string>& pipID, int depth, ScanState& state);

// The labels of the enabled buttons at and below element, in depth-first pre-order.
std::vector<std::string> buttons(const platform::AXUIElement& element, int depth, ScanState& state);

}  // namespace orvo::observer
