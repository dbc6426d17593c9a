#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/audio_hardware.h"
#include "platform/sim/default_world.h"
#include "platform/sim/late_writes.h"
#include "route/write_confirmation.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

constexpr int kBuiltInMic = 2;
constexpr int kBuiltInSpeaker = 3;
constexpr int kVirtualMicrophone = 4;
constexpr int kVirtualSpeaker = 5;
constexpr int kHeadset = 6;

// Mute values are unsigned integers in the world, volumes numbers.
nlohmann::json control(const char* selector, int element, nlohmann::json value) {
  return {{"selector", selector}, {"scope", "outp"}, {"element", element}, {"value", value}, {"settable", true}};
}

nlohmann::json device(int id, const char* uid, const char* name, const char* transport, int inputs, int outputs,
                      nlohmann::json controls = nlohmann::json::array()) {
  return {{"id", id},           {"uid", uid},         {"name", name},         {"transport", transport},
          {"alive", true},      {"inputStreams", inputs}, {"outputStreams", outputs}, {"controls", std::move(controls)}};
}

// A laptop with the driver installed and a USB headset whose two channels have their own volume.
nlohmann::json machine() {
  nlohmann::json speaker = device(kVirtualSpeaker, "ORVO Speaker_UID", "ORVO Speaker", "virt", 0, 1,
                                  {control("volm", 0, 0.5), control("mute", 0, 0u)});
  speaker["forwarding"] = {{"mask", 0}};
  return {
      {"osVersion", "14.5.0"},
      {"defaultInput", kBuiltInMic},
      {"defaultOutput", kHeadset},
      {"devices",
       {device(kBuiltInMic, "BuiltInMic", "MacBook Pro Microphone", "bltn", 1, 0),
        device(kBuiltInSpeaker, "BuiltInSpeaker", "MacBook Pro Speakers", "bltn", 0, 1,
               {control("volm", 0, 0.6), control("mute", 0, 0u)}),
        device(kVirtualMicrophone, "ORVO Microphone_UID", "ORVO Microphone", "virt", 1, 0), speaker,
        device(kHeadset, "usb/headset", "Headset", "usb ", 1, 1,
               {control("volm", 1, 0.8), control("volm", 2, 0.4), control("mute", 1, 0u), control("mute", 2, 0u)})}},
      {"processes", nlohmann::json::array()},
      {"faults", nlohmann::json::array()},
      {"accessibility", {{"trusted", true}, {"applications", nlohmann::json::array()}}},
      {"postedEvents", nlohmann::json::array()},
  };
}

const std::string kLocked = R"({"locked":true})";

std::string route() { return binaryPath("orvo-audio-route"); }

// A change made by another process, through the simulated machine's own tool.
void sim(const TestWorld& world, const std::vector<std::string>& args) {
  const auto result = runProcess(binaryPath("orvo-sim"), args, world.environment());
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
}

const nlohmann::json& deviceIn(const nlohmann::json& world, int id) {
  for (const auto& d : world["devices"]) {
    if (d["id"] == id) return d;
  }
  throw std::out_of_range("no device " + std::to_string(id));
}

double controlValue(const nlohmann::json& world, int id, const char* selector, int element) {
  for (const auto& c : deviceIn(world, id)["controls"]) {
    if (c["selector"] == selector && c["scope"] == "outp" && c["element"] == element) return c["value"];
  }
  throw std::out_of_range("no control");
}

// Waits until the world satisfies done (the lease works on its own queue), up to a few seconds.
bool eventually(const TestWorld& world, const std::function<bool(const nlohmann::json&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done(world.read())) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done(world.read());
}

// Counts the changes of a world file. The simulated machine replaces the file by renaming a
// temporary file ("<world>.tmp-...") over it for every change that alters the world (a write of the
// value already there changes nothing), so each rename is one effective write, whichever process
// made it. The renames are counted by their temporaries' unique names: the kernel may merge
// identical events, and the events naming the world file itself are all alike.
class WorldChangeCounter {
 public:
  explicit WorldChangeCounter(const TestWorld& world)
      : name_(world.path().substr(world.path().rfind('/') + 1)), descriptor_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    const std::string directory = world.path().substr(0, world.path().rfind('/'));
    if (descriptor_ < 0 || inotify_add_watch(descriptor_, directory.c_str(), IN_MOVED_FROM) < 0) {
      ADD_FAILURE() << "inotify: " << std::strerror(errno);
    }
  }
  ~WorldChangeCounter() { close(descriptor_); }
  WorldChangeCounter(const WorldChangeCounter&) = delete;
  WorldChangeCounter& operator=(const WorldChangeCounter&) = delete;

  // The changes so far, once no further change has come for `quiet`.
  int settled(std::chrono::milliseconds quiet = 500ms) {
    pollfd ready{descriptor_, POLLIN, 0};
    while (poll(&ready, 1, static_cast<int>(quiet.count())) > 0) {
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = read(descriptor_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name).starts_with(name_ + ".")) ++changes_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return changes_;
  }

 private:
  std::string name_;
  int descriptor_;
  int changes_ = 0;
};

class RouteLeaseTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string lockPath = dir.file("lease.lock");
};

TEST_F(RouteLeaseTest, OneLeasePerLockFileAtATime) {
  const TestWorld world(machine());
  InteractiveProcess first(route(), {"lease", lockPath}, world.environment());
  ASSERT_EQ(first.readLine(), kLocked);

  const auto second = runProcess(route(), {"lease", lockPath}, world.environment());
  EXPECT_EQ(second.standardOutput, "{\"busy\":true}\n");
  EXPECT_EQ(second.standardError, "");
  EXPECT_EQ(second.exitStatus, 0);

  first.closeInput();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(first.remainingOutput(), "");

  const auto third = runProcess(route(), {"lease", lockPath}, world.environment());
  EXPECT_EQ(third.standardOutput, kLocked + "\n");
  EXPECT_EQ(third.exitStatus, 0);
}

TEST_F(RouteLeaseTest, ASymbolicLinkAsLockPathFailsWithThePOSIXError) {
  const TestWorld world(machine());
  ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), lockPath.c_str()), 0);

  const auto result = runProcess(route(), {"lease", lockPath}, world.environment());

  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "Audio routing failed: " + std::to_string(ELOOP) + "\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(access(dir.file("elsewhere").c_str(), F_OK), 0);  // the link was not followed
}

