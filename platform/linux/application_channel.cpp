/*
 * Answers application-channel calls by playing application events against the delegate and the
 * window objects. handle picks the action by method name; "closeWindow" and "quit" reply before
 * calling the quit function, so the answer goes out before the application is told to end. openURL
 * wraps the URL in a web-browsing user activity, and windowList reports each window's title,
 * visibility, key state and frame.
 */
#include "platform/linux/application_channel.h"

namespace lumaveil::linux_platform {

namespace {

// Finds the string stored under a string key of a map argument; null when the arguments are not a
// map, the key is absent or its value is not a string. The first matching key wins.
const std::string* stringEntry(const FlutterValue& arguments, const char* key) {
  const auto* map = arguments.getIf<FlutterMap>();
  if (map == nullptr) return nullptr;
  for (const auto& [k, v] : *map) {
    const auto* name = k.getIf<std::string>();
    if (name != nullptr && *name == key) return v.getIf<std::string>();
  }
  return nullptr;
}

FlutterValue frameValue(const NSRect& frame) {
  return FlutterValue(FlutterMap{{FlutterValue("x"), FlutterValue(frame.x)},
                                 {FlutterValue("y"), FlutterValue(frame.y)},
                                 {FlutterValue("width"), FlutterValue(frame.width)},
                                 {FlutterValue("height"), FlutterValue(frame.height)}});
}

}  // namespace

void ApplicationChannel::handle(const FlutterMethodCall& call, FlutterResult result) {
  if (call.method == "closeWindow") {
    closeWindow(std::move(result));
  } else if (call.method == "reopen") {
    // The delegate learns whether any window is visible, as a Dock reopen would tell it; its
    // boolean answer is the reply.
    const bool visible = application_.hasVisibleWindows();
    result(FlutterValue(delegate_->applicationShouldHandleReopen(application_, visible)));
  } else if (call.method == "openURL") {
    openURL(call.arguments, std::move(result));
  } else if (call.method == "windows") {
    result(windowList());
  } else if (call.method == "quit") {
    result(FlutterValue());
    quit_();
  } else {
    result(FlutterMethodNotImplemented);
  }
}

void ApplicationChannel::closeWindow(FlutterResult result) {
  mainWindow_->close();
  // Quits only when no window is visible after the close and the delegate agrees; the delegate is
  // not asked while a window stays visible.
  const bool terminate = !application_.hasVisibleWindows() &&
                         delegate_->applicationShouldTerminateAfterLastWindowClosed(application_);
  result(FlutterValue());
  if (terminate) quit_();
}

void ApplicationChannel::openURL(const FlutterValue& arguments, FlutterResult result) {
  const std::string* url = stringEntry(arguments, "url");
  if (url == nullptr) {
    result(FlutterError{"invalid_arguments", "openURL takes a map {\"url\": string}", {}});
    return;
  }
  NSUserActivity activity{"NSUserActivityTypeBrowsingWeb", *url};
  result(FlutterValue(delegate_->continueUserActivity(application_, activity, {})));
}

FlutterValue ApplicationChannel::windowList() const {
  FlutterList list;
  for (const auto& window : application_.windows()) {
    list.emplace_back(FlutterMap{{FlutterValue("title"), FlutterValue(window->title())},
                                 {FlutterValue("visible"), FlutterValue(window->isVisible())},
                                 {FlutterValue("key"), FlutterValue(window->isKeyWindow())},
                                 {FlutterValue("frame"), frameValue(window->frame())}});
  }
  return FlutterValue(std::move(list));
}

}  // namespace lumaveil::linux_platform
