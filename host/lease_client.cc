/*
 * Talks to one lease child of orvo-audio-route in lines: each request is written as a JSON array
 * of words, and each reply is one JSON line with a single key. The constructor must read
 * {"locked":true} first. Once ending_ is set (failed start, timeout, lost child or end()), every
 * request throws kLeaseEnded.
 */
#include "host/lease_client.h"

#include "host/host_error.h"
#include "host/route_failure_line.h"

namespace orvo::host {
namespace {

constexpr std::string_view kProgram = "orvo-audio-route";
constexpr std::chrono::milliseconds kKillGrace(2000);

// Input is piped so requests can be written; output and error keep their piped defaults, and error
// is read for a failure code.
SpawnOptions leaseSpawnOptions() {
  SpawnOptions options;
  options.pipeInput = true;
  return options;
}

// A line that is not JSON parses to a discarded value, which is not an object; a reply with zero
// keys or several keys is rejected too.
nlohmann::json parseReply(const std::string& line) {
  auto reply = nlohmann::json::parse(line, nullptr, false);
  if (!reply.is_object() || reply.size() != 1) {
    throw HostError(kHostDomain, kUnexpectedOutput, "lease reply " + line);
  }
  return reply;
}

}  // namespace

LeaseClient::LeaseClient(const ProgramLauncher& launcher, const std::string& lockPath,
                         std::chrono::milliseconds timeout)
    : launcher_(launcher),
      args_{"lease", lockPath},
      timeout_(timeout),
      child_(launcher.start(kProgram, args_, leaseSpawnOptions())),
      pid_(child_.pid()) {
  const auto deadline = Clock::now() + timeout_;
  std::optional<std::string> first;
  try {
    // A timeout or read failure while waiting for the lock kills and reaps the child before the
    // error goes on.
    first = child_.readLine(deadline);
  } catch (const HostError&) {
    ending_ = LeaseEnding{child_.terminate(kKillGrace), std::nullopt};
    throw;
  }
  if (first) launcher_.reportLine(kProgram, args_, {}, *first);
  if (first == R"({"locked":true})") return;

  // For any other first line, the child is collected within the same deadline. Then the thrown
  // error is busy, a route code (no line at all), kUnexpectedOutput (some other line) or
  // kLeaseEnded.
  const LeaseEnding ending = collectEnding(deadline);
  if (first == R"({"busy":true})") throw HostError(kHostDomain, kLeaseBusy, "another process holds " + lockPath);
  if (!first && ending.failureCode) throw HostError(kRouteDomain, *ending.failureCode, "lease " + lockPath);
  throw HostError(kHostDomain, first ? kUnexpectedOutput : kLeaseEnded,
                  "lease " + lockPath + " began with \"" + first.value_or("") + "\", " + ending.status.describe());
}

LeaseClient::~LeaseClient() {
  if (ending_) return;
  try {
    end(std::chrono::seconds(5));
  } catch (...) {
    // The child is killed and reaped by its own destructor.
  }
}

LeaseEnding LeaseClient::collectEnding(Clock::time_point deadline) {
  auto status = child_.waitUntil(deadline);
  // A child still running at the deadline gets SIGTERM, then SIGKILL after kKillGrace; its
  // standard error is read only once it has gone.
  if (!status) status = child_.terminate(kKillGrace);
  ending_ = LeaseEnding{*status, routeFailureCode(child_.remainingError())};
  return *ending_;
}

void LeaseClient::lost(const std::string& why) {
  // Closing input first lets a running child end on its own within the grace.
  child_.closeInput();
  const LeaseEnding ending = collectEnding(Clock::now() + kKillGrace);
  throw HostError(kHostDomain, kLeaseEnded, why + " (" + ending.status.describe() + ")");
}

nlohmann::json LeaseClient::request(const std::vector<std::string>& words) {
  if (ending_) throw HostError(kHostDomain, kLeaseEnded, "the lease has ended (" + ending_->status.describe() + ")");
  std::string line;
  try {
    // dump throws on a string that is not valid UTF-8; nothing has been written yet, so the lease
    // stays usable.
    line = nlohmann::json(words).dump() + "\n";
  } catch (const nlohmann::json::exception& e) {
    throw HostError(kHostDomain, kInvalidRequest, e.what());
  }

  const auto deadline = Clock::now() + timeout_;
  std::optional<std::string> reply;
  try {
    child_.write(line, deadline);
    reply = child_.readLine(deadline);
  } catch (const HostError& error) {
    // Only a timeout keeps its own code, because a late reply would answer the next request; a
    // write or read failure becomes kLeaseEnded through lost.
    if (error.domain() == kHostDomain && error.code() == kTimedOut) {
      ending_ = LeaseEnding{child_.terminate(kKillGrace), std::nullopt};
      throw;
    }
    lost(std::string("the lease could not take a request: ") + error.what());
  }
  if (!reply) lost("the lease ended without answering");
  launcher_.reportLine(kProgram, args_, words, *reply);

  const nlohmann::json parsed = parseReply(*reply);
  // The result must be an object and the error an integer. For {"error":62} after
  // ["restore","a","b"], the detail names that request without its line feed.
  if (const auto result = parsed.find("result"); result != parsed.end() && result->is_object()) return *result;
  if (const auto error = parsed.find("error"); error != parsed.end() && error->is_number_integer()) {
    throw HostError(kRouteDomain, error->get<std::int64_t>(), "lease request " + line.substr(0, line.size() - 1));
  }
  throw HostError(kHostDomain, kUnexpectedOutput, "lease reply " + *reply);
}

SavedRoute LeaseClient::activate() { return savedRouteFrom(request({"activate"})); }

RestoreReport LeaseClient::restore(const SavedRoute& saved) {
  return restoreReportFrom(request({"restore", saved.inputUID, saved.outputUID}));
}

RestoreReport LeaseClient::recover() { return restoreReportFrom(request({"recover"})); }

RouteStatus LeaseClient::status() { return routeStatusFrom(request({"status"})); }

VolumeReport LeaseClient::volumeTarget(const std::string& deviceName) {
  return volumeReportFrom(request({"volume-target", deviceName}));
}

VolumeReport LeaseClient::volumeStatus() { return volumeReportFrom(request({"volume-status"})); }

LeaseEnding LeaseClient::end(std::chrono::milliseconds timeout) {
  if (ending_) return *ending_;
  child_.closeInput();
  return collectEnding(Clock::now() + timeout);
}

}  // namespace orvo::host
