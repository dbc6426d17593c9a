#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace orvo::host {

// The library's one exception: where a code comes from (its domain), the code, and a line for logs.
class HostError : public std::exception {
 public:
  HostError(std::string domain, std::int64_t code, std::string detail = "");

  const std::string& domain() const noexcept { return domain_; }
  std::int64_t code() const noexcept { return code_; }
  const std::string& detail() const noexcept { return detail_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string domain_;
  std::int64_t code_;
  std::string detail_;
  std::string message_;
};

// The code a program reported: the route tool's "Audio routing failed: CODE" line, or a lease's
// {"error":CODE} reply. The route tool does not say which of its domains the code came from.
inline constexpr const char* kRouteDomain = "ORVORoute";
// An errno of a call the library made (spawning, pipes, the state file).
inline constexpr const char* kPOSIXDomain = "NSPOSIXErrorDomain";
// What the library itself found; the codes below.
inline constexpr const char* kHostDomain = "ORVOHost";

inline constexpr std::int64_t kTimedOut = 1;           // a program did not answer in time
inline constexpr std::int64_t kUnexpectedOutput = 2;   // a line, an exit or a file that breaks the contract
inline constexpr std::int64_t kLeaseBusy = 3;          // another process holds the lease's lock
inline constexpr std::int64_t kLeaseEnded = 4;         // the lease is gone: ended, killed or crashed
inline constexpr std::int64_t kUnreadableStateFile = 5;  // the saved-route file holds no saved route
inline constexpr std::int64_t kInvalidRequest = 6;     // a request the library cannot send (not UTF-8)

// Throws HostError(kPOSIXDomain, errno) naming what failed.
[[noreturn]] void throwSystemError(const std::string& what, int error);

}  // namespace orvo::host
