#include "route/lease/route_lease_server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error_record.h"
#include "platform/json_serialization.h"
#include "route/audio_properties.h"
#include "route/device_selection.h"
#include "route/error_domains.h"
#include "route/json_report.h"
#include "route/lease/ending_signals.h"
#include "route/lease/lease_request.h"
#include "route/lease/request_line_reader.h"
#include "route/lease/speaker_volume_access.h"
#include "route/lease/speaker_volume_bridge.h"
#include "route/process_values.h"
#include "route/route_command.h"
#include "route/route_switching.h"
#include "route/write_confirmation.h"

namespace orvo::route {
namespace {

using Words = RequestWords;

platform::ErrorRecord posixError(int code) { return platform::ErrorRecord(platform::kPOSIXErrorDomain, code); }

// The lock file's descriptor; closing it releases the lock.
class LockDescriptor {
 public:
  explicit LockDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~LockDescriptor() { ::close(descriptor_); }
  LockDescriptor(const LockDescriptor&) = delete;
  LockDescriptor& operator=(const LockDescriptor&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// The lease's bridge. Going out of scope stops it on volumeQueue, waiting for that, before the last
// strong reference is dropped, and clears the forwarding mask as the start of a lease does: stop()
// cannot clear it while the virtual speaker is gone, and the speaker may have come back since.
class BridgeHolder {
 public:
  BridgeHolder() : bridge_(SpeakerVolumeBridge::create(SpeakerVolumeAccess::live())) {}
  ~BridgeHolder() {
    try {
      volumeQueue().sync([this] {
        bridge_->stop();
        bridge_->clearLeftoverForwarding();
      });
    } catch (...) {
      // stop() itself never fails; nothing else can be done on the way out.
    }
  }
  BridgeHolder(const BridgeHolder&) = delete;
  BridgeHolder& operator=(const BridgeHolder&) = delete;

  template <typename Work>
  nlohmann::json onQueue(Work work) {
    nlohmann::json result;
    volumeQueue().sync([&] { result = work(*bridge_); });
    return result;
  }

 private:
  std::shared_ptr<SpeakerVolumeBridge> bridge_;
};

// Makes the selected device the system's default output, once it is known to be a present physical
// device with output streams.
void makeDefaultOutput(const nlohmann::json& selection) {
  if (!selection.is_object() || selection.empty()) return;
  const auto targetUID = selection.find("targetUID");
  if (targetUID == selection.end() || !targetUID->is_string()) return;
  const AudioObjectID device = physicalOutputDevice(targetUID->get<std::string>());
  if (defaultDevice(platform::kAudioHardwarePropertyDefaultOutputDevice) != device) {
    setDefault(platform::kAudioHardwarePropertyDefaultOutputDevice, device);
    // The next request (an "activate" saving the route) must find the device as the default output.
    // The write itself succeeded, so a failing read only ends the wait.
    try {
      awaitWrite([&] { return defaultDevice(platform::kAudioHardwarePropertyDefaultOutputDevice) == device; });
    } catch (const platform::ErrorRecord&) {
    }
  }
}

// An "activate" whose saved route never reaches the host is put back, as on the command line: nobody
// else could ever restore the route. undo is set once the activation has switched the route.
nlohmann::json activate(const std::string& target, std::function<void()>& undo) {
  const Words args = target.empty() ? Words{} : Words{target};
  const nlohmann::json savedRoute = routeCommand("activate", args);
  const auto putBack = [savedRoute, target] { undoActivation(savedRoute, target); };
  // A saved route that cannot be written as JSON could only be answered with an error.
  try {
    (void)platform::serializeJSON(savedRoute);
  } catch (...) {
    putBack();
    throw;
  }
  undo = putBack;
  return savedRoute;
}

// Handles one request; an "activate" sets undo (see activate).
nlohmann::json handle(const Words& words, BridgeHolder& bridge, std::function<void()>& undo) {
  if (words.empty()) throw audioError(kMalformedRequest);
  const std::string& word = words.front();
  if (word == "volume-target") {
    if (words.size() != 2) throw volumeError(kMalformedRequest);
    nlohmann::json selection = bridge.onQueue([&](SpeakerVolumeBridge& b) { return b.select(words[1]); });
    makeDefaultOutput(selection);
    return selection;
  }
  if (word == "volume-status") {
    return bridge.onQueue([](SpeakerVolumeBridge& b) { return b.report(); });
  }
  if (word == "activate") {
    const nlohmann::json report = bridge.onQueue([](SpeakerVolumeBridge& b) { return b.report(); });
    const auto targetUID = report.find("targetUID");
    const std::string target = targetUID != report.end() && targetUID->is_string() ? targetUID->get<std::string>() : "";
    return activate(target, undo);
  }
  return routeCommand(word, Words(words.begin() + 1, words.end()));
}

// Writes one line of the lease unless an ending signal has come: returns false then, having dropped
// it. Raises ("NSPOSIXErrorDomain", errno) when the line cannot be written.
bool send(const std::string& line, const EndingSignals& signals) {
  return outputLineUnless(signals.descriptor(), line);
}

// Answers request lines until the input ends or an ending signal comes. A reply that cannot be
// written ends the lease with its failure: the host can no longer hear it. A request whose reply does
// not reach the host, for either reason, is undone first when it switched the route.
void serve(BridgeHolder& bridge, const EndingSignals& signals) {
  RequestLineReader reader(STDIN_FILENO, signals.descriptor());
  std::string line;
  while (true) {
    std::function<void()> undo;
    std::string reply;
    switch (reader.next(line)) {
      case RequestLineReader::Outcome::line:
        reply = replyTo(line, [&](const Words& words) { return handle(words, bridge, undo); });
        break;
      case RequestLineReader::Outcome::tooLong:
        reply = platform::serializeJSON({{"error", kRequestTooLong}});
        break;
      case RequestLineReader::Outcome::endOfInput:
      case RequestLineReader::Outcome::interrupted:
        return;
    }
    bool sent = false;
    try {
      sent = send(reply, signals);
    } catch (...) {
      if (undo) undo();
      throw;
    }
    if (!sent) {
      if (undo) undo();
      return;
    }
  }
}

}  // namespace

void serveRouteLease(const std::string& lockPath) {
  const int descriptor = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (descriptor < 0) throw posixError(errno);
  const LockDescriptor lock(descriptor);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      output({{"busy", true}});
      return;
    }
    throw posixError(errno);
  }
  // A host that stops reading must get the lease ended with the clean-up below and a failure, not a
  // server killed by a broken pipe.
  std::signal(SIGPIPE, SIG_IGN);
  // The ending signals end the lease like the end of input, through the clean-up below, whatever the
  // server is waiting for.
  const EndingSignals signals;
  // Declared after the lock, so the bridge is stopped before the lock is released.
  BridgeHolder bridge;
  // A lease that was killed could not clear its forwarding; the lock says that lease is over.
  bridge.onQueue([](SpeakerVolumeBridge& b) {
    b.clearLeftoverForwarding();
    return nlohmann::json();
  });
  if (send(platform::serializeJSON({{"locked", true}}), signals)) serve(bridge, signals);
}

}  // namespace orvo::route
