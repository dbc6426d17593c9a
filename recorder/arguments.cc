/*
 * Parses the recorder's two numeric arguments with strtod and strtol, each refusing trailing
 * characters or a value out of range.
 */
#include "recorder/arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

bool parse_max_seconds(const char* text, double* seconds) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0') return false;
  if (!std::isfinite(value) || value <= 0.0 || value > 3600.0) return false;
  *seconds = value;
  return true;
}

bool parse_parent_pid(const char* text, pid_t* pid) {
  char* end = nullptr;
  // Cleared first, since strtol sets ERANGE only on overflow and otherwise leaves errno as it was.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  if (value < 2 || value > std::numeric_limits<pid_t>::max()) return false;
  *pid = static_cast<pid_t>(value);
  return true;
}
