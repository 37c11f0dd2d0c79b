/*
 * Checks that the values a start needs are present and fills the optional ones with fallbacks.
 */
#include "tunnel/tunnel_settings.h"

#include <algorithm>
#include <array>

namespace lumaveil {

bool TunnelSettings::hasStartRequirements() const {
  // Device values, rules and the fields fillStartDefaults covers are left out, so the start
  // options can still lack a device value.
  static constexpr std::array<Value TunnelSettings::*, 9> kRequired = {
      &TunnelSettings::app,    &TunnelSettings::token,   &TunnelSettings::uid,
      &TunnelSettings::device, &TunnelSettings::version, &TunnelSettings::ip,
      &TunnelSettings::hive,   &TunnelSettings::port,    &TunnelSettings::state};
  return std::all_of(kRequired.begin(), kRequired.end(),
                     [this](Value TunnelSettings::*field) { return (this->*field).has_value(); });
}

void TunnelSettings::fillStartDefaults() {
  if (!tlsMode) tlsMode = "0";
  if (!dnsProtocol) dnsProtocol = "tls";
  if (!uploadSpeedLimit) uploadSpeedLimit = "6400";
  if (!downloadSpeedLimit) downloadSpeedLimit = "0";
  if (!ipv6Enable) ipv6Enable = "off";
}

}  // namespace lumaveil
