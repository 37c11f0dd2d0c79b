/*
 * Renders an error in two Foundation styles, the text users see and the "%@" description, and
 * compares errors field by field.
 */
#include "platform/platform_error.h"

namespace lumaveil {

std::string PlatformError::localizedDescription() const {
  if (message) return *message;
  return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) +
         ".)";
}

std::string PlatformError::description() const {
  std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" +
                     (message ? *message : std::string("(null)")) + "\"";
  // The user information appears only when a text is attached, under the localized description
  // key.
  if (message) text += " UserInfo={NSLocalizedDescription=" + *message + "}";
  return text;
}

bool operator==(const PlatformError& a, const PlatformError& b) {
  return a.domain == b.domain && a.code == b.code && a.message == b.message;
}

}  // namespace lumaveil
