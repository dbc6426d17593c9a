/*
 * Runs orvo-audio-route for one command under a deadline and accepts only a single JSON object
 * line as its answer. It turns a failure line into a route-domain error and any other ending into
 * kUnexpectedOutput. status, activate and restore build the argument list and pass the report to
 * the matching parser.
 */
#include "host/route_tool.h"

#include "host/host_error.h"
#include "host/route_failure_line.h"

namespace orvo::host {

nlohmann::json RouteTool::run(const std::vector<std::string>& args) const {
  constexpr std::string_view program = "orvo-audio-route";
  ChildProcess child = launcher_.start(program, args, {});
  std::string output, error;
  const ExitStatus status = child.runToExit(Clock::now() + timeout_, output, error);
  // Exit status 1 with exactly the failure line on standard error becomes a route-domain error
  // carrying the tool's code. Status 1 with any other text falls through to the unexpected-output
  // case below.
  if (status.exitedWith(1)) {
    if (const auto code = routeFailureCode(error)) throw HostError(kRouteDomain, *code, "orvo-audio-route failed");
  }
  // The output must be exactly one line, with a trailing line feed and no earlier one. For
  // example, "{}\n" passes, while "{}\n{}\n" or "{}" does not.
  const bool oneLine = !output.empty() && output.back() == '\n' && output.find('\n') == output.size() - 1;
  if (!status.exitedWith(0) || !oneLine || !error.empty()) {
    throw HostError(kHostDomain, kUnexpectedOutput,
                    "orvo-audio-route: " + status.describe() + ", output \"" + output + "\", error \"" + error + "\"");
  }
  // The line feed is dropped before the observer sees the line and before parsing.
  output.pop_back();
  launcher_.reportLine(program, args, {}, output);
  // Parsing without exceptions yields a discarded value on bad JSON, which is_object rejects along
  // with arrays and scalars.
  const auto report = nlohmann::json::parse(output, nullptr, false);
  if (!report.is_object()) throw HostError(kHostDomain, kUnexpectedOutput, "orvo-audio-route printed " + output);
  return report;
}

RouteStatus RouteTool::status() const { return routeStatusFrom(run({"status"})); }

SavedRoute RouteTool::activate(const std::string& outputUID) const {
  if (outputUID.empty()) return savedRouteFrom(run({"activate"}));
  return savedRouteFrom(run({"activate", outputUID}));
}

RestoreReport RouteTool::restore(const SavedRoute& saved) const {
  return restoreReportFrom(run({"restore", saved.inputUID, saved.outputUID}));
}

}  // namespace orvo::host
