#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::observer {

// The host of the meeting service's web pages: the only host of a meeting address, the only origin
// of a meeting's picture-in-picture window, and the origin text the browser shows in that window.
inline constexpr std::string_view meetingHost = "meet.google.com";

inline constexpr std::string_view aboutBlank = "about:blank";

// The labels of the button that takes a picture-in-picture window back to its tab.
inline constexpr std::array<std::string_view, 3> returnToTabLabels = {
    "탭으로 돌아가기",
    "Return to tab",
    "Back to tab",
};

// Text equality of the observer: the same characters under Unicode canonical equivalence, case and
// spaces significant.
bool textEquals(std::string_view a, std::string_view b);

// The meeting code named by an https address on the meeting host, or nothing.
std::optional<std::string> meetingID(std::string_view address);

// The first free-standing meeting code in the title of a picture-in-picture window, when the window
// shows a blank document, the meeting host as its origin and a return-to-tab button.
std::optional<std::string> pictureInPictureMeetingID(std::string_view documentURL, std::string_view title,
                                                     std::string_view chromeOrigin, bool hasReturnToTab);

bool isReturnToTabLabel(std::string_view label);

}  // namespace orvo::observer
