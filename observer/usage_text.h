#pragma once

namespace orvo::observer {

// What "orvo-meet-microphone --help" prints (the pointer to the documentation follows it). Also the
// source of the manual page, through help2man: a heading ends with a colon, an entry is indented.
inline constexpr const char* kUsageText = R"(Usage: orvo-meet-microphone
Makes one bounded accessibility pass over the windows of Google Chrome and prints
the Google Meet meetings it sees as one line of JSON on standard output. It takes
no arguments and ignores any it is given, except for the two below.

Options:
  --help      print this text (as the only argument)
  --version   print the name and version (as the only argument)

Exit status:
  0   always: every outcome is told by the JSON line's "reason", and nothing is
      written on standard error
)";

}  // namespace orvo::observer
