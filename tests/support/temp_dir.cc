#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/sim/world_store.h"

namespace orvo::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvo-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

TestWorld::TestWorld(const nlohmann::json& world) : path_(dir_.file("world.json")) { write(world); }

nlohmann::json TestWorld::read() const { return nlohmann::json::parse(readFile(path_)); }

// Written the way the simulated machine writes (under its lock, stamped and counted so that every
// process's cache sees the new version), even a world that breaks the format (a test of the
// machine's diagnostics).
void TestWorld::write(const nlohmann::json& world) const { writeText(world.dump(2)); }

void TestWorld::writeText(const std::string& text) const { platform::sim::WorldStore(path_).replaceText(text); }

void TestWorld::update(const std::function<void(nlohmann::json&)>& change) const {
  platform::sim::WorldStore(path_).modify(change);
}

}  // namespace orvo::test
