#pragma once
// The application framework: the application object and its windows, the application delegate,
// the Flutter view controller, the platform plug-ins and the main routine.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/flutter_plugin.h"

namespace lumaveil {

struct NSRect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const NSRect&, const NSRect&) = default;
};

// The view controller that hosts the Flutter view; its engine is the plug-in registry.
class FlutterViewController : public FlutterPluginRegistry {
 public:
  ~FlutterViewController() override = default;
};

// A window. The state lives in the object; the platform shows it as far as it can.
class NSWindow {
 public:
  // initWithContentRect:styleMask:backing:defer:
  NSWindow(NSRect contentRect, unsigned long styleMask, unsigned long backing, bool defer);
  virtual ~NSWindow() = default;

  // Runs once the main interface has created the window; the base marks the window awake.
  virtual void awakeFromNib() { awake_ = true; }
  bool awokeFromNib() const { return awake_; }

  std::string title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  NSRect frame() const { return frame_; }
  void setFrame(NSRect frame, bool display);
  bool isVisible() const { return visible_; }
  void setIsVisible(bool visible) { visible_ = visible; }
  bool isKeyWindow() const { return key_; }
  void setKeyWindow(bool key) { key_ = key; }
  // Makes the window key and brings it to the front; the platform tracks which window is key.
  void makeKeyAndOrderFront(const void* sender);
  // Closing hides the window; the application decides whether that ends it.
  void close();
  const std::shared_ptr<FlutterViewController>& contentViewController() const {
    return contentViewController_;
  }
  void setContentViewController(std::shared_ptr<FlutterViewController> controller);

  // Told when a window becomes key or front (the application keeps one key window).
  std::function<void(NSWindow&)> onMadeKey;

 private:
  std::string title_;
  NSRect frame_;
  bool visible_ = true;
  bool key_ = false;
  bool awake_ = false;
  std::shared_ptr<FlutterViewController> contentViewController_;
};

class NSApplication {
 public:
  virtual ~NSApplication() = default;
  // Every window of the application, in the application's order.
  virtual std::vector<std::shared_ptr<NSWindow>> windows() const = 0;
  virtual void activateIgnoringOtherApps(bool flag) = 0;
};

// What the system hands the application when a user continues an activity (a universal link).
struct NSUserActivity {
  std::string activityType;
  std::optional<std::string> webpageURL;
};

using RestorationHandler = std::function<void(std::vector<std::shared_ptr<void>>)>;

// The application delegate's base: the framework's defaults for every callback.
class FlutterAppDelegate {
 public:
  virtual ~FlutterAppDelegate() = default;
  virtual bool applicationShouldTerminateAfterLastWindowClosed(NSApplication&) { return true; }
  virtual void applicationWillTerminate() {}
  virtual bool applicationShouldHandleReopen(NSApplication&, bool) { return true; }
  virtual bool continueUserActivity(NSApplication&, const NSUserActivity&,
                                    RestorationHandler) {
    return false;
  }
};

// The deep-link plug-in's shared instance, as far as the delegate uses it.
class DeepLinkPlugin {
 public:
  virtual ~DeepLinkPlugin() = default;
  // The link the activity carries, if any.
  virtual std::optional<std::string> universalLink(const NSUserActivity& activity) = 0;
  // Delivers a link (its absolute string) to the interface.
  virtual void deliverLink(const std::string& absoluteString) = 0;
};

// The platform plug-ins the interface uses. Each registers itself under its own key.
class PlatformPlugins {
 public:
  virtual ~PlatformPlugins() = default;
  virtual void registerPlugin(const std::string& key, FlutterPluginRegistrar& registrar) = 0;
  virtual DeepLinkPlugin& deepLinkPlugin() = 0;
};

// The framework services the application shell reaches.
class ApplicationFramework {
 public:
  virtual ~ApplicationFramework() = default;
  virtual std::shared_ptr<FlutterViewController> makeFlutterViewController() = 0;
  virtual NSApplication& sharedApplication() = 0;
  virtual PlatformPlugins& platformPlugins() = 0;
};

// What the application's main interface file creates: the delegate and the main window.
struct MainInterface {
  std::shared_ptr<FlutterAppDelegate> delegate;
  std::shared_ptr<NSWindow> mainWindow;
};

// Provided by the application: loads its main interface (creates the delegate and the main
// window with its frame) on the given framework. The platform then runs awakeFromNib.
MainInterface loadMainInterface(ApplicationFramework& framework);

// Provided by the platform: runs the application until it terminates.
int NSApplicationMain(int argc, char** argv);

}  // namespace lumaveil
