#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The "processes" report: which processes use audio input and output and on which devices, whether
// the virtual devices are in use, their input-scope decibel volume, and which devices exist.
namespace orvo::route {

// The report object. Raises the device list's error record when that list cannot be read; every
// other unreadable value takes its default ("", 0, false, an empty list or an absent key).
nlohmann::json processReport();

// Whether the device with that UID is running in any process; false when it is absent or unreadable.
bool runningSomewhere(const std::string& uid);

// The device's volume in decibels on the input scope (used for the speaker too), widened from the
// 32-bit float the hardware holds; nothing when the device or the property is absent or unreadable,
// or the value is not a finite number.
std::optional<double> volumeDecibels(const std::string& uid);

}  // namespace orvo::route
