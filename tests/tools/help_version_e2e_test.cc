// --help and --version as the whole command line of each program, and the command lines around them
// that keep the meaning the host application relies on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "observer/usage_text.h"
#include "platform/sim/default_world.h"
#include "recorder/usage_text.h"
#include "route/usage_text.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

const std::vector<std::string> kPrograms = {"orvo-audio-route", "orvo-meet-microphone", "orvo-demo-recorder",
                                            "orvo-sim"};

// What a command prints, or "" when it fails.
std::string commandOutput(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    if (pclose(pipe) != 0) output.clear();
  }
  return output;
}

// The version the build should carry: the project's, and the revision of the source checkout when
// there is one. Whether tracked files were changed at build time (".dirty") is left open: they may
// have changed since.
std::string versionPattern() {
  std::string pattern = std::regex_replace(std::string(ORVO_PROJECT_VERSION), std::regex("\\."), "\\.");
  const std::string git = commandOutput("git -C '" ORVO_SOURCE_DIR "' rev-parse --show-toplevel --short=12 HEAD 2>/dev/null");
  const auto lineFeed = git.find('\n');
  if (lineFeed != std::string::npos) {
    char* top = realpath(git.substr(0, lineFeed).c_str(), nullptr);
    char* source = realpath(ORVO_SOURCE_DIR, nullptr);
    if (top && source && std::string(top) == source) {
      pattern += "\\+g" + git.substr(lineFeed + 1, git.size() - lineFeed - 2) + "(\\.dirty)?";
    }
    free(top);
    free(source);
  }
  return pattern;
}

std::string documentationPointer(const std::string& program) {
  return "\nDocumentation: the manual page (man " + program + ") and the files in\n" ORVO_DOC_DIR ", README.md first.\n";
}

class HelpAndVersionTest : public ::testing::Test {
 protected:
  // A world path that nothing has created: answering either word must not touch the machine.
  TempDir dir;
  const std::map<std::string, std::string> environment{{"ORVO_SIM_WORLD", dir.file("world.json")}};

  ProcessResult run(const std::string& program, const std::vector<std::string>& args) {
    return runProcess(binaryPath(program), args, environment);
  }

  void TearDown() override {
    struct stat info {};
    EXPECT_NE(stat(dir.file("world.json").c_str(), &info), 0) << "the simulated machine's world was created";
  }
};

