/*
 * Writes an nlohmann::json value as compact text by walking it recursively into a single output
 * string: strings are checked for well-formed UTF-8 and escaped, integral floats are printed
 * without a fraction and others through shortestDecimal, and a value JSON cannot hold raises the
 * writer's invalid error, leaving the partial output unused. floatNumber prepares 32-bit floats so
 * the double written is the float's shortest decimal.
 */
#include "platform/json_serialization.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/error_record.h"
#include "platform/shortest_decimal.h"

namespace orvo::platform {
namespace {

[[noreturn]] void invalid() { throw ErrorRecord(kCocoaErrorDomain, kJSONWriteInvalidError); }

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not well formed.
size_t utf8SequenceLength(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  std::uint32_t codePoint;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  // A lead byte near the end, for example 0xE2 as the last byte of text, would need bytes past the
  // end; it is rejected rather than read beyond the string.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  // The smallest code point each length may carry: C0 80 decodes to 0 with length 2, below 0x80,
  // so that overlong form is rejected; surrogates and values above U+10FFFF are rejected as well.
  static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

void writeString(const std::string& text, std::string& out) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          const size_t length = utf8SequenceLength(text, i);
          if (length == 0) invalid();
          // A well-formed sequence is copied whole and i moves past it; the continue skips the
          // single-byte ++i below.
          out.append(text, i, length);
          i += length;
          continue;
        }
    }
    ++i;
  }
  out += '"';
}

void writeNumber(double value, std::string& out) {
  if (!std::isfinite(value)) invalid();
  char buffer[64];
  // Integral values under 1e15 print exactly with %.0f, so 3.0 is written as 3; the ternary turns
  // −0.0 into 0.0 so it is not printed as -0. Fractional or larger values go to shortestDecimal.
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%.0f", value == 0 ? 0.0 : value);
    out += buffer;
    return;
  }
  out += shortestDecimal(value);
}

void write(const nlohmann::json& value, std::string& out) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    // Integer kinds are written with std::to_string, so they never reach the floating-point path.
    case nlohmann::json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: writeNumber(value.get<double>(), out); break;
    case nlohmann::json::value_t::string: writeString(value.get_ref<const std::string&>(), out); break;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        write(item, out);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      // nlohmann's object is a std::map, so items come in ascending byte order of their keys.
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        writeString(key, out);
        out += ':';
        write(item, out);
      }
      out += '}';
      break;
    }
    // The remaining kinds, binary and discarded, have no JSON form and raise the invalid error.
    default: invalid();
  }
}

}  // namespace

std::string serializeJSON(const nlohmann::json& value) {
  std::string out;
  write(value, out);
  return out;
}

nlohmann::json floatNumber(float value) {
  // A non-finite float is kept as a double so serializeJSON rejects it later; a finite one becomes
  // the double nearest its shortest decimal, so 0.8f becomes the double 0.8, which writeNumber
  // prints as 0.8.
  if (!std::isfinite(value)) return static_cast<double>(value);
  return std::strtod(shortestDecimal(value).c_str(), nullptr);
}

}  // namespace orvo::platform
