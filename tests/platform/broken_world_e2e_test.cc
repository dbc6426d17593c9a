#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

// A program meeting a broken world fails its platform calls and says why, once; it does not crash
// and the world stays as it was.
TEST(BrokenWorldTest, ProgramFailsWithTheMachinesDiagnosticAndKeepsTheFile) {
  const TempDir dir;
  const std::string path = dir.file("world.json");
  const std::string broken = R"({"devices": [{"id": 2, "alive": "yes"}]})";
  writeFile(path, broken);
  const auto result = runProcess(binaryPath("orvo-audio-route"), {"status"}, {{"ORVO_SIM_WORLD", path}});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "simulated machine: cannot use the world file " + path +
                                      ": devices[0].alive: expected true or false\n"
                                      "Audio routing failed: 2003329396\n");
  EXPECT_EQ(readFile(path), broken);
}

}  // namespace
}  // namespace orvo::test