TEST_F(HelpAndVersionTest, HelpPrintsTheUsageAndWhereTheDocumentationIs) {
  const struct {
    std::string program;
    std::string usage;  // empty: the text is orvo-sim's own, checked by its shape only
  } cases[] = {
      {"orvo-audio-route", route::kUsageText},
      {"orvo-meet-microphone", observer::kUsageText},
      {"orvo-demo-recorder", usage_text},
      {"orvo-sim", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto result = run(c.program, {"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
    const std::string& out = result.standardOutput;
    if (!c.usage.empty()) {
      EXPECT_EQ(out, c.usage + documentationPointer(c.program));
    }
    EXPECT_EQ(out.substr(0, out.find_first_of(" \n", 7)), "Usage: " + c.program) << out;
    EXPECT_NE(out.find("\n  --help "), std::string::npos) << out;
    EXPECT_NE(out.find("\n  --version "), std::string::npos) << out;
    EXPECT_NE(out.find("\nExit status:\n  0   "), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(documentationPointer(c.program))) << out;
  }
}

TEST_F(HelpAndVersionTest, VersionPrintsTheNameAndTheBuildsVersion) {
  const std::string version = versionPattern();
  for (const auto& program : kPrograms) {
    const auto result = run(program, {"--version"});
    EXPECT_EQ(result.exitStatus, 0) << program;
    EXPECT_EQ(result.standardError, "") << program;
    EXPECT_TRUE(std::regex_match(result.standardOutput, std::regex(program + " " + version + "\n")))
        << result.standardOutput << " does not match " << program << " " << version;
  }
}

// Each command line stays what it was before the two words were answered.
TEST_F(HelpAndVersionTest, AnyOtherCommandLineKeepsItsMeaning) {
  const TestWorld world(platform::sim::defaultWorld());
  const std::string recorderUsage = "usage: orvo-demo-recorder AUDIO.wav EVENTS.jsonl MAX_SECONDS PARENT_PID\n";
  const struct {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string error;
  } cases[] = {
      {"orvo-audio-route", {"--helpx"}, 1, "Audio routing failed: 400\n"},
      {"orvo-audio-route", {"-h"}, 1, "Audio routing failed: 400\n"},
      {"orvo-audio-route", {"--HELP"}, 1, "Audio routing failed: 400\n"},
      {"orvo-audio-route", {"--help", "status"}, 1, "Audio routing failed: 400\n"},
      {"orvo-audio-route", {"--version", "extra"}, 1, "Audio routing failed: 400\n"},
      {"orvo-demo-recorder", {"--help", "extra"}, 2, recorderUsage},
      {"orvo-demo-recorder", {"--version", "a", "b"}, 2, recorderUsage},
      {"orvo-demo-recorder", {"-h"}, 2, recorderUsage},
      {"orvo-sim", {"--version", "extra"}, 2, "orvo-sim: --version takes 0 argument(s)\n"},
  };
  for (const auto& c : cases) {
    const auto result = runProcess(binaryPath(c.program), c.args, world.environment());
    EXPECT_EQ(result.standardOutput, "") << c.program << " " << c.args[0];
    EXPECT_EQ(result.standardError, c.error) << c.program << " " << c.args[0];
    EXPECT_EQ(result.exitStatus, c.status) << c.program << " " << c.args[0];
  }

  // The observer ignores its arguments, and "normalize" its words after the command word.
  const auto observed = runProcess(binaryPath("orvo-meet-microphone"), {}, world.environment());
  ASSERT_EQ(observed.exitStatus, 0);
  for (const auto& args : {std::vector<std::string>{"--help", "x"}, {"--version", "--help"}, {"-h"}}) {
    EXPECT_EQ(runProcess(binaryPath("orvo-meet-microphone"), args, world.environment()).standardOutput,
              observed.standardOutput);
  }
  const auto normalized = runProcess(binaryPath("orvo-audio-route"), {"normalize", "--help"}, world.environment());
  EXPECT_EQ(normalized.exitStatus, 0);
  EXPECT_EQ(normalized.standardOutput, runProcess(binaryPath("orvo-audio-route"), {"normalize"}, world.environment()).standardOutput);

  // orvo-sim, a tool for people, already took its help words with anything after them.
  const auto simHelp = runProcess(binaryPath("orvo-sim"), {"--help", "show"}, world.environment());
  EXPECT_EQ(simHelp.exitStatus, 0);
  EXPECT_EQ(simHelp.standardOutput, run("orvo-sim", {"--help"}).standardOutput);
}

TEST_F(HelpAndVersionTest, InsideALeaseBothWordsAreUnknownRequests) {
  const TestWorld world(platform::sim::defaultWorld());
  const auto result = runProcess(binaryPath("orvo-audio-route"), {"lease", world.path() + ".lease"},
                                 world.environment(), "[\"--help\"]\n[\"--version\"]\n");
  EXPECT_EQ(result.standardOutput, "{\"locked\":true}\n{\"error\":400}\n{\"error\":400}\n");
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 0);
}

// A person who asked must learn that the text did not arrive: a full disk, or a pipe nobody reads
// (a failed write then, never a death by SIGPIPE).
TEST_F(HelpAndVersionTest, AnAnswerThatCannotBeWrittenFails) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int unread[2];
  ASSERT_EQ(pipe2(unread, O_CLOEXEC), 0);
  close(unread[0]);
  const struct {
    int output;
    std::string reason;
  } outputs[] = {{full, "No space left on device"}, {unread[1], "Broken pipe"}};
  for (const auto& output : outputs) {
    for (const auto& program : kPrograms) {
      for (const char* word : {"--help", "--version"}) {
        SCOPED_TRACE(program + " " + word + " (" + output.reason + ")");
        const auto result = runProcessWithOutput(binaryPath(program), {word}, environment, output.output);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.standardError, program + ": cannot write on standard output: " + output.reason + "\n");
      }
    }
  }
  close(full);
  close(unread[1]);
}

}  // namespace
}  // namespace orvo::test
