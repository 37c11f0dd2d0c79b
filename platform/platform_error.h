#pragma once
// An error reported by a platform service: a domain, a code and an optional localized text.

#include <functional>
#include <optional>
#include <string>

namespace lumaveil {

struct PlatformError {
  std::string domain;
  long code = 0;
  // The text the service attached; absent when it attached none.
  std::optional<std::string> message;

  // What users see: the attached text, or the platform's generic
  // "The operation couldn’t be completed. (<domain> error <code>.)".
  std::string localizedDescription() const;
  // What a "%@" format renders: Error Domain=<domain> Code=<code> "<text or (null)>" and the
  // user information when there is some.
  std::string description() const;
};

bool operator==(const PlatformError& a, const PlatformError& b);

using ErrorCompletion = std::function<void(std::optional<PlatformError>)>;
using StatusCompletion = std::function<void(bool)>;

}  // namespace lumaveil
