/*
 * Routes calls arriving from the channel server to per-channel handlers kept in handlers_, which
 * is changed only on the main thread. Outgoing calls are broadcast through the server.
 */
#include "platform/linux/linux_binary_messenger.h"

#include "platform/linux/linux_method_channel.h"

namespace lumaveil {

LinuxBinaryMessenger::LinuxBinaryMessenger(Dispatch& dispatch, ChannelServer& server)
    : dispatch_(dispatch), server_(server) {
  server_.setCallHandler(
      [this](const std::string& channel, const FlutterMethodCall& call, FlutterResult result) {
        handleCall(channel, call, std::move(result));
      });
}

LinuxBinaryMessenger::~LinuxBinaryMessenger() {
  // Clears the server's handler, whose lambda captures this, so no call reaches a destroyed
  // messenger.
  server_.setCallHandler(nullptr);
}

std::shared_ptr<FlutterMethodChannel> LinuxBinaryMessenger::makeMethodChannel(
    const std::string& name) {
  return std::make_shared<LinuxMethodChannel>(name, *this);
}

void LinuxBinaryMessenger::setMethodCallHandler(const std::string& channel,
                                                FlutterMethodCallHandler handler) {
  if (!dispatch_.isMainThread()) {
    // The handler moves into the posted task, which repeats this call on the main thread.
    dispatch_.mainQueue().async([this, channel, handler = std::move(handler)]() mutable {
      setMethodCallHandler(channel, std::move(handler));
    });
    return;
  }
  if (handler) {
    handlers_[channel] = std::make_shared<const FlutterMethodCallHandler>(std::move(handler));
  } else {
    handlers_.erase(channel);
  }
}

void LinuxBinaryMessenger::invokeMethod(const std::string& channel, const FlutterMethodCall& call) {
  server_.broadcastCall(channel, call);
}

void LinuxBinaryMessenger::handleCall(const std::string& channel, const FlutterMethodCall& call,
                                      FlutterResult result) {
  auto found = handlers_.find(channel);
  if (found == handlers_.end()) {
    result(FlutterMethodNotImplemented);
    return;
  }
  // This local copy keeps the handler alive if it removes or replaces its own entry while running.
  std::shared_ptr<const FlutterMethodCallHandler> handler = found->second;
  (*handler)(call, std::move(result));
}

}  // namespace lumaveil
