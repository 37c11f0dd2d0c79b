/*
 * Creates registrars lazily, one per key, all sharing the same messenger.
 */
#include "platform/linux/linux_plugin_registry.h"

namespace lumaveil {

FlutterPluginRegistrar& LinuxPluginRegistry::registrarForPlugin(const std::string& key) {
  // A repeated key returns the same registrar.
  auto& registrar = registrars_[key];
  if (!registrar) registrar = std::make_unique<LinuxPluginRegistrar>(messenger_);
  return *registrar;
}

}  // namespace lumaveil
