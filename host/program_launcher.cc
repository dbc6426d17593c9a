/*
 * Finds the helper programs in one directory and starts them with a shared environment merged into
 * each launch. An optional observer receives every protocol line the clients read back.
 * directoryOf derives that directory from argv[0], searching PATH as a shell does when argv[0] has
 * no slash.
 */
#include "host/program_launcher.h"

#include <unistd.h>

#include <cstdlib>

namespace orvo::host {

ProgramLauncher::ProgramLauncher(std::string binaryDirectory, std::map<std::string, std::string> environment)
    : binaryDirectory_(std::move(binaryDirectory)), environment_(std::move(environment)) {}

std::string ProgramLauncher::directoryOf(const std::string& argv0) {
  const auto slash = argv0.rfind('/');
  // For example, "/usr/bin/host" gives "/usr/bin", and "/host" gives "/" rather than an empty
  // string.
  if (slash != std::string::npos) return slash == 0 ? "/" : argv0.substr(0, slash);
  // Started by name: the shell found it on PATH, and so do we.
  const char* path = std::getenv("PATH");
  for (std::string_view rest = path ? path : ""; !rest.empty();) {
    const auto colon = rest.find(':');
    std::string directory(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty PATH entry means the current directory, as in a shell.
    if (directory.empty()) directory = ".";
    if (access((directory + "/" + argv0).c_str(), X_OK) == 0) return directory;
  }
  // Reached when PATH is unset or no entry holds an executable of that name.
  return ".";
}

std::string ProgramLauncher::programPath(std::string_view program) const {
  return binaryDirectory_ + "/" + std::string(program);
}

ChildProcess ProgramLauncher::start(std::string_view program, const std::vector<std::string>& args,
                                    SpawnOptions options) const {
  // try_emplace keeps any variable the caller already set in options, so per-launch values win
  // over the launcher's.
  for (const auto& [name, value] : environment_) options.environment.try_emplace(name, value);
  return ChildProcess(programPath(program), args, options);
}

void ProgramLauncher::reportLine(std::string_view program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& request, const std::string& line) const {
  if (observer_) observer_(program, args, request, line);
}

}  // namespace orvo::host
