/*
 * Packs a code and a message into a PlatformError in NEVPNErrorDomain, with the code as its
 * number.
 */
#include "platform/linux/vpn/vpn_error.h"

namespace lumaveil::linux_platform {

PlatformError vpnError(VPNErrorCode code, std::string message) {
  return PlatformError{"NEVPNErrorDomain", static_cast<long>(code), std::move(message)};
}

}  // namespace lumaveil::linux_platform
