/*
 * Turns stored tunnel settings into the extension's start options. Each of the 18 table entries is
 * copied under its extension key, rules falls back to letting everything through, and tlsmode is
 * added only for a start from disconnected. The first absent value ends the build and returns its
 * key.
 */
#include "tunnel/start_options_builder.h"

#include <array>
#include <utility>

namespace lumaveil {
namespace {

using Field = TunnelSettings::Value TunnelSettings::*;

// The extension's option keys; they follow the field names except "force" for the state.
constexpr std::array<std::pair<const char*, Field>, 18> kOptionFields = {{
    {"app", &TunnelSettings::app},
    {"ip", &TunnelSettings::ip},
    {"port", &TunnelSettings::port},
    {"hive", &TunnelSettings::hive},
    {"dnsProtocol", &TunnelSettings::dnsProtocol},
    {"uploadSpeedLimit", &TunnelSettings::uploadSpeedLimit},
    {"downloadSpeedLimit", &TunnelSettings::downloadSpeedLimit},
    {"ipv6Enable", &TunnelSettings::ipv6Enable},
    {"uid", &TunnelSettings::uid},
    {"token", &TunnelSettings::token},
    {"device", &TunnelSettings::device},
    {"version", &TunnelSettings::version},
    {"force", &TunnelSettings::state},
    {"deviceApp", &TunnelSettings::deviceApp},
    {"deviceName", &TunnelSettings::deviceName},
    {"deviceBrand", &TunnelSettings::deviceBrand},
    {"deviceModel", &TunnelSettings::deviceModel},
    {"deviceOsVersion", &TunnelSettings::deviceOsVersion},
}};

// Routing rules that let every destination through the tunnel.
constexpr const char* kAllRules = ".*";

}  // namespace

StartOptionsBuilder::Result StartOptionsBuilder::build(const TunnelSettings& settings,
                                                       VPNStatus status) {
  StartOptions options;
  for (const auto& [key, field] : kOptionFields) {
    const auto& value = settings.*field;
    // Keys are checked in table order, so with app and state both absent the result names "app";
    // an absent state is reported as "force".
    if (!value) return MissingValue{key};
    options.emplace(key, *value);
  }
  options.emplace("rules", settings.rules.value_or(kAllRules));
  // Any other status omits tlsmode even when it is set, and an absent TLS mode is then no error.
  if (status == VPNStatus::disconnected) {
    if (!settings.tlsMode) return MissingValue{"tlsmode"};
    options.emplace("tlsmode", *settings.tlsMode);
  }
  return options;
}

}  // namespace lumaveil
