#include "platform/shortest_decimal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>

namespace orvo::platform {
namespace {

// An n-digit decimal: mantissa * 10^(exponent - (digits - 1)), 10^(digits-1) <= mantissa < 10^digits.
struct Decimal {
  std::uint64_t mantissa;
  int exponent;  // of the leading digit
  int digits;
};

std::uint64_t powerOfTen(int n) {
  std::uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The n-digit decimal nearest `value` (> 0), rounded by printf, which rounds exactly (ties to even).
Decimal nearest(double value, int digits) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
  Decimal d{0, 0, digits};
  const char* p = text;
  // The decimal point is the locale's; take the digits around it.
  for (; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.mantissa = d.mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  d.exponent = static_cast<int>(std::strtol(p + 1, nullptr, 10));
  return d;
}

Decimal above(Decimal d) {
  if (++d.mantissa == powerOfTen(d.digits)) {
    d.mantissa /= 10;
    ++d.exponent;
  }
  return d;
}

// Below a power of ten the n-digit decimals are ten times closer together.
Decimal below(Decimal d) {
  if (d.mantissa == powerOfTen(d.digits - 1)) return {powerOfTen(d.digits) - 1, d.exponent - 1, d.digits};
  --d.mantissa;
  return d;
}

template <typename T>
T readBack(const Decimal& d) {
  char text[48];
  // No decimal point, so the locale cannot change how it reads.
  std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(d.mantissa),
                d.exponent - (d.digits - 1));
  if constexpr (std::is_same_v<T, float>) {
    return std::strtof(text, nullptr);
  } else {
    return std::strtod(text, nullptr);
  }
}

// The n-digit decimal nearest `value` among those that read back as it, if there is one. When the
// nearest one does not, its neighbour on the other side still can: the gap to the next float is
// twice as wide above a power of two as below it.
template <typename T>
bool roundTrip(T value, int digits, Decimal& found) {
  const Decimal closest = nearest(value, digits);
  if (readBack<T>(closest) == value) {
    found = closest;
    return true;
  }
  for (const Decimal& d : {above(closest), below(closest)}) {
    if (readBack<T>(d) == value) {
      found = d;
      return true;
    }
  }
  return false;
}

template <typename T>
std::string write(T value) {
  std::string out;
  if (std::signbit(value)) out += '-';
  if (std::isnan(value)) return out + "nan";
  value = std::fabs(value);
  if (std::isinf(value)) return out + "inf";
  if (value == 0) return out + "0";

  // Whether some n-digit decimal reads back as the value only grows with n, so search for the
  // smallest such n; max_digits10 digits always do.
  int low = 1;
  int high = std::numeric_limits<T>::max_digits10;
  Decimal shortest{};
  roundTrip(value, high, shortest);
  while (low < high) {
    const int middle = (low + high) / 2;
    Decimal found;
    if (roundTrip(value, middle, found)) {
      shortest = found;
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  while (shortest.mantissa % 10 == 0 && shortest.digits > 1) {
    shortest.mantissa /= 10;
    --shortest.digits;
  }

  const std::string digits = std::to_string(shortest.mantissa);
  const int n = shortest.digits;
  const int scale = shortest.exponent - (n - 1);  // value ~ digits * 10^scale
  const int absExponent = std::abs(shortest.exponent);
  const int scientificLength = (n == 1 ? 1 : n + 1) + 2 + (absExponent >= 100 ? 3 : 2);
  const int fixedLength = scale >= 0 ? n + scale : (n + scale > 0 ? n + 1 : 2 - scale);
  if (fixedLength > scientificLength) {
    out += digits[0];
    if (n > 1) out.append(".").append(digits, 1);
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "e%c%02d", shortest.exponent < 0 ? '-' : '+', absExponent);
    return out + exponent;
  }
  if (scale > 0) {
    // The digits end left of the units place; what is written is the value's exact integer.
    char integer[400];
    std::snprintf(integer, sizeof integer, "%.0f", static_cast<double>(value));
    return out + integer;
  }
  if (n + scale > 0) {
    out.append(digits, 0, n + scale);
    if (scale < 0) out.append(".").append(digits, n + scale);
    return out;
  }
  return out.append("0.").append(static_cast<size_t>(-(n + scale)), '0').append(digits);
}

}  // namespace

std::string shortestDecimal(double value) { return write(value); }
std::string shortestDecimal(float value) { return write(value); }

}  // namespace orvo::platform
