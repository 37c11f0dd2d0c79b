#pragma once
// The plug-in registry of the Linux host (the view controller's role): one registrar per key,
// all on the same messenger.

#include <map>
#include <memory>
#include <string>

#include "platform/flutter_plugin.h"
#include "platform/linux/linux_plugin_registrar.h"

namespace lumaveil {

class LinuxPluginRegistry : public FlutterPluginRegistry {
 public:
  explicit LinuxPluginRegistry(FlutterBinaryMessenger& messenger) : messenger_(messenger) {}

  FlutterPluginRegistrar& registrarForPlugin(const std::string& key) override;

 private:
  FlutterBinaryMessenger& messenger_;
  std::map<std::string, std::unique_ptr<LinuxPluginRegistrar>> registrars_;
};

}  // namespace lumaveil
