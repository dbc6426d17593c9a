/*
 * An atomic pointer picks the accessibility interface: one installed with setAccessibility serves
 * every call, and null falls back to the backend's.
 */
#include "platform/accessibility.h"

#include <atomic>

namespace orvo::platform {
namespace {
std::atomic<Accessibility*> installedAccessibility{nullptr};
}  // namespace

Accessibility& accessibility() {
  Accessibility* installed = installedAccessibility.load();
  return installed ? *installed : backendAccessibility();
}
void setAccessibility(Accessibility* accessibility) { installedAccessibility.store(accessibility); }

}  // namespace orvo::platform
