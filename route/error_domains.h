#pragma once

#include <cstdint>

#include "platform/error_record.h"

namespace orvo::route {

inline constexpr const char* kAudioDomain = "ORVOAudio";
inline constexpr const char* kVolumeDomain = "ORVOVolume";

inline constexpr std::int64_t kMalformedRequest = 400;
inline constexpr std::int64_t kDeviceUnavailable = 404;
// A failure that carries no error record (memory exhausted, a library's own exception), on the command
// line and in lease replies alike. No audio call answers 500, and 400 and 404 are taken.
inline constexpr std::int64_t kUnexpectedFailure = 500;

inline platform::ErrorRecord audioError(std::int64_t code) { return platform::ErrorRecord(kAudioDomain, code); }
inline platform::ErrorRecord volumeError(std::int64_t code) { return platform::ErrorRecord(kVolumeDomain, code); }

}  // namespace orvo::route
