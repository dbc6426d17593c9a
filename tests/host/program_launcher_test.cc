// Where a host finds the programs installed beside it.

#include "host/program_launcher.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

TEST(HostProgramLauncher, FindsTheDirectoryOfTheRunningProgram) {
  const TempDir dir;
  writeFile(dir.file("my-host"), "#!/bin/sh\n");
  ASSERT_EQ(chmod(dir.file("my-host").c_str(), 0700), 0);
  const char* previous = std::getenv("PATH");
  const std::string saved = previous ? previous : "";
  // PATH begins with a missing directory and an empty entry before the temporary directory. A
  // lookup of a bare name must pass over both before finding the executable my-host.
  setenv("PATH", ("/nonexistent::" + dir.path() + ":/bin").c_str(), 1);

  // An argv0 with a slash yields its directory part, or "/" for a root file. A bare name yields
  // the PATH directory that holds it, and a name found nowhere yields ".".
  const struct {
    const char* argv0;
    std::string directory;
  } cases[] = {
      {"/opt/app/bin/my-host", "/opt/app/bin"},
      {"bin/my-host", "bin"},
      {"/my-host", "/"},
      {"my-host", dir.path()},  // started by name: found on PATH
      {"no-such-host", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(host::ProgramLauncher::directoryOf(c.argv0), c.directory) << c.argv0;
  // Puts PATH back; a PATH that was unset before comes back set to the empty string.
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace orvo::test
