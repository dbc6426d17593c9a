// One scan pass over a large browser: 20 meeting windows of 499 elements each (window, web area,
// 497 groups, buttons and texts below it), which makes exactly the 10000 visits a pass admits.
// BM_ScanLargeBrowser times the pass over an in-memory tree and counts the attribute reads per
// visited element; BM_ObserverOnSimulatedMachine times a whole run of orvo-meet-microphone over the
// same browser in a simulated machine's world file (start, parse of the world and output included),
// and tells whether that run was complete, how much processor time it took, and how many times the
// cost of the program's start-up and world parse alone it took: the same world with the browser
// under another bundle identifier, which the program parses and then finds nothing to scan in. The
// world is written either by the machine (handWritten:0) or by hand, as a host's CI writes it, with
// no machine's writer ever run on it and so no lock file (handWritten:1).
// BM_SlowBrowsersPass times one pass, in this process, over ten simulated browser processes that
// each take 140 ms to answer any read: the pass must end at its 0.8 s deadline plus the reads of the
// one visit under way, however many browsers remain.
// BM_TextEquals compares a three-megabyte text of accented letters (a page's text, say) with the
// role name "AXWebArea", which its length rules out, and, for contrast, with the same text composed,
// which has to be normalised whole.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "observer/browser_scan.h"
#include "observer/element_reading.h"
#include "observer/meeting_code.h"
#include "observer/observation.h"
#include "platform/accessibility.h"
#include "platform/sim/world_store.h"
#include "tests/observer/accessibility_trees.h"
#include "tests/observer/fake_accessibility.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

json meetingWindow(int index) {
  const std::string url = "https://meet.google.com/abc-defg-hij?window=" + std::to_string(index);
  json content = json::array();
  int elements = 0;
  while (elements < 497) {
    json group = {{"AXRole", "AXGroup"}, {"AXChildren", json::array()}};
    ++elements;
    for (int i = 0; i < 6 && elements < 497; ++i, ++elements) {
      if (i % 3 == 2) {
        group["AXChildren"].push_back({{"AXRole", "AXStaticText"}, {"AXValue", "Participant " + std::to_string(i)}});
      } else {
        group["AXChildren"].push_back(
            {{"AXRole", "AXButton"}, {"AXEnabled", true}, {"AXDescription", "Button " + std::to_string(i)}});
      }
    }
    content.push_back(std::move(group));
  }
  json webArea = {{"AXRole", "AXWebArea"}, {"AXURL", {{"url", url}}}, {"AXChildren", std::move(content)}};
  return {{"AXRole", "AXWindow"}, {"AXDocument", {{"url", url}}}, {"AXChildren", json::array({std::move(webArea)})}};
}

json largeBrowserWindows() {
  json windows = json::array();
  for (int i = 0; i < 20; ++i) windows.push_back(meetingWindow(i));
  return windows;
}

void BM_ScanLargeBrowser(benchmark::State& state) {
  json windows = largeBrowserWindows();
  orvo::test::FakeAccessibility fake(true, json::array({{{"pid", 501}, {"AXWindows", std::move(windows)}}}));
  orvo::test::InstalledAccessibility installed(fake);
  const auto applications = fake.runningApplications("com.google.Chrome");

  std::int64_t visited = 0;
  std::size_t reads = 0;
  bool complete = true;
  std::size_t meetings = 0;
  for (auto _ : state) {
    fake.reads.clear();
    orvo::observer::accessFailed = false;
    orvo::observer::ScanState scan(std::chrono::steady_clock::now() + std::chrono::hours(1));
    orvo::observer::scanBrowser(applications, scan);
    benchmark::DoNotOptimize(scan.meetings.data());
    visited = scan.visited;
    reads = fake.reads.size();
    complete = scan.complete;
    meetings = scan.meetings.size();
  }
  state.counters["visited"] = static_cast<double>(visited);
  state.counters["readsPerVisit"] = static_cast<double>(reads) / static_cast<double>(visited);
  state.counters["complete"] = complete ? 1 : 0;
  state.counters["meetings"] = static_cast<double>(meetings);
}
BENCHMARK(BM_ScanLargeBrowser)->Unit(benchmark::kMillisecond);

double childrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The world file at path, holding windows under bundle, written the way the benchmark's argument says.
std::string largeBrowserWorld(const orvo::test::TempDir& dir, const std::string& name, const std::string& bundle,
                              bool byHand) {
  const json world = orvo::test::worldWith(json::array(
      {{{"bundleIdentifier", bundle}, {"pid", 501}, {"replyDelayMs", 0}, {"AXWindows", largeBrowserWindows()}}}));
  const std::string path = dir.file(name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (byHand) {
    orvo::test::writeFile(path, world.dump(2));
  } else {
    orvo::platform::sim::WorldStore(path).replace(world);
  }
  return path;
}

// The wall time of one run of the program, its output sent to /dev/null: what the host waits for, without
// the capture and schema check that the tests' runs add.
double secondsOfRun(const std::string& program, const std::string& world) {
  const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const auto start = std::chrono::steady_clock::now();
  orvo::test::runProcessWithOutput(program, {}, {{"ORVO_SIM_WORLD", world}}, nothing);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(nothing);
  return seconds;
}

void BM_ObserverOnSimulatedMachine(benchmark::State& state) {
  const bool byHand = state.range(0) != 0;
  const orvo::test::TempDir dir;
  const std::string scanned = largeBrowserWorld(dir, "scanned/world.json", "com.google.Chrome", byHand);
  const std::string unscanned = largeBrowserWorld(dir, "unscanned/world.json", "com.example.Browser", byHand);
  if (std::filesystem::exists(scanned + ".lock") == byHand) state.SkipWithError("the world was not written as asked");
  const std::string program = orvo::test::binaryPath("orvo-meet-microphone");
  const json result =
      json::parse(orvo::test::runProcess(program, {}, {{"ORVO_SIM_WORLD", scanned}}).standardOutput, nullptr, false);
  double scanSeconds = 0;
  double startupSeconds = 0;
  double cpuSeconds = 0;
  double startupCpuSeconds = 0;
  for (auto _ : state) {
    double cpuBefore = childrenCpuSeconds();
    scanSeconds += secondsOfRun(program, scanned);
    cpuSeconds += childrenCpuSeconds() - cpuBefore;
    state.PauseTiming();
    cpuBefore = childrenCpuSeconds();
    startupSeconds += secondsOfRun(program, unscanned);
    startupCpuSeconds += childrenCpuSeconds() - cpuBefore;
    state.ResumeTiming();
  }
  // The program's own processor time (user and system) per run, which the load of a shared machine
  // inflates less than its wall time.
  state.counters["program_cpu_ms"] = cpuSeconds * 1000.0 / double(state.iterations());
  state.counters["startup_and_parse_ms"] = startupSeconds * 1000.0 / double(state.iterations());
  state.counters["times_startup_and_parse"] = scanSeconds / startupSeconds;
  state.counters["cpu_times_startup_and_parse"] = cpuSeconds / startupCpuSeconds;
  const bool complete = result.is_object() && result.value("complete", false);
  state.counters["complete"] = complete ? 1 : 0;
  state.counters["meetings"] = result.is_object() && result.contains("meetings") ? result["meetings"].size() : 0;
}
BENCHMARK(BM_ObserverOnSimulatedMachine)->ArgName("handWritten")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SlowBrowsersPass(benchmark::State& state) {
  json browsers = json::array();
  for (int pid = 501; pid <= 510; ++pid) {
    browsers.push_back({{"bundleIdentifier", "com.google.Chrome"},
                        {"pid", pid},
                        {"replyDelayMs", 140},
                        {"AXWindows", json::array({orvo::test::meetingWindow("abc-defg-hij")})}});
  }
  const orvo::test::TestWorld world(orvo::test::worldWith(browsers));
  ::setenv("ORVO_SIM_WORLD", world.path().c_str(), 1);
  orvo::platform::Accessibility& accessibility = orvo::platform::accessibility();

  std::int64_t visited = 0;
  bool complete = true;
  for (auto _ : state) {
    orvo::observer::accessFailed = false;
    const auto applications = accessibility.runningApplications(orvo::observer::browserBundleIdentifier);
    const auto start = std::chrono::steady_clock::now();
    orvo::observer::ScanState scan(start + orvo::observer::scanDuration);
    orvo::observer::scanBrowser(applications, scan);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    visited = scan.visited;
    complete = scan.complete;
  }
  ::unsetenv("ORVO_SIM_WORLD");
  state.counters["browsers"] = static_cast<double>(browsers.size());
  state.counters["visited"] = static_cast<double>(visited);
  state.counters["complete"] = complete ? 1 : 0;
}
BENCHMARK(BM_SlowBrowsersPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_TextEquals(benchmark::State& state) {
  std::string text;
  std::string composed;
  for (int i = 0; i < (1 << 20); ++i) {
    text += "e\u0301";
    composed += "\u00E9";
  }
  const std::string other = state.range(0) == 0 ? std::string("AXWebArea") : composed;
  bool equal = false;
  for (auto _ : state) {
    equal = orvo::observer::textEquals(text, other);
    benchmark::DoNotOptimize(equal);
  }
  state.counters["equal"] = equal ? 1 : 0;
}
BENCHMARK(BM_TextEquals)->ArgName("againstComposedText")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
