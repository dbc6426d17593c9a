#include "platform/pointer_events.h"

#include <atomic>

namespace orvo::platform {
namespace {
std::atomic<PointerEvents*> installedPointerEvents{nullptr};
}  // namespace

PointerEvents& pointerEvents() {
  PointerEvents* installed = installedPointerEvents.load();
  return installed ? *installed : backendPointerEvents();
}
void setPointerEvents(PointerEvents* events) { installedPointerEvents.store(events); }

}  // namespace orvo::platform
