/*
 * Answers each request from the mode fixed at construction and keeps every reference it hands out
 * together with the rights granted to it, so that holdsRight can answer later. AuthorizationFree
 * forgets a reference. References come from a counter under the mutex that starts at 1.
 */
#include "platform/linux/xpc/linux_authorization.h"

#include <cstdio>

namespace lumaveil::linux_platform {

namespace {

// Returned by AuthorizationFree for a reference that is not held, including one already freed.
constexpr OSStatus errAuthorizationInvalidRef = -60002;

void logLine(const std::string& text) {
  std::fprintf(stderr, "lumaveil-host: authorization: %s\n", text.c_str());
}

}  // namespace

std::optional<LinuxAuthorization::Mode> LinuxAuthorization::parseMode(const std::string& text) {
  if (text == "allow") return Mode::allow;
  if (text == "deny") return Mode::deny;
  if (text == "deny-empty") return Mode::denyEmpty;
  return std::nullopt;
}

OSStatus LinuxAuthorization::AuthorizationCreate(const AuthorizationRights* rights, uint32_t flags,
                                                 AuthorizationRef* authorization) {
  // A null or empty rights list is the empty authorization, which only denyEmpty refuses.
  const bool asksForRights = rights != nullptr && !rights->empty();
  if (mode_ == Mode::denyEmpty && !asksForRights) {
    logLine("refused the empty authorization");
    return errAuthorizationDenied;
  }
  std::set<std::string> granted;
  if (asksForRights) {
    if (mode_ == Mode::deny) {
      logLine("the administrator prompt for " + rights->front().name + " was cancelled");
      return errAuthorizationCanceled;
    }
    // Without the extend flag the reference is still created but holds no right, so holdsRight is
    // false for every right asked for.
    if ((flags & kAuthorizationFlagExtendRights) != 0) {
      for (const AuthorizationItem& item : *rights) granted.insert(item.name);
    }
  }
  // Without a place for the reference the call only asks; nothing is kept.
  if (authorization == nullptr) return errAuthorizationSuccess;
  std::lock_guard lock(mutex_);
  // Each new reference takes the next number, so a freed number is not handed out again.
  const AuthorizationRef reference = nextReference_++;
  references_.emplace(reference, std::move(granted));
  *authorization = reference;
  return errAuthorizationSuccess;
}

OSStatus LinuxAuthorization::AuthorizationFree(AuthorizationRef authorization, uint32_t) {
  std::lock_guard lock(mutex_);
  return references_.erase(authorization) == 1 ? errAuthorizationSuccess
                                               : errAuthorizationInvalidRef;
}

bool LinuxAuthorization::holdsRight(AuthorizationRef authorization, const std::string& right) {
  std::lock_guard lock(mutex_);
  auto reference = references_.find(authorization);
  return reference != references_.end() && reference->second.count(right) == 1;
}

}  // namespace lumaveil::linux_platform
