#pragma once
// MainFlutterWindow: the application's main window. Once the main interface has created it, it
// installs the Flutter view, registers the platform plug-ins and connects both channels, so that
// they exist before the interface's first call.

#include <functional>
#include <memory>

#include "platform/application.h"

namespace lumaveil {

class VPNPlugin;
class InAppUpdate;

struct MainFlutterWindowPlatform {
  ApplicationFramework& framework;
  std::function<std::shared_ptr<VPNPlugin>()> vpnPlugin;       // the process's one instance
  std::function<std::shared_ptr<InAppUpdate>()> makeInAppUpdate;  // a new instance
};

class MainFlutterWindow : public NSWindow {
 public:
  MainFlutterWindow(NSRect contentRect, unsigned long styleMask, unsigned long backing, bool defer,
                    MainFlutterWindowPlatform platform);

  void awakeFromNib() override;

 private:
  MainFlutterWindowPlatform platform_;
};

}  // namespace lumaveil
