#include "route/lease/lease_request.h"

#include <utility>

#include "platform/error_record.h"
#include "platform/json_serialization.h"

namespace orvo::route {

RequestWords decodeRequest(const std::string& line) {
  const auto corrupt = platform::ErrorRecord(platform::kCocoaErrorDomain, platform::kJSONReadCorruptError);
  // The JSON reader takes a NUL for the end of its input and would run the request before it.
  if (line.find('\0') != std::string::npos) throw corrupt;
  const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_array()) throw corrupt;
  RequestWords words;
  for (const auto& item : request) {
    if (!item.is_string()) throw corrupt;
    words.push_back(item.get<std::string>());
  }
  return words;
}

std::string replyTo(const std::string& line, const std::function<nlohmann::json(const RequestWords&)>& handle) {
  std::int64_t code = kRequestFailed;
  try {
    return platform::serializeJSON({{"result", handle(decodeRequest(line))}});
  } catch (const platform::ErrorRecord& failure) {
    code = failure.code();
  } catch (...) {
    // Out of memory or a fault of the server's own: the request fails, the lease goes on.
  }
  return platform::serializeJSON({{"error", code}});
}

}  // namespace orvo::route
