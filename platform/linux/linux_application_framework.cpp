/*
 * Keeps the application's windows so that making one key clears key status on all the others. It
 * also reports whether any window is visible and broadcasts each deep link as a "link" call on the
 * plug-in's channel.
 */
#include "platform/linux/linux_application_framework.h"

namespace lumaveil::linux_platform {

void LinuxApplication::addWindow(const std::shared_ptr<NSWindow>& window) {
  windows_.push_back(window);
  NSWindow* added = window.get();
  window->onMadeKey = [this, added](NSWindow&) {
    for (const auto& other : windows_) {
      if (other.get() != added) other->setKeyWindow(false);
    }
  };
}

bool LinuxApplication::hasVisibleWindows() const {
  for (const auto& window : windows_) {
    if (window->isVisible()) return true;
  }
  return false;
}

void LinuxDeepLinkPlugin::deliverLink(const std::string& absoluteString) {
  messenger_.invokeMethod(kChannel, FlutterMethodCall{"link", FlutterValue(absoluteString)});
}

}  // namespace lumaveil::linux_platform
