// The numeric command-line arguments: the coordinates of "click", and the recorder's MAX_SECONDS and
// PARENT_PID.
//
// Properties: an accepted coordinate is a text that is not empty, does not begin with white space,
// holds no NUL and that strtod in the C locale uses up whole, and its value is strtod's, to the bit;
// every refusal is ("ORVOAudio", 400). An accepted MAX_SECONDS is finite, above 0 and at most 3600; an
// accepted PARENT_PID is at least 2 and is the integer the text spells; a refused argument leaves the
// value it would have set untouched. The shortest decimal of an accepted coordinate is accepted as
// the same coordinate.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/error_record.h"
#include "platform/shortest_decimal.h"
#include "recorder/arguments.h"
#include "route/coordinate_argument.h"
#include "route/error_domains.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_property.h"

namespace {

bool sameNumber(double a, double b) { return std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof a) == 0; }

bool isCWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::optional<double> coordinate(const std::string& text) {
  try {
    return orvo::route::parseCoordinate(text);
  } catch (const orvo::platform::ErrorRecord& error) {
    FUZZ_PROPERTY(error.domain() == orvo::route::kAudioDomain && error.code() == orvo::route::kMalformedRequest,
                  "a coordinate is refused with (\"ORVOAudio\", 400)");
    return std::nullopt;
  }
}

void checkCoordinate(const std::string& text) {
  const std::optional<double> value = coordinate(text);
  // The process runs in the C locale, so strtod here reads as parseCoordinate's own C locale does.
  char* end = nullptr;
  const double expected = std::strtod(text.c_str(), &end);
  const bool whole = !text.empty() && end == text.c_str() + text.size();
  const bool acceptable =
      !text.empty() && !isCWhiteSpace(text.front()) && text.find('\0') == std::string::npos && whole;
  FUZZ_PROPERTY(value.has_value() == acceptable,
                "a coordinate is accepted exactly when strtod uses up the whole text, with no white space first");
  if (!value) return;
  FUZZ_PROPERTY(sameNumber(*value, expected), "a coordinate's value is strtod's");
  const std::optional<double> again = coordinate(orvo::platform::shortestDecimal(*value));
  FUZZ_PROPERTY(again && sameNumber(*again, *value), "a coordinate's shortest decimal is the same coordinate");
}

void checkMaxSeconds(const char* text) {
  const double untouched = -7.25;
  double seconds = untouched;
  if (!parse_max_seconds(text, &seconds)) {
    FUZZ_PROPERTY(std::memcmp(&seconds, &untouched, sizeof seconds) == 0, "a refused MAX_SECONDS sets nothing");
    return;
  }
  FUZZ_PROPERTY(std::isfinite(seconds) && seconds > 0 && seconds <= 3600, "MAX_SECONDS lies in (0, 3600]");
  char* end = nullptr;
  FUZZ_PROPERTY(sameNumber(std::strtod(text, &end), seconds) && *end == '\0',
                "MAX_SECONDS is the number the whole text spells");
}

void checkParentPid(const char* text) {
  const pid_t untouched = -7;
  pid_t pid = untouched;
  if (!parse_parent_pid(text, &pid)) {
    FUZZ_PROPERTY(pid == untouched, "a refused PARENT_PID sets nothing");
    return;
  }
  FUZZ_PROPERTY(pid >= 2, "PARENT_PID is at least 2");
  char* end = nullptr;
  errno = 0;
  const long long spelled = std::strtoll(text, &end, 10);
  FUZZ_PROPERTY(errno == 0 && *end == '\0' && spelled == pid, "PARENT_PID is the integer the whole text spells");
  pid_t again = untouched;
  FUZZ_PROPERTY(parse_parent_pid(std::to_string(pid).c_str(), &again) && again == pid,
                "PARENT_PID written back reads as the same process id");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  // The first byte says which argument the rest is, so that each parser sees whole texts.
  const std::uint8_t which = in.byte();
  const std::string text = in.rest();
  switch (which % 3) {
    case 0: checkCoordinate(text); break;
    // Command-line arguments end at their first NUL.
    case 1: checkMaxSeconds(text.c_str()); break;
    default: checkParentPid(text.c_str()); break;
  }
  return 0;
}
