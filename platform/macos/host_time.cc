#include <mach/mach_time.h>

#include "platform/host_time.h"

namespace orvo::platform {

HostTimebase hostTimebase() {
  mach_timebase_info_data_t timebase{};
  // A failed query or a zero denominator would make every conversion divide by zero; 1/1 instead.
  if (mach_timebase_info(&timebase) != KERN_SUCCESS || timebase.denom == 0) return {};
  return {timebase.numer, timebase.denom};
}

}  // namespace orvo::platform
