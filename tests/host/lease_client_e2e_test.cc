// The lease client against the real route tool on the simulated machine: typed replies, refusals,
// a second lease, the end of a lease, and leases that die or stop answering.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>

#include <gtest/gtest.h>

#include "host/host_error.h"
#include "host/lease_client.h"
#include "host/route_tool.h"
#include "host/saved_route_store.h"
#include "tests/host/host_e2e_support.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using host::LeaseClient;

const std::pair<std::string, std::int64_t> kLeaseEnded{host::kHostDomain, host::kLeaseEnded};

TEST(HostLeaseClient, AnswersEachRequestWithItsTypedReport) {
  const HostMachine machine;
  LeaseClient lease(machine.programs(), machine.file("route.lock"));

  const host::VolumeReport target = lease.volumeTarget("USB Headset");
  EXPECT_TRUE(target.supported);
  EXPECT_EQ(target.targetUID, "USBHeadset_UID");
  EXPECT_TRUE(target.hardwareVolume);
  EXPECT_EQ(target.reason, "");
  EXPECT_EQ(lease.volumeStatus().targetUID, "USBHeadset_UID");

  // Activation keeps the volume target as the output: the route it replaced has the headset there.
  EXPECT_EQ(lease.activate(), (host::SavedRoute{"BuiltInMicrophoneDevice", "USBHeadset_UID"}));
  const host::RouteStatus status = lease.status();
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.inputUID, "ORVO Microphone_UID");
  EXPECT_EQ(status.outputUID, "USBHeadset_UID");
  EXPECT_EQ(status.devices.size(), 5u);
  EXPECT_EQ(status.devices.front(), (host::AudioDevice{"MacBook Pro Microphone", "BuiltInMicrophoneDevice"}));

  EXPECT_EQ(lease.restore({"BuiltInMicrophoneDevice", "USBHeadset_UID"}),
            (host::RestoreReport{true, true, true, false, false, false}));
  EXPECT_EQ(machine.defaults(), std::make_pair(std::string("BuiltInMicrophoneDevice"), std::string("USBHeadset_UID")));

  // "recover" moves the input off the virtual microphone onto the one built-in microphone.
  lease.activate();
  EXPECT_EQ(lease.recover(), (host::RestoreReport{true, true, true, true, true, false}));
  EXPECT_EQ(machine.defaults().first, "BuiltInMicrophoneDevice");

  const host::LeaseEnding ending = lease.end();
  EXPECT_EQ(ending.status, (host::ExitStatus{0, 0}));
  EXPECT_EQ(ending.failureCode, std::nullopt);
  EXPECT_TRUE(lockIsFree(machine.file("route.lock")));
  EXPECT_EQ(errorOf([&] { lease.status(); }), kLeaseEnded);
}

TEST(HostLeaseClient, ARefusedRequestGivesItsCodeAndTheLeaseGoesOn) {
  const HostMachine machine;
  LeaseClient lease(machine.programs(), machine.file("route.lock"));
  const struct {
    std::vector<std::string> words;
    std::int64_t code;
  } refusals[] = {
      {{"volume-target", "No Such Device"}, 404},
      {{"volume-target", "ORVO Speaker"}, 404},
      {{}, 400},
      {{"normalize"}, 400},
      {{"restore", "only-one"}, 400},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.words.empty() ? "[]" : refusal.words.front());
    EXPECT_EQ(errorOf([&] { lease.request(refusal.words); }), std::make_pair(std::string(host::kRouteDomain), refusal.code));
  }
  // A request that is not UTF-8 never reaches the lease.
  EXPECT_EQ(errorOf([&] { lease.volumeTarget("\xff"); }), std::make_pair(std::string(host::kHostDomain), host::kInvalidRequest));
  EXPECT_TRUE(lease.held());
  EXPECT_EQ(lease.status().inputUID, "BuiltInMicrophoneDevice");
  // With the output on the ORVO Speaker there is no physical output to keep: activate is refused.
  machine.sim({"set-default", "output", "ORVO Speaker_UID"});
  EXPECT_EQ(errorOf([&] { lease.activate(); }), std::make_pair(std::string(host::kRouteDomain), std::int64_t{404}));
}

TEST(HostLeaseClient, ASecondLeaseIsBusyUntilTheFirstEnds) {
  const HostMachine machine;
  const std::string lock = machine.file("route.lock");
  std::optional<LeaseClient> first(std::in_place, machine.programs(), lock);

  EXPECT_EQ(errorOf([&] { LeaseClient second(machine.programs(), lock); }),
            std::make_pair(std::string(host::kHostDomain), host::kLeaseBusy));
  EXPECT_TRUE(first->held());

  first.reset();  // the destructor ends the lease
  EXPECT_TRUE(lockIsFree(lock));
  LeaseClient third(machine.programs(), lock);
  EXPECT_TRUE(third.held());
}

TEST(HostLeaseClient, ALockPathThatIsASymbolicLinkGivesTheRouteToolsCode) {
  const HostMachine machine;
  ASSERT_EQ(symlink(machine.file("elsewhere").c_str(), machine.file("route.lock").c_str()), 0);
  EXPECT_EQ(errorOf([&] { LeaseClient lease(machine.programs(), machine.file("route.lock")); }),
            std::make_pair(std::string(host::kRouteDomain), std::int64_t{ELOOP}));
}

