#pragma once
// "lumaveil.platform/application": the application events macOS would deliver, on a channel of
// their own so that the interface (or lumaveil-ctl) can play them: closing the main window, the
// Dock's reopen, a universal link, the window list, and quitting.

#include <functional>
#include <memory>

#include "platform/application.h"
#include "platform/linux/linux_application_framework.h"

namespace lumaveil::linux_platform {

class ApplicationChannel {
 public:
  static constexpr const char* kChannel = "lumaveil.platform/application";

  ApplicationChannel(LinuxApplication& application, std::shared_ptr<FlutterAppDelegate> delegate,
                     std::shared_ptr<NSWindow> mainWindow, std::function<void()> quit)
      : application_(application),
        delegate_(std::move(delegate)),
        mainWindow_(std::move(mainWindow)),
        quit_(std::move(quit)) {}

  void handle(const FlutterMethodCall& call, FlutterResult result);

 private:
  void closeWindow(FlutterResult result);
  void openURL(const FlutterValue& arguments, FlutterResult result);
  FlutterValue windowList() const;

  LinuxApplication& application_;
  std::shared_ptr<FlutterAppDelegate> delegate_;
  std::shared_ptr<NSWindow> mainWindow_;
  std::function<void()> quit_;
};

}  // namespace lumaveil::linux_platform
