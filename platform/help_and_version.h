#pragma once

#include <optional>

namespace orvo::platform {

// "--help" and "--version", the two words every program answers for a person at the terminal. They
// are words of their own only as the whole command line: followed by anything they keep the meaning
// the program gave them before (an unknown command word, an ignored argument, a wrong command line),
// which is what the host application relies on.

// Writes usage on standard output, then where the manual page and the installed documentation are.
// Returns the exit status: 0, or 1 after a message on standard error when the text could not be
// written whole.
int printHelp(const char* program, const char* usage);

// Writes "PROGRAM VERSION" and a line feed on standard output; returns the exit status as printHelp.
int printVersion(const char* program);

// When argv is the program's name and "--help" or "--version", and nothing more: answers it and
// returns the exit status. Otherwise nothing, and the command line is the program's own.
std::optional<int> answerHelpOrVersion(int argc, char** argv, const char* program, const char* usage);

}  // namespace orvo::platform
