#pragma once
// AppDelegate: keeps the application running when its window closes, turns the VPN off at quit
// in helper mode, brings the windows back on reopen, and hands universal links to the interface.

#include <functional>
#include <memory>

#include "platform/application.h"
#include "platform/dispatch.h"

namespace lumaveil {

class VPNPlugin;

struct AppDelegatePlatform {
  Dispatch& dispatch;
  DeepLinkPlugin& deepLinks;
  std::function<std::shared_ptr<VPNPlugin>()> vpnPlugin;  // the process's one instance
};

class AppDelegate : public FlutterAppDelegate {
 public:
  // How long the quit waits for the helper to confirm that the VPN is off.
  static constexpr double kQuitWaitSeconds = 5.0;

  explicit AppDelegate(AppDelegatePlatform platform);

  bool applicationShouldTerminateAfterLastWindowClosed(NSApplication& application) override;
  void applicationWillTerminate() override;
  bool applicationShouldHandleReopen(NSApplication& application, bool hasVisibleWindows) override;
  bool continueUserActivity(NSApplication& application, const NSUserActivity& activity,
                            RestorationHandler restorationHandler) override;

 private:
  AppDelegatePlatform platform_;
};

}  // namespace lumaveil
