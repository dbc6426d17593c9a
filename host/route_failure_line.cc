/*
 * Parses the failure line strictly, so that other standard-error text is never mistaken for a
 * code.
 */
#include "host/route_failure_line.h"

#include <charconv>

namespace orvo::host {

std::optional<std::int64_t> routeFailureCode(std::string_view text) {
  constexpr std::string_view prefix = "Audio routing failed: ";
  if (!text.starts_with(prefix) || !text.ends_with('\n')) return std::nullopt;
  const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  // Rejects an empty code and a leading plus. For example, "Audio routing failed: -5\n" gives -5.
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  std::int64_t code = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  // Trailing characters, as in "12x", or a value beyond int64 reject the line.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return code;
}

}  // namespace orvo::host
