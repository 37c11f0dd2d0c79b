#pragma once
// Builds the options the tunnel extension is started with from the manager's settings.

#include <string>
#include <variant>

#include "platform/vpn_preferences.h"
#include "tunnel/tunnel_settings.h"

namespace lumaveil {

class StartOptionsBuilder {
 public:
  // The options carry every value they name; this is the key of the first one that is absent.
  struct MissingValue {
    std::string key;
  };
  using Result = std::variant<StartOptions, MissingValue>;

  // The 19 options, plus "tlsmode" when the connection is exactly disconnected: the extension
  // only takes a TLS mode when it starts from rest.
  static Result build(const TunnelSettings& settings, VPNStatus status);
};

}  // namespace lumaveil
