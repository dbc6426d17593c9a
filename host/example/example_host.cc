// orvo-example-host STATE_DIR [OUTPUT_DEVICE_NAME]
//
// One recorded meeting, the way a host app runs it: take the lease, put back a route that a crashed
// run left behind, forward the volume to the chosen output, activate the route (keeping the saved
// route on disk), record until the meeting ends, then restore the route and end the lease. The ORVO
// programs are looked for beside this one; STATE_DIR holds the lock, the saved route and the recordings.
// Exit status: 0 done (also when no meeting was open), 1 a failure, 2 bad arguments, 3 another copy
// holds the lease.

#include <sys/stat.h>

#include <iostream>
#include <thread>

#include "host/event_log_follower.h"
#include "host/lease_client.h"
#include "host/meeting_observer.h"
#include "host/outcome_messages.h"
#include "host/recorder_process.h"
#include "host/saved_route_store.h"

using namespace orvo::host;

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// STATE_DIR/recording-N, for the first N whose files are not there yet.
std::string freshRecordingName(const std::string& stateDir) {
  for (int n = 1;; ++n) {
    const std::string name = stateDir + "/recording-" + std::to_string(n);
    if (!exists(name + ".wav") && !exists(name + ".jsonl")) return name;
  }
}

void reportErrors(EventLogFollower& log) {
  for (const EventRecord& record : log.readAvailable()) {
    if (record.event == "error") say("recorder error " + record.reason + ": " + recorderEventOutcome("error", record.reason).message);
  }
}

int recordOneMeeting(const ProgramLauncher& programs, const std::string& stateDir, const char* outputName) {
  const SavedRouteStore savedRouteFile(stateDir + "/saved-route.json");
  LeaseClient lease(programs, stateDir + "/route.lock");
  say("lease held");
  if (const auto report = restoreLeftoverRoute(lease, savedRouteFile)) {
    say(std::string("restored the route a crashed run left: ") + (report->restored ? "restored" : "not restored"));
  }

  const Observation first = observeMeetings(programs);
  if (!first.complete || first.meetings.empty()) {
    say("no meeting to record: " + observationOutcome(first.reason).message);
    lease.end();
    return 0;
  }
  const std::string meetingId = first.meetings.front().meetingId;

  if (outputName) say("volume forwarded to " + lease.volumeTarget(outputName).targetUID);
  // On disk before anything else can fail: a crash from here on is repaired at the next start.
  const SavedRoute saved = activateKeepingSavedRoute(lease, savedRouteFile);
  say("route activated; saved route " + saved.inputUID + " " + saved.outputUID);

  const std::string name = freshRecordingName(stateDir);
  RecorderProcess recorder(programs, name + ".wav", name + ".jsonl");
  EventLogFollower log(recorder.eventsPath());
  MeetingEndWatch watch(meetingId);
  say("recording meeting " + meetingId + " into " + name + ".wav");
  std::optional<ExitStatus> ended;
  while (!(ended = recorder.exited())) {
    reportErrors(log);
    if (watch.ended(observeMeetings(programs))) {
      say("meeting " + meetingId + " ended");
      ended = recorder.stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  reportErrors(log);
  say("recorder " + ended->describe() + ": " + recorderExitOutcome(*ended).message);

  const RestoreReport restored = lease.restore(saved);
  savedRouteFile.clear();
  say(std::string("route ") + (restored.restored ? "restored" : "not restored"));
  const LeaseEnding ending = lease.end();
  say("lease ended: " + ending.status.describe());
  return ended->exitedWith(0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: orvo-example-host STATE_DIR [OUTPUT_DEVICE_NAME]\n";
    return 2;
  }
  const ProgramLauncher programs(ProgramLauncher::directoryOf(argv[0]));
  try {
    return recordOneMeeting(programs, argv[1], argc == 3 ? argv[2] : nullptr);
  } catch (const HostError& error) {
    const Outcome outcome = hostErrorOutcome(error);
    say(outcome.message + " (" + actionName(outcome.action) + ": " + error.what() + ")");
    return error.domain() == kHostDomain && error.code() == kLeaseBusy ? 3 : 1;
  }
}
