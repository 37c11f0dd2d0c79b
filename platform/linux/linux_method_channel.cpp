/*
 * Forwards a channel's handler registration and its outgoing calls to the Linux messenger under
 * the channel's name.
 */
#include "platform/linux/linux_method_channel.h"

#include "platform/linux/linux_binary_messenger.h"

namespace lumaveil {

void LinuxMethodChannel::setMethodCallHandler(FlutterMethodCallHandler handler) {
  messenger_.setMethodCallHandler(name_, std::move(handler));
}

void LinuxMethodChannel::invokeMethod(const std::string& method, FlutterValue arguments) {
  // The call carries no result callback.
  messenger_.invokeMethod(name_, FlutterMethodCall{method, std::move(arguments)});
}

}  // namespace lumaveil
