#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace orvo::test {

// A fresh directory under the system's temporary directory, removed with everything in it when the
// object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// A world file for the simulated machine in its own temporary directory. Tests write the world
// as JSON, run programs with environment() and read the world back.
class TestWorld {
 public:
  explicit TestWorld(const nlohmann::json& world);
  const std::string& path() const { return path_; }
  std::map<std::string, std::string> environment() const { return {{"ORVO_SIM_WORLD", path_}}; }
  nlohmann::json read() const;
  void write(const nlohmann::json& world) const;
  // Writes text as the world file, whatever it holds, the way the machine publishes a change.
  void writeText(const std::string& text) const;
  // Changes the world under the simulated machine's lock (a read-modify-write, like the machine's own
  // writes), so it is safe while programs run and use the world.
  void update(const std::function<void(nlohmann::json&)>& change) const;

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace orvo::test
