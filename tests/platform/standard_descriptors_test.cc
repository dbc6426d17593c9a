#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

bool sameFile(int fd, const struct stat& expected) {
  struct stat actual {};
  return fstat(fd, &actual) == 0 && actual.st_dev == expected.st_dev && actual.st_ino == expected.st_ino;
}

// Runs in a child, since it closes the test process's own standard descriptors: closes those in
// `closedMask` (bit n for descriptor n), calls the helper and checks that every closed one is now on
// /dev/null, every open one is the file it was, and the next file opened lands above 2. Returns the
// child's exit status: 0 when all holds.
int runWithClosed(unsigned closedMask) {
  const pid_t pid = fork();
  if (pid == 0) {
    struct stat before[3] {}, devNull {};
    if (stat("/dev/null", &devNull) != 0) _exit(10);
    for (int fd = 0; fd <= 2; ++fd) {
      if (fstat(fd, &before[fd]) != 0) _exit(11);
      if (closedMask & (1u << fd)) close(fd);
    }
    if (!orvo::platform::ensureStandardDescriptorsOpen()) _exit(12);
    for (int fd = 0; fd <= 2; ++fd) {
      if (!sameFile(fd, (closedMask & (1u << fd)) ? devNull : before[fd])) _exit(20 + fd);
    }
    if (open("/dev/null", O_RDONLY) <= 2) _exit(30);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(EnsureStandardDescriptorsOpen, ReopensOnlyTheClosedOnesOnDevNull) {
  for (unsigned mask = 0; mask < 8; ++mask) {
    EXPECT_EQ(runWithClosed(mask), 0) << "closed descriptors mask " << mask;
  }
}

}  // namespace
