/*
 * Sets up the main window when it is loaded from the main interface. It installs a Flutter view
 * controller while keeping the window's current frame, and registers the generated platform
 * plug-ins on that controller. It then attaches the VPN plug-in and a freshly made in-app update
 * handler as method-call delegates on channels named by their kChannel constants. The base class's
 * awakeFromNib runs only after all of this.
 */
#include "app/main_flutter_window.h"

#include "app/generated_plugin_registrant.h"
#include "update/in_app_update.h"
#include "vpn_channel/vpn_plugin.h"

namespace lumaveil {

MainFlutterWindow::MainFlutterWindow(NSRect contentRect, unsigned long styleMask,
                                     unsigned long backing, bool defer,
                                     MainFlutterWindowPlatform platform)
    : NSWindow(contentRect, styleMask, backing, defer), platform_(std::move(platform)) {}

void MainFlutterWindow::awakeFromNib() {
  auto controller = platform_.framework.makeFlutterViewController();
  // Installing the controller resizes the window; the frame from the main interface wins.
  const NSRect savedFrame = frame();
  setContentViewController(controller);
  setFrame(savedFrame, true);

  RegisterGeneratedPlugins(*controller, platform_.framework.platformPlugins());

  // Each channel takes the messenger of a registrar requested under the channel's own name, apart
  // from the keys the generated registrant uses.
  FlutterPluginRegistrar& vpnRegistrar = controller->registrarForPlugin(VPNPlugin::kChannel);
  auto vpnChannel =
      FlutterMethodChannel::methodChannelWithName(VPNPlugin::kChannel, vpnRegistrar.messenger());
  // vpnPlugin yields the same instance AppDelegate stops at quit, so both act on one plug-in.
  vpnRegistrar.addMethodCallDelegate(platform_.vpnPlugin(), vpnChannel);

  FlutterPluginRegistrar& updateRegistrar = controller->registrarForPlugin(InAppUpdate::kChannel);
  auto updateChannel = FlutterMethodChannel::methodChannelWithName(InAppUpdate::kChannel,
                                                                   updateRegistrar.messenger());
  updateRegistrar.addMethodCallDelegate(platform_.makeInAppUpdate(), updateChannel);

  NSWindow::awakeFromNib();
}

}  // namespace lumaveil
