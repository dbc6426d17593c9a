// orvo-meet-microphone: one bounded accessibility pass over the browser's windows, reported as one
// JSON line on standard output. Every outcome is told in that line; the exit status is always 0.
#include <csignal>

#include "observer/observation.h"
#include "observer/usage_text.h"
#include "platform/help_and_version.h"
#include "platform/standard_descriptors.h"

int main(int argc, char** argv) {
  using orvo::platform::answerHelpOrVersion;
  // A host that stopped reading must not turn the run, or --help, into a signal death.
  std::signal(SIGPIPE, SIG_IGN);
  if (auto status = answerHelpOrVersion(argc, argv, "orvo-meet-microphone", orvo::observer::kUsageText)) return *status;
  orvo::platform::ensureStandardDescriptorsOpen();
  try {
    orvo::observer::emit(orvo::observer::observe());
  } catch (...) {
    // Nothing reaches standard error: a run that cannot build its result prints nothing.
  }
  return 0;
}
