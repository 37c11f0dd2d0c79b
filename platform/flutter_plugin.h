#pragma once
// The Flutter embedding's plug-in side: binary messenger, method channels, registrars, plug-ins.

#include <memory>
#include <string>

#include "platform/flutter_types.h"

namespace lumaveil {

class FlutterMethodChannel;

using FlutterMethodCallHandler = std::function<void(const FlutterMethodCall&, FlutterResult)>;

// The engine's messenger. Channels created on it use the standard method codec.
class FlutterBinaryMessenger {
 public:
  virtual ~FlutterBinaryMessenger() = default;
  virtual std::shared_ptr<FlutterMethodChannel> makeMethodChannel(const std::string& name) = 0;
};

class FlutterMethodChannel {
 public:
  virtual ~FlutterMethodChannel() = default;
  // methodChannelWithName:binaryMessenger:
  static std::shared_ptr<FlutterMethodChannel> methodChannelWithName(
      const std::string& name, FlutterBinaryMessenger& messenger) {
    return messenger.makeMethodChannel(name);
  }
  virtual const std::string& name() const = 0;
  // Calls arrive on the main thread; an empty handler unregisters.
  virtual void setMethodCallHandler(FlutterMethodCallHandler handler) = 0;
  // Sends a call to the interface; its reply is not awaited.
  virtual void invokeMethod(const std::string& method, FlutterValue arguments) = 0;
};

class FlutterPlugin {
 public:
  virtual ~FlutterPlugin() = default;
  virtual void handleMethodCall(const FlutterMethodCall& call, FlutterResult result) = 0;
};

class FlutterPluginRegistrar {
 public:
  virtual ~FlutterPluginRegistrar() = default;
  virtual FlutterBinaryMessenger& messenger() = 0;
  // Routes every call on the channel to the delegate, keeping both alive while registered.
  virtual void addMethodCallDelegate(std::shared_ptr<FlutterPlugin> delegate,
                                     std::shared_ptr<FlutterMethodChannel> channel) = 0;
};

class FlutterPluginRegistry {
 public:
  virtual ~FlutterPluginRegistry() = default;
  virtual FlutterPluginRegistrar& registrarForPlugin(const std::string& key) = 0;
};

}  // namespace lumaveil
