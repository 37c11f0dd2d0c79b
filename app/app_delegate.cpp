#include "app/app_delegate.h"

#include <chrono>

#include "vpn_channel/vpn_plugin.h"

namespace lumaveil {

AppDelegate::AppDelegate(AppDelegatePlatform platform) : platform_(std::move(platform)) {}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed(NSApplication&) {
  return false;
}

void AppDelegate::applicationWillTerminate() {
  auto plugin = platform_.vpnPlugin();
  // A packet tunnel belongs to the system and outlives the host; only the helper is stopped.
  if (plugin->packetTunnelMode()) return;
  auto semaphore = platform_.dispatch.makeSemaphore(0);
  plugin->stopOnQuit(semaphore);
  // The outcome does not matter: a confirmation and a silent helper both end the wait.
  semaphore->wait(std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(kQuitWaitSeconds)));
}

bool AppDelegate::applicationShouldHandleReopen(NSApplication& application,
                                                bool hasVisibleWindows) {
  if (hasVisibleWindows) return true;
  for (const auto& window : application.windows()) {
    if (!window->isVisible()) window->setIsVisible(true);
    window->makeKeyAndOrderFront(this);
    application.activateIgnoringOtherApps(true);
  }
  return true;
}

bool AppDelegate::continueUserActivity(NSApplication&, const NSUserActivity& activity,
                                       RestorationHandler) {
  if (auto link = platform_.deepLinks.universalLink(activity)) {
    platform_.deepLinks.deliverLink(*link);
  }
  return false;
}

}  // namespace lumaveil