TEST_F(RouteLeaseTest, CreatesTheLockFileOwnerOnlyAndLeavesAnExistingOneAlone) {
  const TestWorld world(machine());
  EXPECT_EQ(runProcess(route(), {"lease", lockPath}, world.environment()).standardOutput, kLocked + "\n");
  struct stat created {};
  ASSERT_EQ(stat(lockPath.c_str(), &created), 0);
  EXPECT_EQ(created.st_mode & 0777, 0600u);

  const std::string existing = dir.file("existing.lock");
  writeFile(existing, "owned by the app\n");
  ASSERT_EQ(chmod(existing.c_str(), 0640), 0);
  EXPECT_EQ(runProcess(route(), {"lease", existing}, world.environment()).standardOutput, kLocked + "\n");
  EXPECT_EQ(readFile(existing), "owned by the app\n");
  struct stat kept {};
  ASSERT_EQ(stat(existing.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode & 0777, 0640u);
}

TEST_F(RouteLeaseTest, EachBadRequestGetsOneErrorAndTheServerReadsOn) {
  const TestWorld world(machine());
  const std::vector<std::pair<std::string, std::string>> exchanges = {
      {"", R"({"error":3840})"},
      {"not json", R"({"error":3840})"},
      {R"({"volume-target":"Headset"})", R"({"error":3840})"},
      {R"(["status",2])", R"({"error":3840})"},
      {R"([["status"]])", R"({"error":3840})"},
      {"[]", R"({"error":400})"},
      {R"(["volume-target"])", R"({"error":400})"},
      {R"(["volume-target","Headset","MacBook Pro Speakers"])", R"({"error":400})"},
      {R"(["STATUS"])", R"({"error":400})"},
      {R"(["lease","other.lock"])", R"({"error":400})"},
      {R"(["normalize"])", R"({"error":400})"},
      {R"(["recover","now"])", R"({"error":400})"},
      {R"(["volume-target","ORVO Speaker"])", R"({"error":404})"},
      {R"(["volume-target","Nothing Like It"])", R"({"error":404})"},
      // The JSON reader would stop at the NUL and run what comes before it.
      {std::string("[\"volume-target\",\"Headset\"]\0 this is not JSON {{{", 50), R"({"error":3840})"},
      {std::string("[\"recover\"]\0", 12), R"({"error":3840})"},
      {"[\"status\",\"" + std::string(70000, 'x') + "\"]", R"({"error":413})"},
      {R"(["volume-status","extra"])",
       R"({"result":{"hardwareMute":false,"hardwareVolume":false,"muted":false,"supported":false,"targetUID":"","volume":1}})"},
  };
  std::string input, expected = kLocked + "\n";
  for (const auto& [request, reply] : exchanges) {
    input += request + "\n";
    expected += reply + "\n";
  }

  const auto result = runProcess(route(), {"lease", lockPath}, world.environment(), input);

  EXPECT_EQ(result.standardOutput, expected);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(RouteLeaseTest, RouteCommandsAnswerAsOnTheCommandLine) {
  const TestWorld world(machine());
  const auto status = runProcess(route(), {"status"}, world.environment());
  ASSERT_EQ(status.exitStatus, 0);

  const auto result = runProcess(route(), {"lease", lockPath}, world.environment(), "[\"status\",\"ignored\"]");

  EXPECT_EQ(result.standardOutput, kLocked + "\n{\"result\":" + status.standardOutput.substr(0, status.standardOutput.size() - 1) + "}\n");
}

TEST_F(RouteLeaseTest, RecoverIsServedInsideTheLeaseOnly) {
  nlohmann::json onVirtualDevices = machine();
  onVirtualDevices["defaultInput"] = kVirtualMicrophone;
  onVirtualDevices["defaultOutput"] = kVirtualSpeaker;
  const TestWorld world(onVirtualDevices);

  const auto refused = runProcess(route(), {"recover"}, world.environment());
  EXPECT_EQ(refused.standardOutput, "");
  EXPECT_EQ(refused.standardError, "Audio routing failed: 400\n");
  EXPECT_EQ(refused.exitStatus, 1);

  const auto result = runProcess(route(), {"lease", lockPath}, world.environment(), "[\"recover\"]\n");
  EXPECT_EQ(result.standardOutput,
            kLocked + "\n" +
                R"({"result":{"fallbackUsed":true,"inputFallback":true,"inputRestored":true,)"
                R"("outputFallback":true,"outputRestored":true,"restored":true}})" + "\n");
  const auto after = world.read();
  EXPECT_EQ(after["defaultInput"], kBuiltInMic);
  EXPECT_EQ(after["defaultOutput"], kBuiltInSpeaker);
}

TEST_F(RouteLeaseTest, VolumeTargetForwardsAndBecomesTheDefaultOutput) {
  nlohmann::json withoutForwarding = machine();
  withoutForwarding["devices"][3].erase("forwarding");
  struct Case {
    nlohmann::json world;
    std::string request;
    std::string reply;
    int defaultOutput;
    std::optional<int> mask;
  };
  const std::vector<Case> cases = {
      {machine(), R"(["volume-target","MacBook Pro Speakers"])",
       R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":false,"supported":true,"targetUID":"BuiltInSpeaker","volume":0.6}})",
       kBuiltInSpeaker, 3},
      {machine(), R"json(["volume-target","Headset (USB Audio)"])json",
       R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":false,"supported":true,"targetUID":"usb\/headset","volume":0.8}})",
       kHeadset, 3},
      {withoutForwarding, R"(["volume-target","MacBook Pro Speakers"])",
       R"({"result":{"reason":"driver-update-required","supported":false,"targetUID":"BuiltInSpeaker"}})",
       kBuiltInSpeaker, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const TestWorld world(c.world);
    InteractiveProcess lease(route(), {"lease", lockPath}, world.environment());
    ASSERT_EQ(lease.readLine(), kLocked);

    lease.writeLine(c.request);
    EXPECT_EQ(lease.readLine(), c.reply);
    const auto during = world.read();
    EXPECT_EQ(during["defaultOutput"], c.defaultOutput);
    if (c.mask) {
      EXPECT_EQ(deviceIn(during, kVirtualSpeaker)["forwarding"]["mask"], *c.mask);
    }

    lease.closeInput();
    EXPECT_EQ(lease.wait(), 0);
    EXPECT_EQ(lease.remainingOutput(), "");
    if (c.mask) {
      // The end of the lease clears the forwarding and leaves the route as it was.
      const auto after = world.read();
      EXPECT_EQ(deviceIn(after, kVirtualSpeaker)["forwarding"]["mask"], 0);
      EXPECT_EQ(after["defaultOutput"], c.defaultOutput);
    }
  }
}

// A reply that cannot be written ends the lease as a failure, with the usual clean-up: the host can
// no longer hear it. An "activate" whose saved route never reached the host is put back first.
TEST_F(RouteLeaseTest, AReplyThatCannotBeWrittenEndsTheLeaseAsAFailure) {
  struct Case {
    const char* description;
    // Runs the lease ("$0" lease "$1") and prints its exit status. A host writing to a lease that has
    // ended gets EPIPE itself; its complaint is not the lease's.
    std::string script;
    int error;
  };
  const std::vector<Case> cases = {
      {"a host that stopped reading",
       "(echo '[\"volume-target\",\"Headset\"]'; sleep 0.5; echo '[\"volume-status\"]'; sleep 0.5) 2>/dev/null "
       "| \"$0\" lease \"$1\" "
       "| head -c 1 >/dev/null; echo \"${PIPESTATUS[1]}\"",
       EPIPE},
      {"an activation nobody hears of",
       "(sleep 1; echo '[\"activate\"]'; sleep 1) | \"$0\" lease \"$1\" | head -n 1 >/dev/null; echo \"${PIPESTATUS[1]}\"",
       EPIPE},
      {"a full device", "\"$0\" lease \"$1\" </dev/null >/dev/full; echo $?", ENOSPC},
      {"a descriptor open for reading only", "\"$0\" lease \"$1\" </dev/null 1</dev/null; echo $?", EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const TestWorld world(machine());

    const auto result = runProcess("/bin/bash", {"-c", c.script, route(), lockPath}, world.environment());

    EXPECT_EQ(result.standardOutput, "1\n");
    EXPECT_EQ(result.standardError, "Audio routing failed: " + std::to_string(c.error) + "\n");
    const auto after = world.read();
    EXPECT_EQ(after["defaultInput"], kBuiltInMic);
    EXPECT_EQ(deviceIn(after, kVirtualSpeaker)["forwarding"]["mask"], 0);
    EXPECT_EQ(runProcess(route(), {"lease", lockPath}, world.environment()).standardOutput, kLocked + "\n");
  }
}

TEST_F(RouteLeaseTest, ActivateUsesTheVolumeTarget) {
  nlohmann::json onVirtualOutput = machine();
  onVirtualOutput["defaultOutput"] = kVirtualSpeaker;
  const TestWorld world(onVirtualOutput);
  InteractiveProcess lease(route(), {"lease", lockPath}, world.environment());
  ASSERT_EQ(lease.readLine(), kLocked);

  // Without a target the activation keeps the virtual default output, which it refuses.
  lease.writeLine(R"(["activate"])");
  EXPECT_EQ(lease.readLine(), R"({"error":404})");

  lease.writeLine(R"(["volume-target","Headset"])");
  ASSERT_NE(lease.readLine(), "");
  sim(world, {"set-default", "output", "ORVO Speaker_UID"});
  lease.writeLine(R"(["activate","BuiltInSpeaker"])");
  EXPECT_EQ(lease.readLine(), R"({"result":{"inputUID":"BuiltInMic","outputUID":"ORVO Speaker_UID"}})");
  const auto after = world.read();
  EXPECT_EQ(after["defaultInput"], kVirtualMicrophone);
  EXPECT_EQ(after["defaultOutput"], kHeadset);
}

// Bluetooth and USB outputs may take up to 2 s to become the default output.
TEST_F(RouteLeaseTest, VolumeTargetWaitsForALateDefaultOutputWriteSoActivateSavesIt) {
  for (const int delayMs : {400, 1800}) {
    SCOPED_TRACE(delayMs);
    nlohmann::json late = machine();
    late["defaultOutput"] = kBuiltInSpeaker;
    late["lateWrites"] = {{{"object", 1}, {"selector", "dOut"}, {"delayMs", delayMs}}};
    const TestWorld world(late);
    InteractiveProcess lease(route(), {"lease", lockPath}, world.environment());
    ASSERT_EQ(lease.readLine(), kLocked);

    lease.writeLine(R"(["volume-target","Headset"])");
    EXPECT_EQ(lease.readLine(),
              R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":false,"supported":true,"targetUID":"usb\/headset","volume":0.8}})");
    EXPECT_EQ(world.read()["defaultOutput"], kHeadset);
    // The route saved by the activation is the one in place after the volume target.
    lease.writeLine(R"(["activate"])");
    EXPECT_EQ(lease.readLine(std::chrono::seconds(10)), R"({"result":{"inputUID":"BuiltInMic","outputUID":"usb\/headset"}})");
    const auto after = world.read();
    EXPECT_EQ(after["defaultInput"], kVirtualMicrophone);
    EXPECT_EQ(after["defaultOutput"], kHeadset);
    lease.closeInput();
    EXPECT_EQ(lease.wait(), 0);
  }
}

TEST_F(RouteLeaseTest, SpeakerChangeIsNotUndoneByATargetThatAppliesItLate) {
  nlohmann::json late = machine();
  late["lateWrites"] = {{{"object", kHeadset}, {"selector", "volm"}, {"scope", "outp"}, {"delayMs", 150}}};
  const TestWorld world(late);
  InteractiveProcess lease(route(), {"lease", lockPath}, world.environment());
  ASSERT_EQ(lease.readLine(), kLocked);
  lease.writeLine(R"(["volume-target","Headset"])");
  ASSERT_NE(lease.readLine(), "");
  sim(world, {"set-default", "output", "ORVO Speaker_UID"});

  sim(world, {"set-control", "ORVO Speaker_UID", "volm", "outp", "0", "0.25"});
  // Until the headset's channels have taken the change, the speaker keeps it: the headset's old
  // volume is not copied back over it.
  std::vector<double> speakerVolumes;
  const auto until = std::chrono::steady_clock::now() + 800ms;
  while (std::chrono::steady_clock::now() < until) {
    speakerVolumes.push_back(controlValue(world.read(), kVirtualSpeaker, "volm", 0));
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(std::count(speakerVolumes.begin(), speakerVolumes.end(), 0.25), speakerVolumes.size());
  const auto settled = world.read();
  EXPECT_EQ(controlValue(settled, kHeadset, "volm", 1), 0.25);
  EXPECT_EQ(controlValue(settled, kHeadset, "volm", 2), 0.125);
  lease.closeInput();
  EXPECT_EQ(lease.wait(), 0);
}

TEST_F(RouteLeaseTest, VolumeFollowsBothWaysWithoutPingPong) {
  const TestWorld world(machine());
  InteractiveProcess lease(route(), {"lease", lockPath}, world.environment());
  ASSERT_EQ(lease.readLine(), kLocked);
  lease.writeLine(R"(["volume-target","Headset"])");
  ASSERT_NE(lease.readLine(), "");
  sim(world, {"set-default", "output", "ORVO Speaker_UID"});
  WorldChangeCounter changes(world);
  changes.settled();

  // Another process turns the virtual speaker down: the headset's channels follow, keeping their
  // balance (0.8 and 0.4 become 0.25 and 0.125), with one write each and no echo.
  sim(world, {"set-control", "ORVO Speaker_UID", "volm", "outp", "0", "0.25"});
  EXPECT_TRUE(eventually(world, [](const nlohmann::json& w) {
    return controlValue(w, kHeadset, "volm", 1) == 0.25 && controlValue(w, kHeadset, "volm", 2) == 0.125;
  }));
  EXPECT_EQ(changes.settled(), 1 + 2);

  // The headset's own control comes back to the virtual speaker, again with one write.
  sim(world, {"set-control", "usb/headset", "volm", "outp", "1", "0.5"});
  EXPECT_TRUE(eventually(world, [](const nlohmann::json& w) {
    return controlValue(w, kVirtualSpeaker, "volm", 0) == 0.5;
  }));
  EXPECT_EQ(changes.settled(), 3 + 1 + 1);

  // And mute, both ways: the speaker's mute goes to both channels, both channels' mute comes back.
  sim(world, {"set-control", "ORVO Speaker_UID", "mute", "outp", "0", "1"});
  EXPECT_TRUE(eventually(world, [](const nlohmann::json& w) {
    return controlValue(w, kHeadset, "mute", 1) == 1 && controlValue(w, kHeadset, "mute", 2) == 1;
  }));
  EXPECT_EQ(changes.settled(), 5 + 1 + 2);
  sim(world, {"set-control", "usb/headset", "mute", "outp", "2", "0"});
  EXPECT_TRUE(eventually(world, [](const nlohmann::json& w) { return controlValue(w, kVirtualSpeaker, "mute", 0) == 0; }));
  EXPECT_EQ(changes.settled(), 8 + 1 + 1);
  const auto settled = world.read();
  EXPECT_EQ(controlValue(settled, kHeadset, "mute", 1), 1);  // one channel alone does not count as muted
  EXPECT_EQ(controlValue(settled, kHeadset, "volm", 1), 0.5);
  EXPECT_EQ(controlValue(settled, kHeadset, "volm", 2), 0.125);

  lease.writeLine(R"(["volume-status"])");
  EXPECT_EQ(lease.readLine(),
            R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":false,"supported":true,"targetUID":"usb\/headset","volume":0.5}})");
  lease.closeInput();
  EXPECT_EQ(lease.wait(), 0);
}

int forwardingMask(const TestWorld& world) { return deviceIn(world.read(), kVirtualSpeaker)["forwarding"]["mask"]; }

// A lease with the headset selected and forwarding set up (mask 3).
void startForwarding(InteractiveProcess& lease, const TestWorld& world) {
  ASSERT_EQ(lease.readLine(), kLocked);
  lease.writeLine(R"(["volume-target","Headset"])");
  ASSERT_NE(lease.readLine().find("\"supported\":true"), std::string::npos);
  ASSERT_EQ(forwardingMask(world), 3);
}

// The number after KEY in /proc/PID/FILE (a "key: number" line), or -1.
long procNumber(int pid, const char* file, std::string_view key) {
  std::ifstream lines("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// The peak memory of a running process.
long peakResidentKiB(int pid) { return procNumber(pid, "status", "VmHWM:"); }

TEST_F(RouteLeaseTest, AnEndlessLineNeitherGrowsTheServerNorEndsTheLease) {
  const TestWorld world(machine());
  InteractiveProcess lease(route(), {"lease", lockPath}, world.environment());
  ASSERT_EQ(lease.readLine(), kLocked);
  const long before = peakResidentKiB(lease.pid());

  lease.writeLine(std::string(64 << 20, '\0'));
  lease.writeLine(R"(["volume-status"])");

  EXPECT_EQ(lease.readLine(), R"({"error":413})");
  EXPECT_NE(lease.readLine().find(R"({"result":)"), std::string::npos);
  EXPECT_LT(peakResidentKiB(lease.pid()) - before, 16 * 1024);
  lease.closeInput();
  EXPECT_EQ(lease.wait(), 0);
  EXPECT_EQ(lease.remainingOutput(), "");
}

// Another process makes the virtual speaker the default output and, a moment later, changes its
// volume: the change reaches the target rather than being overwritten with the target's old value.
TEST_F(RouteLeaseTest, AVolumeChangeRightAfterTheSpeakerBecomesTheDefaultReachesTheTarget) {
  const TestWorld world(machine());
  setenv("ORVO_SIM_WORLD", world.path().c_str(), 1);
  InteractiveProcess lease(route(), {"lease", lockPath}, world.environment());
  ASSERT_EQ(lease.readLine(), kLocked);
  lease.writeLine(R"(["volume-target","MacBook Pro Speakers"])");
  ASSERT_NE(lease.readLine().find("\"supported\":true"), std::string::npos);

  auto& hardware = platform::audioHardware();
  const platform::AudioObjectPropertyAddress defaultOutput{platform::kAudioHardwarePropertyDefaultOutputDevice,
                                                           platform::kAudioObjectPropertyScopeGlobal, 0};
  const platform::AudioObjectPropertyAddress volume{platform::kAudioDevicePropertyVolumeScalar,
                                                    platform::kAudioObjectPropertyScopeOutput, 0};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    platform::AudioObjectID device = kBuiltInSpeaker;
    ASSERT_EQ(hardware.setPropertyData(platform::kAudioObjectSystemObject, defaultOutput, sizeof device, &device), 0);
    std::this_thread::sleep_for(20ms);

    const float wanted = 0.1f + 0.03f * static_cast<float>(round);
    device = kVirtualSpeaker;
    ASSERT_EQ(hardware.setPropertyData(platform::kAudioObjectSystemObject, defaultOutput, sizeof device, &device), 0);
    ASSERT_EQ(hardware.setPropertyData(kVirtualSpeaker, volume, sizeof wanted, &wanted), 0);

    ASSERT_TRUE(eventually(world, [&](const nlohmann::json& w) {
      return static_cast<float>(controlValue(w, kBuiltInSpeaker, "volm", 0)) == wanted &&
             static_cast<float>(controlValue(w, kVirtualSpeaker, "volm", 0)) == wanted;
    })) << "target " << controlValue(world.read(), kBuiltInSpeaker, "volm", 0) << ", speaker "
        << controlValue(world.read(), kVirtualSpeaker, "volm", 0) << ", wanted " << wanted;
  }
  lease.closeInput();
  EXPECT_EQ(lease.wait(), 0);
}

TEST_F(RouteLeaseTest, UnpluggingEitherEndStopsTheForwardingForGood) {
  struct Case {
    std::string unplugged;
    std::optional<int> newId;  // the id it comes back under, when not its own
  };
  const std::vector<Case> cases = {{"usb/headset", std::nullopt},
                                   {"ORVO Speaker_UID", std::nullopt},
                                   {"ORVO Speaker_UID", 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unplugged + (c.newId ? " back as " + std::to_string(*c.newId) : ""));
    const TestWorld world(machine());
    InteractiveProcess lease(route(), {"lease", lockPath}, world.environment());
    startForwarding(lease, world);
    sim(world, {"set-default", "output", "ORVO Speaker_UID"});

    sim(world, {"unplug", c.unplugged});
    const std::string stopped =
        R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":false,"supported":false,"targetUID":"","volume":0.8}})";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::string reply;
    do {
      lease.writeLine(R"(["volume-status"])");
      reply = lease.readLine();
    } while (reply != stopped && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(reply, stopped);

    // Back again, the device is not forwarded to until the host selects a target anew.
    if (c.newId) {
      world.update([&](nlohmann::json& w) {
        for (auto& d : w["unpluggedDevices"]) {
          if (d["uid"] == c.unplugged) d["id"] = *c.newId;
        }
      });
    }
    sim(world, {"replug", c.unplugged});
    // No forwarding mask stays on a speaker that nothing is forwarded for.
    EXPECT_TRUE(eventually(world, [](const nlohmann::json& w) {
      for (const auto& d : w["devices"]) {
        if (d["uid"] == "ORVO Speaker_UID") return d["forwarding"]["mask"] == 0;
      }
      return false;
    }));
    sim(world, {"set-default", "output", "ORVO Speaker_UID"});
    sim(world, {"set-control", "ORVO Speaker_UID", "volm", "outp", "0", "0.2"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(controlValue(world.read(), kHeadset, "volm", 1), 0.8);
    lease.writeLine(R"(["volume-status"])");
    EXPECT_EQ(lease.readLine(), stopped);

    // The end of the lease clears the forwarding that the speaker took away with it.
    lease.closeInput();
    EXPECT_EQ(lease.wait(), 0);
    const auto after = world.read();
    for (const auto& d : after["devices"]) {
      if (d["uid"] == "ORVO Speaker_UID") {
        EXPECT_EQ(d["forwarding"]["mask"], 0);
      }
    }
  }
}

TEST_F(RouteLeaseTest, AnEndingSignalEndsTheLeaseAsTheEndOfInputDoes) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const TestWorld world(machine());
    InteractiveProcess lease(route(), {"lease", lockPath}, world.environment());
    startForwarding(lease, world);

    ASSERT_EQ(kill(lease.pid(), signal), 0);

    EXPECT_EQ(lease.wait(), 0);
    EXPECT_EQ(lease.remainingOutput(), "");
    EXPECT_EQ(lease.standardError(), "");
    EXPECT_EQ(forwardingMask(world), 0);
    EXPECT_EQ(runProcess(route(), {"lease", lockPath}, world.environment()).standardOutput, kLocked + "\n");
  }
}

// The bytes a process has written so far.
long bytesWritten(int pid) { return procNumber(pid, "io", "wchar:"); }

char processState(int pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// A hung host: it keeps the lease's output open but reads no more, so a reply write blocks.
TEST_F(RouteLeaseTest, AnEndingSignalEndsTheLeaseWhileAReplyCannotBeDelivered) {
  const TestWorld world(machine());
  InteractiveProcess lease(route(), {"lease", lockPath}, world.environment());
  startForwarding(lease, world);
  for (int i = 0; i < 600; ++i) lease.writeLine(R"(["status"])");
  // The replies fill the pipe (up to 64 KiB) long before the last request; then the lease writes no
  // more.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (long before = -1, now = bytesWritten(lease.pid()); now < 48 * 1024 || now != before;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "still writing: " << now;
    std::this_thread::sleep_for(1s);
    before = std::exchange(now, bytesWritten(lease.pid()));
  }

  ASSERT_EQ(kill(lease.pid(), SIGTERM), 0);

  EXPECT_EQ(lease.wait(5s), 0);
  EXPECT_EQ(lease.standardError(), "");
  EXPECT_EQ(forwardingMask(world), 0);
  EXPECT_EQ(runProcess(route(), {"lease", lockPath}, world.environment()).standardOutput, kLocked + "\n");
}

// Signals keep coming while the lease ends: none of them kills the process on its way out.
TEST_F(RouteLeaseTest, FurtherSignalsDoNotInterruptTheEnd) {
  const TestWorld world(machine());
  InteractiveProcess lease(route(), {"lease", lockPath}, world.environment());
  startForwarding(lease, world);

  int sent = 0;
  while (processState(lease.pid()) != 'Z') ASSERT_EQ(kill(lease.pid(), sent++ % 2 ? SIGINT : SIGHUP), 0);

  EXPECT_EQ(lease.wait(), 0) << "after " << sent << " signals";
  EXPECT_EQ(forwardingMask(world), 0);
  EXPECT_EQ(runProcess(route(), {"lease", lockPath}, world.environment()).standardOutput, kLocked + "\n");
}

// Default world, forwarding to the USB headset (volume on channels 1 and 2, mute on the main element).
// The two sides reach the same value on their own while the headset plays; from there, a change of
// either side once the ORVO Speaker plays is copied onto the other, and never undone.
TEST_F(RouteLeaseTest, AValueBothSidesReachedIsKeptInStep) {
  using Command = std::vector<std::string>;
  const std::string speaker = "ORVO Speaker_UID", headset = "USBHeadset_UID";
  struct Expected {
    int device;
    const char* selector;
    int element;
    double value;
  };
  struct Case {
    const char* description;
    std::vector<Command> whileTheHeadsetPlays;
    Command change;
    std::vector<Expected> expected;
  };
  const Command muteSpeaker = {"set-control", speaker, "mute", "outp", "0", "1"};
  const Command muteHeadset = {"set-control", headset, "mute", "outp", "0", "1"};
  const std::vector<Case> cases = {
      {"the speaker unmuted", {muteSpeaker, muteHeadset}, {"set-control", speaker, "mute", "outp", "0", "0"},
       {{kVirtualSpeaker, "mute", 0, 0}, {kHeadset, "mute", 0, 0}}},
      {"the headset unmuted", {muteSpeaker, muteHeadset}, {"set-control", headset, "mute", "outp", "0", "0"},
       {{kVirtualSpeaker, "mute", 0, 0}, {kHeadset, "mute", 0, 0}}},
      {"the speaker turned back up",
       {{"set-control", speaker, "volm", "outp", "0", "0.3"},
        {"set-control", headset, "volm", "outp", "1", "0.3"},
        {"set-control", headset, "volm", "outp", "2", "0.3"}},
       {"set-control", speaker, "volm", "outp", "0", "0.6"},
       {{kVirtualSpeaker, "volm", 0, 0.6}, {kHeadset, "volm", 1, 0.6}, {kHeadset, "volm", 2, 0.6}}},
  };
  const auto value = [](const nlohmann::json& w, const Expected& e) {
    for (const auto& c : deviceIn(w, e.device)["controls"]) {
      if (c["selector"] == e.selector && c["scope"] == "outp" && c["element"] == e.element) return c["value"].get<double>();
    }
    return -1.0;
  };
  const auto reached = [&](const std::vector<Expected>& expected) {
    return [&](const nlohmann::json& w) {
      return std::all_of(expected.begin(), expected.end(),
                         [&](const Expected& e) { return std::fabs(value(w, e) - e.value) < 1e-6; });
    };
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const TestWorld world(platform::sim::defaultWorld());
    InteractiveProcess lease(route(), {"lease", lockPath}, world.environment());
    ASSERT_EQ(lease.readLine(), kLocked);
    lease.writeLine(R"(["volume-target","USB Headset"])");
    ASSERT_NE(lease.readLine().find("\"supported\":true"), std::string::npos);
    // A person's pace: each change has been dealt with before the next.
    for (const auto& command : c.whileTheHeadsetPlays) {
      sim(world, command);
      std::this_thread::sleep_for(300ms);
    }
    sim(world, {"set-default", "output", speaker});
    std::this_thread::sleep_for(300ms);

    sim(world, c.change);

    EXPECT_TRUE(eventually(world, reached(c.expected)));
    std::this_thread::sleep_for(500ms);
    const auto settled = world.read();
    for (const auto& e : c.expected) {
      EXPECT_NEAR(value(settled, e), e.value, 1e-6) << e.device << " " << e.selector << " " << e.element;
    }
    lease.closeInput();
    EXPECT_EQ(lease.wait(), 0);
  }
}

// Real outputs are slower and coarser than a quick test machine: Bluetooth and USB devices apply a
// volume write up to 2 s late, hardware volumes snap to steps, some devices accept a write and never
// apply it. Whatever the timing, once the user has left both controls alone and the devices have
// applied what they will, both sides hold the last value a user set (the target within its step, or
// what it really holds when it ignored the write), and "volume-status" reports it.
struct UserChange {
  int atMs;
  int device;
  const char* selector;
  int element;
  double value;
};
struct Settled {
  int device;
  const char* selector;
  int element;
  double value;
};
struct TimingRow {
  const char* description;
  const char* target;
  std::function<void(nlohmann::json&)> machine;  // the devices' delays, steps and faults
  std::vector<UserChange> changes;
  std::vector<Settled> settled;
  double volume;  // what volume-status reports
  bool muted;
};

nlohmann::json lateWrite(int object, const char* selector, int delayMs) {
  return {{"object", object}, {"selector", selector}, {"delayMs", delayMs}};
}

void setControlIn(nlohmann::json& world, int device, const char* selector, int element, double value) {
  for (auto& d : world["devices"]) {
    if (d["id"] != device) continue;
    for (auto& c : d["controls"]) {
      if (c["selector"] == selector && c["scope"] == "outp" && c["element"] == element) {
        c["value"] = std::string(selector) == "mute" ? nlohmann::json(static_cast<unsigned>(value)) : nlohmann::json(value);
      }
    }
  }
}

// Runs one row on a world and lease of its own; returns what went wrong, or "".
std::string runTimingRow(const TimingRow& row, const std::string& lockPath) {
  nlohmann::json start = platform::sim::defaultWorld();
  row.machine(start);
  int slowest = 0;
  for (const auto& late : start.value("lateWrites", nlohmann::json::array())) slowest = std::max(slowest, late["delayMs"].get<int>());
  const bool ignoring = !start["faults"].empty();
  const TestWorld world(start);
  InteractiveProcess lease(route(), {"lease", lockPath}, world.environment());
  if (lease.readLine() != kLocked) return "no lock";
  lease.writeLine(std::string(R"(["volume-target",")") + row.target + "\"]");
  const std::string selected = lease.readLine(std::chrono::seconds(10));
  if (selected.find("\"supported\":true") == std::string::npos) return "volume-target: " + selected;
  world.update([](nlohmann::json& w) { w["defaultOutput"] = kVirtualSpeaker; });
  // The selection's own writes have landed before the user starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(slowest + 300));

  const auto begin = std::chrono::steady_clock::now();
  for (const auto& change : row.changes) {
    std::this_thread::sleep_until(begin + std::chrono::milliseconds(change.atMs));
    // A write that came due has landed before the user's change, as on a device, however late the
    // machine's own timer thread runs.
    world.update([&](nlohmann::json& w) {
      platform::sim::applyDuePendingWrites(w, platform::sim::monotonicMs());
      setControlIn(w, change.device, change.selector, change.element, change.value);
    });
  }
  // A second of quiet after the devices have applied what they will, or after a write they ignore
  // has had its time. A machine slowed down by other work gets longer, and the result must then stay.
  const auto quiet = std::chrono::milliseconds(slowest + 1000) + (ignoring ? route::writeLandingLimit : 0ms);
  const auto check = [&] {
    std::string problems;
    const auto now = world.read();
    if (now.contains("pendingWrites")) problems += "writes still on their way; ";
    for (const auto& e : row.settled) {
      const double value = controlValue(now, e.device, e.selector, e.element);
      if (std::fabs(value - e.value) > 1e-6) {
        problems += "device " + std::to_string(e.device) + " " + e.selector + " " + std::to_string(e.element) +
                    " holds " + std::to_string(value) + ", not " + std::to_string(e.value) + "; ";
      }
    }
    lease.writeLine(R"(["volume-status"])");
    const auto status = nlohmann::json::parse(lease.readLine(), nullptr, false);
    if (!status.contains("result") || std::fabs(status["result"].value("volume", -1.0) - row.volume) > 1e-6 ||
        status["result"].value("muted", !row.muted) != row.muted) {
      problems += "volume-status: " + status.dump();
    }
    return problems;
  };
  std::this_thread::sleep_for(quiet);
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  std::string problems = check();
  while (!problems.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    problems = check();
  }
  if (problems.empty()) {
    std::this_thread::sleep_for(quiet);
    problems = check();
  }
  lease.closeInput();
  if (lease.wait() != 0) problems += " the lease did not end cleanly";
  return problems;
}

TEST_F(RouteLeaseTest, TheUsersLastChangeWinsUnderRealDeviceTiming) {
  const int speaker = kVirtualSpeaker, builtIn = kBuiltInSpeaker, headset = kHeadset;
  const char* const laptop = "MacBook Pro Speakers";
  const auto late = [](std::vector<nlohmann::json> entries) {
    return [entries](nlohmann::json& w) { w["lateWrites"] = nlohmann::json(entries); };
  };
  const std::vector<TimingRow> rows = {
      {"target mute 400 ms late, muted and unmuted 100 ms apart", laptop, late({lateWrite(builtIn, "mute", 400)}),
       {{0, speaker, "mute", 0, 1}, {100, speaker, "mute", 0, 0}},
       {{speaker, "mute", 0, 0}, {builtIn, "mute", 0, 0}}, 0.5, false},
      {"target volume 500 ms late, three changes", laptop, late({lateWrite(builtIn, "volm", 500)}),
       {{0, speaker, "volm", 0, 0.1}, {300, speaker, "volm", 0, 0.2}, {520, speaker, "volm", 0, 0.3}},
       {{speaker, "volm", 0, 0.3}, {builtIn, "volm", 0, 0.3}}, 0.3, false},
      {"target volume 1.5 s late, a slider dragged", laptop, late({lateWrite(builtIn, "volm", 1500)}),
       {{0, speaker, "volm", 0, 0.7}, {250, speaker, "volm", 0, 0.35}, {600, speaker, "volm", 0, 0.8},
        {900, speaker, "volm", 0, 0.15}},
       {{speaker, "volm", 0, 0.15}, {builtIn, "volm", 0, 0.15}}, 0.15, false},
      {"USB headset channels 300 ms late", "USB Headset", late({lateWrite(headset, "volm", 300)}),
       {{0, speaker, "volm", 0, 0.3}, {150, speaker, "volm", 0, 0.45}, {250, speaker, "volm", 0, 0.2}},
       {{speaker, "volm", 0, 0.2}, {headset, "volm", 1, 0.2}, {headset, "volm", 2, 0.2}}, 0.2, false},
      {"both sides 300 ms late, then the target turned", laptop,
       late({lateWrite(builtIn, "volm", 300), lateWrite(speaker, "volm", 300)}),
       {{0, speaker, "volm", 0, 0.3}, {500, builtIn, "volm", 0, 0.8}},
       {{speaker, "volm", 0, 0.8}, {builtIn, "volm", 0, 0.8}}, 0.8, false},
      {"the target turned while the speaker's value is on its way", laptop, late({lateWrite(builtIn, "volm", 500)}),
       {{0, speaker, "volm", 0, 0.2}, {100, builtIn, "volm", 0, 0.7}},
       {{speaker, "volm", 0, 0.7}, {builtIn, "volm", 0, 0.7}}, 0.7, false},
      {"a target volume in steps of 0.1", laptop,
       [](nlohmann::json& w) { w["devices"][1]["controls"][0]["step"] = 0.1; },
       {{0, speaker, "volm", 0, 0.33}},
       {{speaker, "volm", 0, 0.33}, {builtIn, "volm", 0, 0.3}}, 0.33, false},
      {"a target volume in steps of 1/16, 700 ms late", laptop,
       [](nlohmann::json& w) {
         w["devices"][1]["controls"][0]["step"] = 0.0625;
         w["lateWrites"] = nlohmann::json::array({lateWrite(3, "volm", 700)});
       },
       {{0, speaker, "volm", 0, 0.2}, {200, speaker, "volm", 0, 0.45}},
       {{speaker, "volm", 0, 0.45}, {builtIn, "volm", 0, 0.4375}}, 0.45, false},
      {"a target that ignores volume writes", laptop,
       [](nlohmann::json& w) {
         w["faults"] = nlohmann::json::array(
             {{{"object", 3}, {"selector", "volm"}, {"operation", "write"}, {"ignore", true}}});
       },
       {{0, speaker, "volm", 0, 0.3}},
       {{speaker, "volm", 0, 0.5}, {builtIn, "volm", 0, 0.5}}, 0.5, false},
      {"headset channels turned down to 0 and back up", "USB Headset",
       [](nlohmann::json& w) {
         setControlIn(w, 6, "volm", 1, 0.8);
         setControlIn(w, 6, "volm", 2, 0.4);
       },
       {{0, speaker, "volm", 0, 0}, {300, speaker, "volm", 0, 0.5}},
       {{speaker, "volm", 0, 0.5}, {headset, "volm", 1, 0.5}, {headset, "volm", 2, 0.25}}, 0.5, false},
  };
  // The rows take wall time, waiting for devices; they run side by side, each on a machine of its own.
  std::vector<std::future<std::string>> outcomes;
  for (size_t i = 0; i < rows.size(); ++i) {
    outcomes.push_back(std::async(std::launch::async, runTimingRow, std::cref(rows[i]),
                                  dir.file("timing-" + std::to_string(i) + ".lock")));
  }
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << rows[i].description << ": no outcome within a minute";
      continue;
    }
    EXPECT_EQ(outcomes[i].get(), "") << rows[i].description;
  }
}

TEST_F(RouteLeaseTest, TheNextLeaseClearsWhatAKilledOneLeftSet) {
  const TestWorld world(machine());
  {
    InteractiveProcess killed(route(), {"lease", lockPath}, world.environment());
    startForwarding(killed, world);
    ASSERT_EQ(kill(killed.pid(), SIGKILL), 0);
    EXPECT_EQ(killed.wait(), 128 + SIGKILL);
  }
  EXPECT_EQ(forwardingMask(world), 3);

  InteractiveProcess next(route(), {"lease", lockPath}, world.environment());
  ASSERT_EQ(next.readLine(), kLocked);
  EXPECT_EQ(forwardingMask(world), 0);
  next.closeInput();
  EXPECT_EQ(next.wait(), 0);
}

// Whoever takes the lock next must find the forwarding already cleared.
TEST_F(RouteLeaseTest, TheLockIsReleasedOnlyOnceForwardingIsCleared) {
  const TestWorld world(machine());
  InteractiveProcess lease(route(), {"lease", lockPath}, world.environment());
  startForwarding(lease, world);
  const int lock = open(lockPath.c_str(), O_RDWR);
  ASSERT_GE(lock, 0);

  lease.closeInput();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (flock(lock, LOCK_EX | LOCK_NB) != 0) ASSERT_LT(std::chrono::steady_clock::now(), deadline);

  EXPECT_EQ(forwardingMask(world), 0);
  close(lock);
  EXPECT_EQ(lease.wait(), 0);
}

// Started by a host that left standard input or output closed, the lease must neither read its
// requests from the lock file nor write its replies into it.
TEST_F(RouteLeaseTest, ClosedStandardDescriptorsNeverMeanTheLockFile) {
  nlohmann::json onVirtualDevices = machine();
  onVirtualDevices["defaultInput"] = kVirtualMicrophone;
  onVirtualDevices["defaultOutput"] = kVirtualSpeaker;
  const std::string request = "[\"recover\"]\n";
  struct Case {
    const char* redirection;
    std::string input;
    std::string output;
  };
  // Nothing is written to a standard input that the shell closes (it would be a broken pipe).
  for (const Case& c : {Case{"<&-", "", kLocked + "\n"}, Case{">&-", request, ""}}) {
    SCOPED_TRACE(c.redirection);
    const TestWorld world(onVirtualDevices);
    writeFile(lockPath, request);

    const auto result = runProcess("/bin/sh", {"-c", std::string("exec \"$0\" lease \"$1\" ") + c.redirection, route(), lockPath},
                                   world.environment(), c.input);

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, c.output);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(readFile(lockPath), request);
    // The request on standard input is served only where standard input is open.
    EXPECT_EQ(world.read()["defaultOutput"], c.output.empty() ? kBuiltInSpeaker : kVirtualSpeaker);
  }
}

TEST_F(RouteLeaseTest, TheDefaultOutputStepOfVolumeTarget) {
  const nlohmann::json failingDefaultWrite = {{"object", 1},      {"selector", "dOut"}, {"scope", "glob"},
                                              {"element", 0},     {"operation", "write"}, {"status", -50}};
  nlohmann::json alreadyDefault = machine();
  alreadyDefault["faults"].push_back(failingDefaultWrite);
  nlohmann::json notDefault = alreadyDefault;
  notDefault["defaultOutput"] = kBuiltInSpeaker;
  nlohmann::json withoutUID = machine();
  withoutUID["devices"][4].erase("uid");
  struct Case {
    const char* description;
    nlohmann::json world;
    std::string reply;
    std::string status;  // the "targetUID" and "supported" the bridge keeps
  };
  const std::vector<Case> cases = {
      {"the target already is the default: nothing written", alreadyDefault,
       R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":false,"supported":true,"targetUID":"usb\/headset","volume":0.8}})",
       R"("supported":true,"targetUID":"usb\/headset")"},
      {"the default cannot be changed: its status", notDefault, R"({"error":-50})",
       R"("supported":true,"targetUID":"usb\/headset")"},
      {"a target without a UID", withoutUID, R"({"error":404})", R"("supported":true,"targetUID":"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const TestWorld world(c.world);
    const auto result = runProcess(route(), {"lease", lockPath}, world.environment(),
                                   "[\"volume-target\",\"Headset\"]\n[\"volume-status\"]\n");
    const std::string expected = kLocked + "\n" + c.reply + "\n" +
                                 R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":false,)" + c.status +
                                 R"(,"volume":0.8}})" + "\n";
    EXPECT_EQ(result.standardOutput, expected);
    EXPECT_EQ(result.exitStatus, 0);
  }
}

}  // namespace
}  // namespace orvo::test
