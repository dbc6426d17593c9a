/*
 * Answers the two terminal words: each printer writes its whole text to standard output and then
 * goes through flushed, which turns any write failure into exit status 1 with a message on
 * standard error.
 */
#include "platform/help_and_version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/build_info.h"

namespace orvo::platform {
namespace {

// A person asking for a text must learn that it did not arrive (a full disk, a closed descriptor).
int flushed(const char* program) {
  // fflush pushes out what is still buffered; ferror also catches a failure from an earlier write
  // whose data was already dropped, which a successful flush would not report.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "%s: cannot write on standard output: %s\n", program, std::strerror(errno));
  return 1;
}

}  // namespace

int printHelp(const char* program, const char* usage) {
  std::fputs(usage, stdout);
  std::printf("\nDocumentation: the manual page (man %s) and the files in\n%s, README.md first.\n", program,
              documentationDirectory());
  return flushed(program);
}

int printVersion(const char* program) {
  std::printf("%s %s\n", program, buildVersion());
  return flushed(program);
}

std::optional<int> answerHelpOrVersion(int argc, char** argv, const char* program, const char* usage) {
  // Only the exact command line counts: "prog --help extra" has argc 3 and is left to the program.
  if (argc != 2) return std::nullopt;
  const std::string_view word = argv[1];
  if (word == "--help") return printHelp(program, usage);
  if (word == "--version") return printVersion(program);
  return std::nullopt;
}

}  // namespace orvo::platform
