#pragma once
// The messenger of the Linux host: method channels made on it are served by the channel server.
// Calls reach the channel's handler on the main thread; a channel without a handler answers
// "not implemented".

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/dispatch.h"
#include "platform/flutter_plugin.h"
#include "platform/linux/channel_server.h"

namespace lumaveil {

class LinuxBinaryMessenger : public FlutterBinaryMessenger {
 public:
  // Takes over the server's call handler until destroyed.
  LinuxBinaryMessenger(Dispatch& dispatch, ChannelServer& server);
  ~LinuxBinaryMessenger() override;
  LinuxBinaryMessenger(const LinuxBinaryMessenger&) = delete;
  LinuxBinaryMessenger& operator=(const LinuxBinaryMessenger&) = delete;

  std::shared_ptr<FlutterMethodChannel> makeMethodChannel(const std::string& name) override;

  // An empty handler unregisters. Any thread; applied on the main thread.
  void setMethodCallHandler(const std::string& channel, FlutterMethodCallHandler handler);
  // Sends a call to every client; the replies are not awaited. Any thread.
  void invokeMethod(const std::string& channel, const FlutterMethodCall& call);

 private:
  void handleCall(const std::string& channel, const FlutterMethodCall& call, FlutterResult result);

  Dispatch& dispatch_;
  ChannelServer& server_;
  // Shared so that a handler may replace itself while it runs.
  std::unordered_map<std::string, std::shared_ptr<const FlutterMethodCallHandler>> handlers_;
};

}  // namespace lumaveil
