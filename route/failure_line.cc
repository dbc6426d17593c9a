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
  // Formatted from the stack: after an allocation failure, nothing here may need the heap.
  std::fprintf(errors, "Audio routing failed: %lld\n", static_cast<long long>(code));
  std::fflush(errors);
  return 1;
}

}  // namespace orvo::route
