#pragma once

#include <dispatch/dispatch.h>

#include "platform/serial_queue.h"

namespace orvo::platform {

// The dispatch queue behind a queue made by makeSerialQueue, for the platform calls that take one
// (property listeners); nullptr for any other SerialQueue. The queue keeps ownership.
dispatch_queue_t nativeDispatchQueue(SerialQueue& queue);

}  // namespace orvo::platform
