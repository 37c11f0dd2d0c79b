/*
 * Keeps the one installed set of services in a process-wide copy; the release store and acquire
 * load make that copy visible to any thread that sees the flag set.
 */
#include "platform/platform_services.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace lumaveil {

namespace {
PlatformServices gServices;
std::atomic<bool> gInstalled{false};
}  // namespace

void installPlatform(const PlatformServices& services) {
  gServices = services;
  gInstalled.store(true, std::memory_order_release);
}

const PlatformServices& installedPlatform() {
  if (!gInstalled.load(std::memory_order_acquire)) {
    std::fputs("lumaveil: the platform was used before it was installed\n", stderr);
    std::abort();
  }
  return gServices;
}

}  // namespace lumaveil
