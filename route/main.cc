#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/error_record.h"
#include "platform/standard_descriptors.h"
#include "route/aux/click.h"
#include "route/aux/process_report.h"
#include "route/aux/virtual_gain_normalization.h"
#include "route/coordinate_argument.h"
#include "route/error_domains.h"
#include "route/json_report.h"
#include "route/lease/route_lease_server.h"
#include "route/process_values.h"
#include "route/route_command.h"

namespace {

using orvo::route::audioError;
using orvo::route::kMalformedRequest;
using Arguments = std::vector<std::string>;

// Runs the command the argument vector names. Returns the object to report, or nothing for a
// command that writes its own lines.
std::optional<nlohmann::json> runCommand(const Arguments& argv) {
  const std::string word = argv.size() > 1 ? argv[1] : "status";
  const Arguments args = argv.size() > 2 ? Arguments(argv.begin() + 2, argv.end()) : Arguments{};

  if (word == "normalize") return orvo::route::normalizeVirtualGain();
  if (word == "processes") return orvo::route::processReport();
  if (word == "click") {
    if (argv.size() != 4) throw audioError(kMalformedRequest);
    const double x = orvo::route::parseCoordinate(argv[2]);
    const double y = orvo::route::parseCoordinate(argv[3]);
    orvo::route::click(x, y);
    return nlohmann::json{{"clicked", true}};
  }
  if (word == "lease") {
    if (argv.size() != 3) throw audioError(kMalformedRequest);
    orvo::route::serveRouteLease(argv[2]);  // writes its own lines
    return std::nullopt;
  }
  if (word == "recover") throw audioError(kMalformedRequest);  // served only inside a lease
  return orvo::route::routeCommand(word, args);
}

}  // namespace

int main(int argc, char** argv) {
  orvo::platform::ensureStandardDescriptorsOpen();
  orvo::route::volumeQueue();
  try {
    if (const auto result = runCommand(Arguments(argv, argv + argc))) orvo::route::output(*result);
    return 0;
  } catch (const orvo::platform::ErrorRecord& failure) {
    std::fprintf(stderr, "Audio routing failed: %lld\n", static_cast<long long>(failure.code()));
    return 1;
  }
}
