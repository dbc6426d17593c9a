// orvo-meet-microphone: one bounded accessibility pass over the browser's windows, reported as one
// JSON line on standard output. Every outcome is told in that line; the exit status is always 0.
#include <csignal>

#include "observer/observation.h"
#include "platform/standard_descriptors.h"

int main() {
  orvo::platform::ensureStandardDescriptorsOpen();
  // A host that stopped reading must not turn the run into a signal death.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    orvo::observer::emit(orvo::observer::observe());
  } catch (...) {
    // Nothing reaches standard error: a run that cannot build its result prints nothing.
  }
  return 0;
}
