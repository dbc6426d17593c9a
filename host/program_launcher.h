#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/child_process.h"

namespace orvo::host {

// Where the ORVO programs are and what every one of them gets in its environment (ORVO_SIM_WORLD on
// the simulated machine, for instance). Each typed client starts its program through one.
class ProgramLauncher {
 public:
  // Told of every line the library reads from a program's standard output: the program's name, its
  // arguments, the lease request the line answers (empty for a lease's first line and for the other
  // programs) and the line without its line feed. For a host's protocol log, or a test's schema check.
  using LineObserver = std::function<void(std::string_view program, const std::vector<std::string>& args,
                                          const std::vector<std::string>& request, const std::string& line)>;

  explicit ProgramLauncher(std::string binaryDirectory, std::map<std::string, std::string> environment = {});

  // The directory of the running program (from argv[0], looked up on PATH when it holds no slash),
  // where an installed host finds the programs installed beside it.
  static std::string directoryOf(const std::string& argv0);

  std::string programPath(std::string_view program) const;
  const std::map<std::string, std::string>& environment() const { return environment_; }

  ChildProcess start(std::string_view program, const std::vector<std::string>& args, SpawnOptions options) const;

  void setLineObserver(LineObserver observer) { observer_ = std::move(observer); }
  void reportLine(std::string_view program, const std::vector<std::string>& args, const std::vector<std::string>& request,
                  const std::string& line) const;

 private:
  std::string binaryDirectory_;
  std::map<std::string, std::string> environment_;
  LineObserver observer_;
};

}  // namespace orvo::host
