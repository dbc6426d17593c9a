/*
 * Gives each end-to-end test a fresh temporary folder, a world built from a JSON description, and
 * a program launcher that runs the build's programs on that world. Every output line the launcher
 * observes is checked against its program's schema and, for lease replies, against the schema of
 * the request it answers. Alongside it are helpers that poll for a condition, test whether a file
 * lock is free, turn a recorder event log into a sequence of "event/reason/status" strings, and
 * reduce a HostError to its domain and code.
 */
#include "tests/host/host_e2e_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "host/host_error.h"
#include "platform/sim/default_world.h"
#include "tests/support/output_schemas.h"
#include "tests/support/process.h"

namespace orvo::test {

HostMachine::HostMachine() : HostMachine(platform::sim::defaultWorld()) {}

// world_ is declared before programs_, so it is already built when its environment is handed to
// the launcher.
HostMachine::HostMachine(const nlohmann::json& world)
    : world_(world), programs_(ORVO_BIN_DIR, world_.environment()) {
  programs_.setLineObserver([](std::string_view program, const std::vector<std::string>& args,
                                const std::vector<std::string>& request, const std::string& line) {
    expectMatchesSchema(outputSchema(std::string(program), args), line);
    // A reply must also be what its own request's schema allows: a status report is no answer to
    // "activate".
    static const std::set<std::string> answered = {"activate", "restore", "recover", "status", "volume-status", "volume-target"};
    // Only the listed requests get this second check; an empty request, or one whose name is not
    // in the set, is checked against the program schema alone.
    if (!request.empty() && answered.contains(request.front())) expectMatchesSchema("lease-reply-" + request.front(), line);
  });
}

// Device ids are mapped to UIDs through the world's device list; a default whose id matches no
// device yields "".
std::pair<std::string, std::string> HostMachine::defaults() const {
  const nlohmann::json world = world_.read();
  auto uidOf = [&](const nlohmann::json& id) -> std::string {
    for (const auto& device : world["devices"]) {
      if (device["id"] == id) return device["uid"];
    }
    return "";
  };
  return {uidOf(world["defaultInput"]), uidOf(world["defaultOutput"])};
}

void HostMachine::sim(const std::vector<std::string>& args) const {
  const ProcessResult result = runProcess(binaryPath("orvo-sim"), args, world_.environment());
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
}

std::string HostMachine::writeScenario(const std::string& name, const nlohmann::json& steps) const {
  const std::string path = dir_.file(name);
  writeFile(path, nlohmann::json{{"steps", steps}}.dump());
  return path;
}

// A missing lock file counts as free. The lock is tried without blocking and dropped by the close,
// so the check itself never keeps it.
bool lockIsFree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);  // releases it again
  return free;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is polled every 20 ms, then tried once more after the deadline, so a condition
  // that turns true right at the end still counts.
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

std::vector<std::string> eventSequence(const std::string& path) {
  std::vector<std::string> sequence;
  const std::string text = readFile(path);
  // Only lines ending in a line feed are read; a partial last line still being written is left
  // out.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    const auto record = nlohmann::json::parse(line);
    // recording_point records are checked against their own schema but kept out of the sequence.
    if (record["event"] == "recording_point") {
      expectMatchesSchema("recorder-recording-point", line);
      continue;
    }
    expectMatchesSchema("recorder-event", line);
    sequence.push_back(record["event"].get<std::string>() + "/" + record["reason"].get<std::string>() + "/" +
                       std::to_string(record["status"].get<long long>()));
  }
  return sequence;
}

std::pair<std::string, std::int64_t> errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const host::HostError& error) {
    // The pair compares whole, so a wrong domain with the right code still fails.
    return {error.domain(), error.code()};
  }
  return {"no error", 0};
}

}  // namespace orvo::test
