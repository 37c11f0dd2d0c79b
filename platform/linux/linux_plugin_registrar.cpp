/*
 * Wires a plug-in delegate to its channel's method calls and keeps both alive in the registrar.
 */
#include "platform/linux/linux_plugin_registrar.h"

namespace lumaveil {

void LinuxPluginRegistrar::addMethodCallDelegate(std::shared_ptr<FlutterPlugin> delegate,
                                                 std::shared_ptr<FlutterMethodChannel> channel) {
  // The handler holds the delegate too, so the delegate stays alive for as long as the channel
  // keeps the handler.
  channel->setMethodCallHandler([delegate](const FlutterMethodCall& call, FlutterResult result) {
    delegate->handleMethodCall(call, std::move(result));
  });
  delegates_.emplace_back(std::move(delegate), std::move(channel));
}

}  // namespace lumaveil
