#include "host/program_launcher.h"

namespace orvo::host {

ProgramLauncher::ProgramLauncher(std::string binaryDirectory, std::map<std::string, std::string> environment)
    : binaryDirectory_(std::move(binaryDirectory)), environment_(std::move(environment)) {}

std::string ProgramLauncher::directoryOf(const std::string& argv0) {
  const auto slash = argv0.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : argv0.substr(0, slash);
}

std::string ProgramLauncher::programPath(std::string_view program) const {
  return binaryDirectory_ + "/" + std::string(program);
}

ChildProcess ProgramLauncher::start(std::string_view program, const std::vector<std::string>& args,
                                    SpawnOptions options) const {
  for (const auto& [name, value] : environment_) options.environment.try_emplace(name, value);
  return ChildProcess(programPath(program), args, options);
}

void ProgramLauncher::reportLine(std::string_view program, const std::vector<std::string>& args,
                                 const std::string& line) const {
  if (observer_) observer_(program, args, line);
}

}  // namespace orvo::host
