// What every child of the library starts with, whatever the host has done to its own process, and
// what the library leaves behind.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/child_process.h"
#include "host/host_error.h"
#include "tests/host/host_e2e_support.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using host::ChildProcess;
using host::Clock;
using host::ExitStatus;
using host::HostError;
using host::SpawnOptions;

std::string outputOf(ChildProcess& child) {
  std::string output, error;
  child.readToEnd(Clock::now() + 10s, output, error);
  EXPECT_EQ(error, "");
  return output;
}

// The host ignores SIGINT and SIGPIPE and blocks SIGUSR1, as apps do; the child sees none of that:
// its only ignored signal is SIGXFSZ, and nothing is blocked.
TEST(HostChildProcess, StartsWithDefaultSignalsAndSIGXFSZIgnored) {
  const auto previousInt = std::signal(SIGINT, SIG_IGN);
  const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigprocmask(SIG_BLOCK, &blocked, &previousMask);

  ChildProcess child("/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}, {});
  const std::string output = outputOf(child);

  sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  std::signal(SIGINT, previousInt);
  std::signal(SIGPIPE, previousPipe);
  const unsigned long long xfsz = 1ull << (SIGXFSZ - 1);
  char expected[128];
  std::snprintf(expected, sizeof expected, "SigBlk:\t%016llx\nSigIgn:\t%016llx\n", 0ull, xfsz);
  EXPECT_EQ(output, expected);
  EXPECT_EQ(child.waitUntil(Clock::now() + 10s), (ExitStatus{0, 0}));
}

// A write past the file-size limit fails with EFBIG instead of killing the writer, even when the host
// itself has SIGXFSZ at its default action.
TEST(HostChildProcess, AFileSizeLimitMakesWritesFailInsteadOfKillingTheChild) {
  const auto previous = std::signal(SIGXFSZ, SIG_DFL);
  const TempDir dir;
  SpawnOptions options;
  options.fileSizeLimit = 4096;
  ChildProcess child("/bin/sh", {"-c", "head -c 10000 /dev/zero 2>/dev/null > \"$0\"; echo $?", dir.file("big")}, options);
  EXPECT_EQ(outputOf(child), "1\n");
  EXPECT_EQ(child.waitUntil(Clock::now() + 10s), (ExitStatus{0, 0}));
  EXPECT_EQ(readFile(dir.file("big")).size(), 4096u);
  std::signal(SIGXFSZ, previous);
}

// Neither the pipes of another child (a lease whose input a recorder held would never see its end)
// nor a descriptor the host left open across exec reach the child.
TEST(HostChildProcess, InheritsOnlyItsStandardDescriptors) {
  const TempDir dir;
  const int hostsOwn = open(dir.file("host.lock").c_str(), O_RDWR | O_CREAT, 0600);  // not close-on-exec
  ASSERT_GE(hostsOwn, 0);
  SpawnOptions piped;
  piped.pipeInput = true;
  ChildProcess first("/bin/cat", {}, piped);
  ChildProcess second("/bin/ls", {"/proc/self/fd"}, {});
  EXPECT_EQ(outputOf(second), "0\n1\n2\n3\n");  // 3: the directory ls reads
  first.closeInput();
  EXPECT_EQ(first.waitUntil(Clock::now() + 10s), (ExitStatus{0, 0}));
  close(hostsOwn);
}

TEST(HostChildProcess, AProgramThatCannotBeStartedGivesItsErrnoAndLeavesNoChild) {
  try {
    ChildProcess child("/nonexistent/orvo-audio-route", {}, {});
    ADD_FAILURE() << "started";
  } catch (const HostError& error) {
    EXPECT_EQ(error.domain(), host::kPOSIXDomain);
    EXPECT_EQ(error.code(), ENOENT);
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(HostChildProcess, ADestroyedChildIsKilledAndReaped) {
  pid_t pid = -1;
  {
    ChildProcess child("/bin/sleep", {"30"}, {});
    pid = child.pid();
  }
  EXPECT_EQ(kill(pid, 0), -1);  // a zombie would still take the signal
  EXPECT_EQ(errno, ESRCH);
}

TEST(HostChildProcess, AReleasedChildRunsOnForItsNewOwner) {
  pid_t pid = -1;
  {
    ChildProcess child("/bin/sleep", {"30"}, {});
    pid = child.release();
  }
  EXPECT_EQ(kill(pid, 0), 0);
  kill(pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
}

// With SIGPIPE at its default action the host would die here, were the signal not taken back.
TEST(HostChildProcess, WritingToAChildThatClosedItsInputGivesEPIPE) {
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  SpawnOptions piped;
  piped.pipeInput = true;
  ChildProcess child("/bin/true", {}, piped);
  ASSERT_TRUE(child.waitUntil(Clock::now() + 10s).has_value());
  try {
    child.write("[\"status\"]\n", Clock::now() + 1s);
    ADD_FAILURE() << "written";
  } catch (const HostError& error) {
    EXPECT_EQ(error.domain(), host::kPOSIXDomain);
    EXPECT_EQ(error.code(), EPIPE);
  }
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  std::signal(SIGPIPE, previous);
}

TEST(HostChildProcess, ReadingFromASilentChildTimesOut) {
  ChildProcess child("/bin/sleep", {"30"}, {});
  try {
    child.readLine(Clock::now() + 100ms);
    ADD_FAILURE() << "read a line";
  } catch (const HostError& error) {
    EXPECT_EQ(error.code(), host::kTimedOut);
  }
  // A stopped child takes the SIGTERM once continued.
  kill(child.pid(), SIGSTOP);
  EXPECT_EQ(child.terminate(2s), (ExitStatus{0, SIGTERM}));
}

TEST(HostChildProcess, ALastLineWithoutALineFeedIsStillALine) {
  ChildProcess child("/usr/bin/printf", {"one\\ntwo"}, {});
  EXPECT_EQ(child.readLine(Clock::now() + 10s), "one");
  EXPECT_EQ(child.readLine(Clock::now() + 10s), "two");
  EXPECT_EQ(child.readLine(Clock::now() + 10s), std::nullopt);
}

}  // namespace
}  // namespace orvo::test
