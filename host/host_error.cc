/*
 * Builds HostError's log line, and wraps an errno as a POSIX-domain HostError.
 */
#include "host/host_error.h"

#include <cstring>

namespace orvo::host {

HostError::HostError(std::string domain, std::int64_t code, std::string detail)
    : domain_(std::move(domain)), code_(code), detail_(std::move(detail)) {
  // Without detail this is, for example, "ORVOHost 1"; any detail follows a colon.
  message_ = domain_ + " " + std::to_string(code_);
  if (!detail_.empty()) message_ += ": " + detail_;
}

void throwSystemError(const std::string& what, int error) {
  throw HostError(kPOSIXDomain, error, what + ": " + std::strerror(error));
}

}  // namespace orvo::host
