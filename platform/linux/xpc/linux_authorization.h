#pragma once
// The authorization stand-in. The administrator prompt is a fixed answer chosen at start:
//   allow       every request is granted;
//   deny        the prompt for a right is refused (errAuthorizationCanceled, as when the user
//               cancels it);
//   deny-empty  even the empty authorization is refused (errAuthorizationDenied).
// A right is granted only when extending rights is allowed (kAuthorizationFlagExtendRights), as
// the system does. References are small numbers, each valid until freed.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/authorization.h"

namespace lumaveil::linux_platform {

class LinuxAuthorization : public Authorization {
 public:
  enum class Mode { allow, deny, denyEmpty };

  explicit LinuxAuthorization(Mode mode) : mode_(mode) {}
  // "allow", "deny" or "deny-empty"; nothing for any other text.
  static std::optional<Mode> parseMode(const std::string& text);

  OSStatus AuthorizationCreate(const AuthorizationRights* rights, uint32_t flags,
                               AuthorizationRef* authorization) override;
  OSStatus AuthorizationFree(AuthorizationRef authorization, uint32_t flags) override;

  // Whether the reference is valid and holds the right; any thread.
  bool holdsRight(AuthorizationRef authorization, const std::string& right);

 private:
  const Mode mode_;
  std::mutex mutex_;
  std::map<AuthorizationRef, std::set<std::string>> references_;
  AuthorizationRef nextReference_ = 1;
};

}  // namespace lumaveil::linux_platform
