#pragma once

namespace orvo::route {

// What "orvo-audio-route --help" prints (the pointer to the documentation follows it). Also the
// source of the manual page, through help2man: a heading ends with a colon, an entry is indented.
inline constexpr const char* kUsageText = R"(Usage: orvo-audio-route [COMMAND [ARGUMENT]...]
Reports and switches the system's audio route onto the ORVO virtual microphone.
Each run performs one command and prints one line of JSON on standard output.

Commands:
  status                  whether the driver is installed, the default input and
                          output, and every device (also with no command)
  activate [OUTPUT-UID]   make the virtual microphone the default input and a
                          physical device the default output; print the route
                          that was in place (the saved route)
  restore INPUT-UID OUTPUT-UID
                          put a saved route back, with built-in fallbacks
  normalize               bring the virtual speaker to full volume, unmuted
  processes               which processes use audio input and output
  click X Y               post a left mouse click at the screen point X, Y
  lease LOCKPATH          hold an exclusive lock on LOCKPATH while standard input
                          stays open, answer one JSON request per input line,
                          and keep the virtual speaker's volume in step with
                          the chosen output
  --help                  print this text (as the only argument)
  --version               print the name and version (as the only argument)

Exit status:
  0   the report was written, or the lease ended with its standard input
  1   failure: "Audio routing failed: CODE" on standard error, where CODE 400
      is a bad command line (any other word, too) and 404 a needed device that
      is absent; the manual page lists the others
)";

}  // namespace orvo::route
