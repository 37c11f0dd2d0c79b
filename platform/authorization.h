#pragma once
// Security authorization and ServiceManagement job blessing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace lumaveil {

using OSStatus = int32_t;
inline constexpr OSStatus errAuthorizationSuccess = 0;
inline constexpr OSStatus errAuthorizationDenied = -60005;
inline constexpr OSStatus errAuthorizationCanceled = -60006;

inline constexpr uint32_t kAuthorizationFlagDefaults = 0;
inline constexpr uint32_t kAuthorizationFlagInteractionAllowed = 1;
inline constexpr uint32_t kAuthorizationFlagExtendRights = 2;
inline constexpr uint32_t kAuthorizationFlagPreAuthorize = 16;

// An opaque authorization reference; 0 is none.
using AuthorizationRef = uintptr_t;

struct AuthorizationItem {
  std::string name;
  uint32_t flags = 0;  // no value is ever attached
  friend bool operator==(const AuthorizationItem&, const AuthorizationItem&) = default;
};
using AuthorizationRights = std::vector<AuthorizationItem>;

class Authorization {
 public:
  virtual ~Authorization() = default;
  // A null rights pointer asks for no rights. The reference is written only on success.
  virtual OSStatus AuthorizationCreate(const AuthorizationRights* rights, uint32_t flags,
                                       AuthorizationRef* authorization) = 0;
  virtual OSStatus AuthorizationFree(AuthorizationRef authorization, uint32_t flags) = 0;
};

inline constexpr const char* kSMDomainSystemLaunchd = "kSMDomainSystemLaunchd";

class JobBlessing {
 public:
  virtual ~JobBlessing() = default;
  // Installs the bundle's copy of the job's helper; on failure false, with the error when the
  // system gave one.
  virtual bool SMJobBless(const std::string& domain, const std::string& label,
                          AuthorizationRef authorization, std::optional<PlatformError>* error) = 0;
};

}  // namespace lumaveil
