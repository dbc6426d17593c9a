#include <csignal>
#include <string>
#include <vector>

#include "platform/audio_hardware.h"
#include "platform/help_and_version.h"
#include "platform/standard_descriptors.h"
#include "route/audio_properties.h"
#include "route/aux/click.h"
#include "route/aux/process_report.h"
#include "route/aux/virtual_gain_normalization.h"
#include "route/coordinate_argument.h"
#include "route/error_domains.h"
#include "route/failure_line.h"
#include "route/json_report.h"
#include "route/lease/route_lease_server.h"
#include "route/process_values.h"
#include "route/route_command.h"
#include "route/route_switching.h"
#include "route/usage_text.h"

namespace {

using orvo::route::audioError;
using orvo::route::kMalformedRequest;
using Arguments = std::vector<std::string>;

// The saved route exists only in the report: when the host cannot get it, nobody could ever
// restore the route, so it is put back before the run fails.
void outputSavedRoute(const nlohmann::json& savedRoute, const Arguments& args) {
  try {
    orvo::route::output(savedRoute);
  } catch (...) {
    orvo::route::undoActivation(savedRoute, args.empty() ? "" : args[0]);
    throw;
  }
}

// Runs the command the argument vector names and writes its report.
void runCommand(const Arguments& argv) {
  const std::string word = argv.size() > 1 ? argv[1] : "status";
  const Arguments args = argv.size() > 2 ? Arguments(argv.begin() + 2, argv.end()) : Arguments{};

  // Neither needs Core Audio, so neither waits for it or fails for its sake.
  if (word == "click") {
    if (argv.size() != 4) throw audioError(kMalformedRequest);
    const double x = orvo::route::parseCoordinate(argv[2]);
    const double y = orvo::route::parseCoordinate(argv[3]);
    orvo::route::click(x, y);
    return orvo::route::output(nlohmann::json{{"clicked", true}});
  }
  if (word == "recover") throw audioError(kMalformedRequest);  // served only inside a lease

  // Before the first query: without a notification thread of its own Core Audio leaves this process
  // with the device list and defaults it first saw, and the lease's listeners would never fire.
  orvo::route::check(orvo::platform::audioHardware().useOwnNotificationThread());
  if (word == "normalize") return orvo::route::output(orvo::route::normalizeVirtualGain());
  if (word == "processes") return orvo::route::output(orvo::route::processReport());
  if (word == "lease") {
    if (argv.size() != 3) throw audioError(kMalformedRequest);
    return orvo::route::serveRouteLease(argv[2]);  // writes its own lines
  }
  const nlohmann::json report = orvo::route::routeCommand(word, args);
  if (word == "activate") return outputSavedRoute(report, args);
  orvo::route::output(report);
}

}  // namespace

int main(int argc, char** argv) {
  // A host that closed its end of the output pipe must get a failure (and an activation put back),
  // not a process killed by SIGPIPE halfway; a reader gone from --help's pipe likewise.
  std::signal(SIGPIPE, SIG_IGN);
  if (auto status = orvo::platform::answerHelpOrVersion(argc, argv, "orvo-audio-route", orvo::route::kUsageText)) {
    return *status;
  }
  orvo::platform::ensureStandardDescriptorsOpen();
  return orvo::route::runReportingFailure([&] {
    orvo::route::volumeQueue();
    runCommand(Arguments(argv, argv + argc));
  });
}
