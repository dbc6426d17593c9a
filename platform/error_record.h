#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace orvo::platform {

// The one carrier of failures: a domain and a signed code, nothing else (the platform error object
// built without user information). Raised where an operation fails, caught only at the program
// boundaries that turn it into output.
class ErrorRecord : public std::exception {
 public:
  ErrorRecord(std::string domain, std::int64_t code) : domain_(std::move(domain)), code_(code) {}

  const std::string& domain() const noexcept { return domain_; }
  std::int64_t code() const noexcept { return code_; }
  const char* what() const noexcept override { return domain_.c_str(); }

  friend bool operator==(const ErrorRecord& a, const ErrorRecord& b) {
    return a.domain_ == b.domain_ && a.code_ == b.code_;
  }

 private:
  std::string domain_;
  std::int64_t code_;
};

inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";

}  // namespace orvo::platform
