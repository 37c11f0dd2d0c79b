#pragma once
// A plug-in's registrar: hands out the messenger and keeps each delegate and its channel alive
// for as long as the registrar lives (the whole process, in the host).

#include <memory>
#include <utility>
#include <vector>

#include "platform/flutter_plugin.h"

namespace lumaveil {

class LinuxPluginRegistrar : public FlutterPluginRegistrar {
 public:
  explicit LinuxPluginRegistrar(FlutterBinaryMessenger& messenger) : messenger_(messenger) {}

  FlutterBinaryMessenger& messenger() override { return messenger_; }
  void addMethodCallDelegate(std::shared_ptr<FlutterPlugin> delegate,
                             std::shared_ptr<FlutterMethodChannel> channel) override;

 private:
  FlutterBinaryMessenger& messenger_;
  std::vector<std::pair<std::shared_ptr<FlutterPlugin>, std::shared_ptr<FlutterMethodChannel>>>
      delegates_;
};

}  // namespace lumaveil
