#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/audio_hardware.h"
#include "platform/sim/default_world.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr AudioObjectPropertyAddress kDefaultOutput{kAudioHardwarePropertyDefaultOutputDevice,
                                                    kAudioObjectPropertyScopeGlobal, 0};
constexpr AudioObjectPropertyAddress kSpeakerVolume{kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput,
                                                    0};

// Counts the callbacks of one listener and checks they run on the queue it was registered with.
class CallbackCounter {
 public:
  void callback() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // Waits until at least n callbacks ran; false after the timeout.
  bool waitFor(int n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A world of its own, and a process that has not asked for a notification thread yet.
class ListenerWorldTest : public ::testing::Test {
 protected:
  ListenerWorldTest() { setenv("ORVO_SIM_WORLD", world.path().c_str(), 1); }

  void orvoSim(const std::vector<std::string>& args) {
    const auto result = test::runProcess(test::binaryPath("orvo-sim"), args, world.environment());
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  }

  test::TestWorld world{sim::defaultWorld()};
  AudioHardware& hardware = backendAudioHardware();
  std::unique_ptr<SerialQueue> queue = makeSerialQueue("listeners");
};

class PropertyListenersTest : public ListenerWorldTest {
 protected:
  PropertyListenersTest() { EXPECT_EQ(hardware.useOwnNotificationThread(), 0); }
};

// As on macOS, where they wait for a main run loop that these programs never run. Checked in a
// process of its own, started afresh, which has not made the call.
TEST_F(ListenerWorldTest, ListenersFireOnlyOnceTheProcessHasANotificationThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto setDefaultOutput = [&](const char* uid) {
    return test::runProcess(test::binaryPath("orvo-sim"), {"set-default", "output", uid}, world.environment())
               .exitStatus == 0;
  };
  EXPECT_EXIT(
      {
        CallbackCounter output;
        ListenerBlock block;
        if (hardware.addPropertyListenerBlock(1, kDefaultOutput, *queue, [&] { output.callback(); }, &block) != 0 ||
            !setDefaultOutput("USBHeadset_UID")) {
          std::_Exit(3);
        }
        std::this_thread::sleep_for(500ms);
        queue->sync([] {});
        if (output.count() != 0) std::_Exit(1);
        if (hardware.useOwnNotificationThread() != 0 || !setDefaultOutput("BuiltInSpeakerDevice")) std::_Exit(3);
        std::_Exit(output.waitFor(1) ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PropertyListenersTest, AnotherProcessChangeFiresOnlyOnRealValueChanges) {
  CallbackCounter output;
  ListenerBlock block;
  ASSERT_EQ(hardware.addPropertyListenerBlock(1, kDefaultOutput, *queue, [&] { output.callback(); }, &block), 0);

  orvoSim({"set-default", "output", "USBHeadset_UID"});
  EXPECT_TRUE(output.waitFor(1));

  // Neither an unrelated change nor a write of the same value is a change of this property.
  orvoSim({"set-control", "BuiltInSpeakerDevice", "volm", "outp", "0", "0.125"});
  orvoSim({"set-default", "output", "USBHeadset_UID"});
  orvoSim({"set-default", "output", "BuiltInSpeakerDevice"});
  EXPECT_TRUE(output.waitFor(2));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(output.count(), 2);

  EXPECT_EQ(hardware.removePropertyListenerBlock(1, kDefaultOutput, *queue, block), 0);
  orvoSim({"set-default", "output", "USBHeadset_UID"});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(output.count(), 2);
  EXPECT_EQ(hardware.removePropertyListenerBlock(1, kDefaultOutput, *queue, block),
            kAudioHardwareIllegalOperationError);
}

// An editor moves no change counter, and the process read the world a moment before: the file
// system's word must still be enough for the listener to fire.
TEST_F(PropertyListenersTest, ChangeWrittenBehindTheMachinesBackFires) {
  CallbackCounter output;
  ListenerBlock block;
  ASSERT_EQ(hardware.addPropertyListenerBlock(1, kDefaultOutput, *queue, [&] { output.callback(); }, &block), 0);
  json changed = world.read();
  for (int i = 1; i <= 5; ++i) {
    AudioObjectID current = 0;
    std::uint32_t size = sizeof current;
    ASSERT_EQ(hardware.getPropertyData(1, kDefaultOutput, &size, &current), 0);
    changed["defaultOutput"] = current == 3 ? 6 : 3;
    test::writeFile(world.path() + ".editor", changed.dump());
    std::filesystem::rename(world.path() + ".editor", world.path());
    ASSERT_TRUE(output.waitFor(i)) << i;
  }
  EXPECT_EQ(hardware.removePropertyListenerBlock(1, kDefaultOutput, *queue, block), 0);
}

TEST_F(PropertyListenersTest, OwnWritesFireOnTheRegistrationQueue) {
  CallbackCounter volume;
  std::thread::id callbackThread, queueThread;
  queue->sync([&] { queueThread = std::this_thread::get_id(); });
  ListenerBlock block;
  ASSERT_EQ(hardware.addPropertyListenerBlock(3, kSpeakerVolume, *queue,
                                              [&] {
                                                callbackThread = std::this_thread::get_id();
                                                volume.callback();
                                              },
                                              &block),
            0);
  const float quieter = 0.25f;
  ASSERT_EQ(hardware.setPropertyData(3, kSpeakerVolume, 4, &quieter), 0);
  ASSERT_TRUE(volume.waitFor(1));
  queue->sync([&] { EXPECT_EQ(callbackThread, queueThread); });
  EXPECT_EQ(hardware.removePropertyListenerBlock(3, kSpeakerVolume, *queue, block), 0);
}

TEST_F(PropertyListenersTest, RegistrationChecksObjectPropertyAndFaults) {
  world.update([](nlohmann::json& w) {
    w["faults"].push_back({{"object", 3}, {"selector", "mute"}, {"scope", "outp"}, {"element", 0},
                           {"operation", "listen"}, {"status", -66}});
  });
  ListenerBlock block;
  EXPECT_EQ(hardware.addPropertyListenerBlock(77, kDefaultOutput, *queue, [] {}, &block),
            kAudioHardwareBadObjectError);
  EXPECT_EQ(hardware.addPropertyListenerBlock(3, {kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeInput, 0},
                                              *queue, [] {}, &block),
            kAudioHardwareUnknownPropertyError);
  EXPECT_EQ(hardware.addPropertyListenerBlock(3, {kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput, 0},
                                              *queue, [] {}, &block),
            -66);
  EXPECT_EQ(block, nullptr);
}

// A host's clean-up step replaces the world's folder under a running process: moved away and made
// again, or removed with everything in it and the world reset. The listener follows the folder now at
// the path, and a world written there before the watcher noticed counts too.
TEST_F(PropertyListenersTest, ListenersFollowTheWorldsFolderWhenItIsReplaced) {
  CallbackCounter output;
  ListenerBlock block;
  ASSERT_EQ(hardware.addPropertyListenerBlock(1, kDefaultOutput, *queue, [&] { output.callback(); }, &block), 0);
  const std::string folder = std::filesystem::path(world.path()).parent_path();

  std::filesystem::rename(folder, folder + ".old");
  std::filesystem::create_directory(folder);
  orvoSim({"set-default", "output", "USBHeadset_UID"});
  EXPECT_TRUE(output.waitFor(1));

  std::filesystem::remove_all(folder);
  orvoSim({"reset"});  // the default world's output is the built-in speaker again
  EXPECT_TRUE(output.waitFor(2));
  orvoSim({"set-default", "output", "USBHeadset_UID"});
  EXPECT_TRUE(output.waitFor(3));

  EXPECT_EQ(hardware.removePropertyListenerBlock(1, kDefaultOutput, *queue, block), 0);
  std::filesystem::remove_all(folder + ".old");
}

TEST(SerialQueueTest, RunsInOrderRethrowsFromSyncAndDrainsOnDestruction) {
  std::vector<int> order;
  {
    auto queue = makeSerialQueue("order");
    for (int i = 0; i < 100; ++i) {
      queue->async([&order, i] {
        std::this_thread::sleep_for(std::chrono::microseconds(i % 3));
        order.push_back(i);
      });
    }
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("from the queue"); }), std::runtime_error);
    queue->sync([&] { EXPECT_EQ(order.size(), 100u); });
    for (int i = 100; i < 200; ++i) queue->async([&order, i] { order.push_back(i); });
  }
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

// On macOS dispatch_sync onto the queue the caller runs on traps; the simulated queue must not hide
// that mistake by running the work in place.
TEST(SerialQueueDeathTest, SyncFromWorkOnTheSameQueueStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const auto queue = makeSerialQueue("volume");
        queue->sync([&] { queue->sync([] {}); });
      },
      "^simulated machine: sync on the serial queue \"volume\" from work running on it\n");
}

}  // namespace
}  // namespace orvo::platform
