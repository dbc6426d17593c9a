#pragma once

#include <string>

namespace orvo::platform {

// The shortest decimal text that reads back as exactly `value`, written as std::to_chars(first, last,
// value) writes it: of the shortest digit strings the one nearest the exact value, in fixed notation
// unless scientific is shorter ("0.001", "1e-05", "123400000", "1.234e+09"); fixed notation of a
// value whose shortest digits end left of the units place gives its exact integer value. Infinities
// and NaN come out as "inf", "-inf", "nan" and "-nan".
//
// Floating-point std::to_chars is missing before macOS 13.3, so the programs use this everywhere.
// It relies only on the C library's correctly rounded printf("%.*e") and strtod/strtof and is
// independent of the C locale's decimal point.
std::string shortestDecimal(double value);
std::string shortestDecimal(float value);

}  // namespace orvo::platform
