#include "route/failure_line.h"

#include "platform/error_record.h"

namespace orvo::route {

int runReportingFailure(const std::function<void()>& command, std::FILE* errors) noexcept {
  std::int64_t code = 0;
  try {
    command();
    return 0;
  } catch (const platform::ErrorRecord& failure) {
    code = failure.code();
  } catch (...) {
    code = kUnexpectedFailure;
  }
  // Standard error is unbuffered, so the line needs no heap even after an allocation failure.
  std::fprintf(errors, "Audio routing failed: %lld\n", static_cast<long long>(code));
  std::fflush(errors);
  return 1;
}

}  // namespace orvo::route
