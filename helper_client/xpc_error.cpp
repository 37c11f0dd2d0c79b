/*
 * Builds an XPCError's shown text by putting its kind's heading before the message; an unknown
 * error drops the message.
 */
#include "helper_client/xpc_error.h"

namespace lumaveil {

std::string XPCError::errorDescription() const {
  switch (case_) {
    case Case::helperInstallation:
      return "Helper installation error. " + message_;
    case Case::helperConnection:
      return "Helper connection error. " + message_;
    case Case::unknown:
      break;
  }
  return "Unknown error";
}

}  // namespace lumaveil
