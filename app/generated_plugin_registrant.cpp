/*
 * Registers each key in kPlatformPluginKeys, in array order, with a registrar obtained under that
 * same key.
 */
#include "app/generated_plugin_registrant.h"

#include <string>

namespace lumaveil {

void RegisterGeneratedPlugins(FlutterPluginRegistry& registry, PlatformPlugins& plugins) {
  for (std::string_view key : kPlatformPluginKeys) {
    const std::string name(key);
    plugins.registerPlugin(name, registry.registrarForPlugin(name));
  }
}

}  // namespace lumaveil
