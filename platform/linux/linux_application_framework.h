#pragma once
// The application-framework stand-in: one Flutter engine served over the channel socket, the
// application object with its windows, and the platform plug-ins. The deep-link plug-in sends
// each link to the interface on "lumaveil.platform/deep_link".

#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/linux/linux_binary_messenger.h"
#include "platform/linux/linux_plugin_registry.h"

namespace lumaveil::linux_platform {

// The view controller's engine: the registry of the channel socket's messenger.
class LinuxFlutterViewController : public FlutterViewController {
 public:
  explicit LinuxFlutterViewController(LinuxBinaryMessenger& messenger) : registry_(messenger) {}
  FlutterPluginRegistrar& registrarForPlugin(const std::string& key) override {
    return registry_.registrarForPlugin(key);
  }

 private:
  LinuxPluginRegistry registry_;
};

class LinuxApplication : public NSApplication {
 public:
  std::vector<std::shared_ptr<NSWindow>> windows() const override { return windows_; }
  void activateIgnoringOtherApps(bool) override { ++activations_; }
  // Adds a window; the application keeps one key window at a time.
  void addWindow(const std::shared_ptr<NSWindow>& window);
  bool hasVisibleWindows() const;
  int activations() const { return activations_; }

 private:
  std::vector<std::shared_ptr<NSWindow>> windows_;
  int activations_ = 0;
};

class LinuxDeepLinkPlugin : public DeepLinkPlugin {
 public:
  static constexpr const char* kChannel = "lumaveil.platform/deep_link";
  explicit LinuxDeepLinkPlugin(LinuxBinaryMessenger& messenger) : messenger_(messenger) {}
  std::optional<std::string> universalLink(const NSUserActivity& activity) override {
    return activity.webpageURL;
  }
  void deliverLink(const std::string& absoluteString) override;

 private:
  LinuxBinaryMessenger& messenger_;
};

// The platform plug-ins other than the deep-link one only register themselves here; the
// interface's own calls to them are answered "not implemented" by the messenger.
class LinuxPlatformPlugins : public PlatformPlugins {
 public:
  explicit LinuxPlatformPlugins(LinuxBinaryMessenger& messenger) : deepLinks_(messenger) {}
  void registerPlugin(const std::string& key, FlutterPluginRegistrar&) override {
    registered_.push_back(key);
  }
  DeepLinkPlugin& deepLinkPlugin() override { return deepLinks_; }
  const std::vector<std::string>& registered() const { return registered_; }

 private:
  LinuxDeepLinkPlugin deepLinks_;
  std::vector<std::string> registered_;
};

class LinuxApplicationFramework : public ApplicationFramework {
 public:
  explicit LinuxApplicationFramework(LinuxBinaryMessenger& messenger)
      : controller_(std::make_shared<LinuxFlutterViewController>(messenger)), plugins_(messenger) {}
  std::shared_ptr<FlutterViewController> makeFlutterViewController() override {
    return controller_;
  }
  NSApplication& sharedApplication() override { return application_; }
  PlatformPlugins& platformPlugins() override { return plugins_; }
  LinuxApplication& application() { return application_; }

 private:
  std::shared_ptr<LinuxFlutterViewController> controller_;
  LinuxApplication application_;
  LinuxPlatformPlugins plugins_;
};

}  // namespace lumaveil::linux_platform
