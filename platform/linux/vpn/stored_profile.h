#pragma once
// One profile as the VPN-preferences store keeps it.

#include <optional>
#include <string>

#include "platform/vpn_preferences.h"

namespace lumaveil::linux_platform {

struct StoredProfile {
  // Empty for a profile that has never been saved.
  std::string identifier;
  std::optional<TunnelProviderProtocol> protocol;
  bool enabled = false;
  std::string localizedDescription;
};

}  // namespace lumaveil::linux_platform
