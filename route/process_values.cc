#include "route/process_values.h"

namespace orvo::route {

platform::SerialQueue& volumeQueue() {
  static const auto queue = platform::makeSerialQueue("orvo.audio-route.volume");
  return *queue;
}

}  // namespace orvo::route
