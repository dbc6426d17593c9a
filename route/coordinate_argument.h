#pragma once

#include <string>

namespace orvo::route {

// One coordinate of the "click" command line, read by the C library's strtod rules in the C locale
// whatever the process locale is: decimal, hexadecimal floating, infinity and NaN forms. The text
// must not be empty, must not begin with white space and must be used up entirely; otherwise
// raises ("ORVOAudio", 400).
double parseCoordinate(const std::string& text);

}  // namespace orvo::route
