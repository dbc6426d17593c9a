#include "route/json_report.h"

#include <cstdio>

#include "platform/json_serialization.h"

namespace orvo::route {

void output(const nlohmann::json& value) {
  const std::string line = platform::serializeJSON(value) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace orvo::route
