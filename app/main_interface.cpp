// The application's main interface: the delegate and the main window with its initial frame.

#include "app/app_delegate.h"
#include "app/main_flutter_window.h"
#include "platform/platform_services.h"
#include "update/in_app_update.h"
#include "vpn_channel/vpn_plugin.h"

namespace lumaveil {

namespace {
constexpr NSRect kInitialFrame{335, 390, 1280, 720};
constexpr unsigned long kStyleMask = 15;  // titled, closable, miniaturizable, resizable
constexpr unsigned long kBackingBuffered = 2;
}  // namespace

MainInterface loadMainInterface(ApplicationFramework& framework) {
  const PlatformServices& services = installedPlatform();
  // The delegate takes the installed dispatch service, the framework's deep-link plug-in and
  // VPNPlugin::shared as a getter, so the plug-in is fetched only when applicationWillTerminate
  // asks for it.
  auto delegate = std::make_shared<AppDelegate>(AppDelegatePlatform{
      *services.dispatch, framework.platformPlugins().deepLinkPlugin(), &VPNPlugin::shared});
  // The window shares the same VPNPlugin::shared getter, while its update factory builds a new
  // InAppUpdate from InAppUpdate::installedPlatform() on each call.
  auto window = std::make_shared<MainFlutterWindow>(
      kInitialFrame, kStyleMask, kBackingBuffered, false,
      MainFlutterWindowPlatform{framework, &VPNPlugin::shared, [] {
                                  return std::make_shared<InAppUpdate>(
                                      InAppUpdate::installedPlatform());
                                }});
  window->setTitle("Lumaveil");
  return MainInterface{delegate, window};
}

}  // namespace lumaveil
