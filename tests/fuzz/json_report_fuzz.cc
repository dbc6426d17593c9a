// The JSON report writer and the shortest-float formatter.
//
// Properties: a value the writer accepts is written as one line that reads back as the same value
// (every number to the same bits, except that minus zero is written as 0), with every object's keys
// in ascending byte order, a solidus always escaped and nothing but control characters escaped; the
// writer refuses exactly the values that hold a non-finite number or text that is not UTF-8. A
// float's JSON number reads back with strtof as the same float and is its shortest decimal (an
// integral one is written as an integer, as every integral number is). The shortest decimal of a
// float or double reads back with strtof/strtod as the same value and is the text std::to_chars
// writes.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error_record.h"
#include "platform/json_serialization.h"
#include "platform/shortest_decimal.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_property.h"

namespace {

using nlohmann::json;
using orvo::platform::ErrorRecord;

template <typename T>
bool sameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename T>
std::string toChars(T value) {
  char buffer[128];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  FUZZ_PROPERTY(result.ec == std::errc(), "std::to_chars has room");
  return std::string(buffer, result.ptr);
}

template <typename T>
void checkShortest(T value) {
  const std::string text = orvo::platform::shortestDecimal(value);
  FUZZ_PROPERTY(text == toChars(value), "the shortest decimal is the text std::to_chars writes");
  char* end = nullptr;
  const T back = sizeof(T) == sizeof(float) ? std::strtof(text.c_str(), &end) : std::strtod(text.c_str(), &end);
  FUZZ_PROPERTY(end == text.c_str() + text.size(), "the shortest decimal reads back whole");
  if (std::isnan(value)) {
    FUZZ_PROPERTY(std::isnan(back) && std::signbit(back) == std::signbit(value), "NaN reads back as NaN");
  } else {
    FUZZ_PROPERTY(sameBits(back, value), "the shortest decimal reads back as the same bits");
  }
}

json build(FuzzInput& in, int depth) {
  switch (in.byte() % 9) {
    case 0: return nullptr;
    case 1: return (in.byte() & 1) != 0;
    case 2: return in.bits<std::int64_t>();
    case 3: return in.bits<std::uint64_t>();
    case 4: return in.bits<double>();
    case 5: return orvo::platform::floatNumber(in.bits<float>());
    case 6: return in.text(32);
    case 7: {
      json array = json::array();
      const int count = depth < 6 ? in.byte() % 5 : 0;
      for (int i = 0; i < count; ++i) array.push_back(build(in, depth + 1));
      return array;
    }
    default: {
      json object = json::object();
      const int count = depth < 6 ? in.byte() % 5 : 0;
      for (int i = 0; i < count; ++i) object[in.text(16)] = build(in, depth + 1);
      return object;
    }
  }
}

bool holdsNonFinite(const json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (holdsNonFinite(item)) return true;
    }
  }
  return false;
}

// Whether some text in value is not UTF-8, by the JSON library's own strict check.
bool holdsBadText(const json& value) {
  try {
    (void)value.dump(-1, ' ', false, json::error_handler_t::strict);
    return false;
  } catch (const json::type_error&) {
    return true;
  }
}

