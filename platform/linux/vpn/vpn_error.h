#pragma once
// The errors the VPN-preferences stand-in reports, in the system's VPN error domain.

#include <string>

#include "platform/platform_error.h"

namespace lumaveil::linux_platform {

enum class VPNErrorCode : long {
  configurationInvalid = 1,
  configurationDisabled = 2,
  connectionFailed = 3,
  configurationReadWriteFailed = 5,
};

PlatformError vpnError(VPNErrorCode code, std::string message);

}  // namespace lumaveil::linux_platform
