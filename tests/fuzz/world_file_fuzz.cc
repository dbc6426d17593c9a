// The simulated machine's world-file loader, given any bytes as the world file.
//
// Properties: loading ends in a valid world or in a WorldError naming the file, never in anything
// else; a refused file is left exactly as it was (the machine never resets a broken world); a loaded
// world keeps the world format, and written back by the machine and loaded again it is the same
// world.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/sim/world_contract.h"
#include "platform/sim/world_store.h"
#include "tests/fuzz/fuzz_property.h"
#include "tests/support/temp_dir.h"

namespace {

using orvo::platform::sim::World;
using orvo::platform::sim::WorldError;
using orvo::platform::sim::WorldStore;

// A loaded world, or nothing after checking the refusal.
World load(const std::string& path, const std::string& content) {
  // A store of its own each time: nothing cached from an earlier input.
  WorldStore store(path);
  try {
    return store.read();
  } catch (const WorldError& error) {
    const std::string prefix = "simulated machine: cannot use the world file " + path + ": ";
    FUZZ_PROPERTY(std::string(error.what()).starts_with(prefix) && std::string(error.what()).size() > prefix.size(),
                  "a refusal names the file and the problem");
    FUZZ_PROPERTY(orvo::test::readFile(path) == content, "a refused world file is left as it was");
    return nullptr;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    FUZZ_PROPERTY(false, "loading a world file fails only with WorldError");
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const orvo::test::TempDir directory;
  const std::string path = directory.file("world.json");
  const std::string content(reinterpret_cast<const char*>(data), size);
  orvo::test::writeFile(path, content);

  const World world = load(path, content);
  if (!world) return 0;
  FUZZ_PROPERTY(!orvo::platform::sim::contractProblem(*world), "a loaded world keeps the world format");

  WorldStore(path).replace(*world);
  const World again = load(path, orvo::test::readFile(path));
  FUZZ_PROPERTY(again != nullptr, "a world written back loads again");
  FUZZ_PROPERTY(*again == *world, "a world written back and loaded again is the same world");
  return 0;
}