// The host's SIGPIPE stays at its default action: writing to a lease that has gone must not kill it.
TEST(HostLeaseClient, ALeaseThatWasKilledEndsEveryLaterRequest) {
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  const HostMachine machine;
  LeaseClient lease(machine.programs(), machine.file("route.lock"));
  ASSERT_EQ(kill(lease.pid(), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return lockIsFree(machine.file("route.lock")); }));

  EXPECT_EQ(errorOf([&] { lease.status(); }), kLeaseEnded);
  ASSERT_TRUE(lease.ending().has_value());
  EXPECT_EQ(lease.ending()->status, (host::ExitStatus{0, SIGKILL}));
  EXPECT_EQ(errorOf([&] { lease.activate(); }), kLeaseEnded);
  EXPECT_EQ(lease.end().status, (host::ExitStatus{0, SIGKILL}));
  std::signal(SIGPIPE, previous);
}

// A lease that stops answering (here: stopped) times the request out and is ended, so that its lock
// is free for the next one and a late reply is never taken for another request's.
TEST(HostLeaseClient, ARequestNotAnsweredInTimeEndsTheLease) {
  const HostMachine machine;
  LeaseClient lease(machine.programs(), machine.file("route.lock"), 300ms);
  ASSERT_EQ(kill(lease.pid(), SIGSTOP), 0);

  EXPECT_EQ(errorOf([&] { lease.status(); }), std::make_pair(std::string(host::kHostDomain), host::kTimedOut));
  ASSERT_TRUE(lease.ending().has_value());
  EXPECT_EQ(lease.ending()->status, (host::ExitStatus{0, 0}));  // it took the SIGTERM once continued
  EXPECT_TRUE(lockIsFree(machine.file("route.lock")));
  EXPECT_EQ(errorOf([&] { lease.status(); }), kLeaseEnded);
}

}  // namespace
}  // namespace orvo::test

namespace orvo::test {
namespace {

// At start, holding its lease, a host puts back what a crashed run left: the saved route when the
// file holds one, the built-in devices ("recover") when it holds garbage or when a default is on a
// virtual device with no file at all. The file goes once the lease has answered, and stays when it
// could not.
TEST(HostLeftoverRoute, IsRestoredOnceAndTheFileRemoved) {
  const struct {
    const char* name;
    bool leftActivated;
    std::optional<std::string> content;
    std::optional<host::RestoreReport> report;
  } cases[] = {
      {"nothing left", false, std::nullopt, std::nullopt},
      {"a saved route", true, R"({"inputUID":"BuiltInMicrophoneDevice","outputUID":"BuiltInSpeakerDevice"})",
       host::RestoreReport{true, true, true, false, false, false}},
      {"garbage", true, "{\"inputUID\":", host::RestoreReport{true, true, true, true, true, false}},
      {"no file", true, std::nullopt, host::RestoreReport{true, true, true, true, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostMachine machine;
    const host::SavedRouteStore store(machine.file("saved-route.json"));
    if (c.leftActivated) host::RouteTool(machine.programs()).activate();  // the route the crashed run left
    if (c.content) writeFile(store.path(), *c.content);
    LeaseClient lease(machine.programs(), machine.file("route.lock"));

    EXPECT_EQ(host::restoreLeftoverRoute(lease, store), c.report);
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(machine.defaults().first, "BuiltInMicrophoneDevice");
  }
}

TEST(HostLeftoverRoute, StaysOnDiskWhenTheLeaseCannotRestoreIt) {
  const HostMachine machine;
  const host::SavedRouteStore store(machine.file("saved-route.json"));
  store.save({"BuiltInMicrophoneDevice", "BuiltInSpeakerDevice"});
  LeaseClient lease(machine.programs(), machine.file("route.lock"));
  kill(lease.pid(), SIGKILL);

  EXPECT_EQ(errorOf([&] { host::restoreLeftoverRoute(lease, store); }), kLeaseEnded);
  EXPECT_EQ(store.load(), (host::SavedRoute{"BuiltInMicrophoneDevice", "BuiltInSpeakerDevice"}));
}

// A saved route that cannot be kept on disk is never made active: nobody could put it back.
TEST(HostLeftoverRoute, AnActivationWhoseRouteCannotBeKeptLeavesTheRouteAlone) {
  const HostMachine machine;
  LeaseClient lease(machine.programs(), machine.file("route.lock"));
  const host::SavedRouteStore kept(machine.file("saved-route.json"));
  EXPECT_EQ(host::activateKeepingSavedRoute(lease, kept), (host::SavedRoute{"BuiltInMicrophoneDevice", "BuiltInSpeakerDevice"}));
  EXPECT_EQ(kept.load(), (host::SavedRoute{"BuiltInMicrophoneDevice", "BuiltInSpeakerDevice"}));
  EXPECT_EQ(machine.defaults().first, "ORVO Microphone_UID");
  lease.restore(*kept.load());

  const host::SavedRouteStore nowhere(machine.file("missing/saved-route.json"));
  EXPECT_EQ(errorOf([&] { host::activateKeepingSavedRoute(lease, nowhere); }),
            std::make_pair(std::string(host::kPOSIXDomain), std::int64_t{ENOENT}));
  EXPECT_EQ(machine.defaults(), std::make_pair(std::string("BuiltInMicrophoneDevice"), std::string("BuiltInSpeakerDevice")));
}

}  // namespace
}  // namespace orvo::test