// Compares what was written with what was read back, in the order the text holds the keys.
void checkSame(const json& written, const nlohmann::ordered_json& read) {
  if (written.is_number()) {
    FUZZ_PROPERTY(read.is_number(), "a number reads back as a number");
    if (written.is_number_float()) {
      const double original = written.get<double>();
      const double back = read.get<double>();
      if (original == 0) {
        FUZZ_PROPERTY(back == 0, "zero reads back as zero");
      } else {
        FUZZ_PROPERTY(sameBits(back, original), "a float reads back as the same bits");
        if (!read.is_number_float()) {
          // Written without a fraction: the integer read must be the value itself, not a rounding.
          FUZZ_PROPERTY(std::trunc(original) == original, "only an integral float is written as an integer");
        }
      }
    } else if (written.is_number_unsigned()) {
      FUZZ_PROPERTY(read.is_number_integer() && read.get<std::uint64_t>() == written.get<std::uint64_t>(),
                    "an unsigned integer reads back unchanged");
    } else {
      FUZZ_PROPERTY(read.is_number_integer() && read.get<std::int64_t>() == written.get<std::int64_t>(),
                    "an integer reads back unchanged");
    }
    return;
  }
  FUZZ_PROPERTY(written.type() == read.type(), "every value reads back with its type");
  if (written.is_array()) {
    FUZZ_PROPERTY(written.size() == read.size(), "an array reads back with its length");
    for (std::size_t i = 0; i < written.size(); ++i) checkSame(written[i], read[i]);
  } else if (written.is_object()) {
    FUZZ_PROPERTY(written.size() == read.size(), "an object reads back with its keys");
    const std::string* previous = nullptr;
    for (const auto& [key, item] : read.items()) {
      FUZZ_PROPERTY(previous == nullptr || *previous < key, "keys come in ascending byte order");
      previous = &key;
      FUZZ_PROPERTY(written.contains(key), "a key reads back unchanged");
      checkSame(written[key], item);
    }
  } else {
    FUZZ_PROPERTY(written.dump() == read.dump(), "a string, boolean or null reads back unchanged");
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line; inside strings a solidus is escaped, and only control characters use \u escapes.
void checkText(const std::string& text) {
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    FUZZ_PROPERTY(c >= 0x20, "no control character is written as it is");
    if (!inString) {
      FUZZ_PROPERTY(c != ' ', "the report is compact");
      if (c == '"') inString = true;
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '/') {
      FUZZ_PROPERTY(false, "a solidus inside a string is escaped");
    } else if (c == '\\') {
      FUZZ_PROPERTY(i + 1 < text.size(), "an escape is complete");
      const char next = text[++i];
      if (next == 'u') {
        FUZZ_PROPERTY(i + 4 < text.size(), "a \\u escape has four digits");
        int code = 0;
        for (int k = 1; k <= 4; ++k) code = code * 16 + hexDigit(text[i + k]);
        FUZZ_PROPERTY(code >= 0 && code < 0x20 && code != '\b' && code != '\f' && code != '\n' && code != '\r' &&
                          code != '\t',
                      "only control characters without a short escape are written as \\u escapes");
        i += 4;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  checkShortest(in.bits<double>());
  checkShortest(in.bits<float>());

  const float single = in.bits<float>();
  const json number = orvo::platform::floatNumber(single);
  if (std::isfinite(single)) {
    const std::string text = orvo::platform::serializeJSON(number);
    const float back = std::strtof(text.c_str(), nullptr);
    FUZZ_PROPERTY(sameBits(back, single) || (single == 0 && back == 0), "a float's JSON number reads back as it");
    // Integral values are written as integers (1e10 as 10000000000), as every integral number is.
    const bool integral = std::trunc(single) == single && std::fabs(single) < 1e15f;
    FUZZ_PROPERTY(integral || text == orvo::platform::shortestDecimal(single),
                  "a float's JSON number is its shortest decimal");
  }

  const json value = build(in, 0);
  const bool refusable = holdsNonFinite(value) || holdsBadText(value);
  std::string text;
  try {
    text = orvo::platform::serializeJSON(value);
  } catch (const ErrorRecord& error) {
    FUZZ_PROPERTY(error.domain() == orvo::platform::kCocoaErrorDomain &&
                      error.code() == orvo::platform::kJSONWriteInvalidError,
                  "the writer refuses with its own error record");
    FUZZ_PROPERTY(refusable, "only a non-finite number or text that is not UTF-8 is refused");
    return 0;
  }
  FUZZ_PROPERTY(!refusable, "a non-finite number or text that is not UTF-8 is refused");
  checkText(text);
  nlohmann::ordered_json read;
  try {
    read = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::exception&) {
    FUZZ_PROPERTY(false, "the report reads back as JSON");
  }
  checkSame(value, read);
  return 0;
}
