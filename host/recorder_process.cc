#include "host/recorder_process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace orvo::host {
namespace {

SpawnOptions recorderSpawnOptions(const RecordingOptions& options) {
  SpawnOptions spawn;
  // The recorder writes nothing on standard output, and on standard error only its usage line (exit
  // status 2 says the same); a pipe nobody reads could fill and stall it.
  spawn.pipeOutput = false;
  spawn.pipeError = false;
  spawn.fileSizeLimit = options.fileSizeLimit;
  return spawn;
}

// The shortest text that reads back as the same number ("2.5", "3600").
std::string secondsArgument(double seconds) {
  char text[64];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, seconds);
    if (std::strtod(text, nullptr) == seconds) break;
  }
  return text;
}

}  // namespace

RecorderProcess::RecorderProcess(const ProgramLauncher& launcher, std::string wavPath, std::string eventsPath,
                                 const RecordingOptions& options)
    : wavPath_(std::move(wavPath)),
      eventsPath_(std::move(eventsPath)),
      child_(launcher.start("orvo-demo-recorder",
                            {wavPath_, eventsPath_, secondsArgument(options.maxSeconds), std::to_string(getpid())},
                            recorderSpawnOptions(options))) {}

RecorderProcess::~RecorderProcess() {
  if (child_.pid() > 0 && !child_.exitStatus()) stop();
}

ExitStatus RecorderProcess::stop(std::chrono::milliseconds grace) { return child_.terminate(grace); }

}  // namespace orvo::host
