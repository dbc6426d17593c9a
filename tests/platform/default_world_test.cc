/*
 * Checks that the default simulated world passes the world contract and that it equals, compared
 * as parsed JSON, the first json code block after the default-world heading in the user
 * documentation.
 */
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/default_world.h"
#include "platform/sim/world_contract.h"
#include "tests/support/temp_dir.h"

namespace orvo::platform::sim {
namespace {

// The user documentation shows the default world whole; it must be the world reset writes.
TEST(DefaultWorldTest, KeepsTheFormatAndMatchesTheDocumentation) {
  EXPECT_EQ(contractProblem(defaultWorld()), std::nullopt);
  const auto docs = std::filesystem::path(ORVO_SOURCE_DIR) / "docs/simulated-machine.md";
  const std::string text = test::readFile(docs.string());
  const std::string heading = "## The default world";
  const auto section = text.find(heading);
  ASSERT_NE(section, std::string::npos);
  const auto start = text.find("```json\n", section);
  // 8 is the length of the opening fence "```json\n", so the block's text runs from start + 8 up
  // to the newline that precedes the closing fence.
  const auto end = text.find("\n```", start + 8);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(text.substr(start + 8, end - start - 8)), defaultWorld());
}

}  // namespace
}  // namespace orvo::platform::sim
