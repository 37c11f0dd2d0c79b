#pragma once
// Authorization and job blessing without a system prompt. FakeAuthorization hands out numbered
// references, records every create and free, and can refuse the empty reference (a create with
// no rights) or the loading reference (a create with rights). FakeJobBlessing records every
// SMJobBless and, on success, puts the helper file into a FakeFileManager; it fails with or
// without an error object on command, and fails as the system does when the reference it is
// given is not live or does not carry the bless right.
//
// Checking frees: after the code under test has run, outstanding() lists the references created
// and not freed; invalidFrees() counts frees of references that were never made or already freed.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/authorization.h"
#include "platform/platform_error.h"
#include "tests/support/fake_bundle.h"

namespace lumaveil::test {

inline constexpr OSStatus errAuthorizationInvalidRef = -60002;

class FakeAuthorization : public Authorization {
 public:
  enum class Refusal { none, emptyReference, loadingReference };

  struct CreateCall {
    std::optional<AuthorizationRights> rights;  // none: the caller passed no rights
    uint32_t flags = 0;
    OSStatus status = errAuthorizationSuccess;
    AuthorizationRef reference = 0;  // 0 when refused
  };
  struct FreeCall {
    AuthorizationRef reference = 0;
    uint32_t flags = 0;
  };

  OSStatus AuthorizationCreate(const AuthorizationRights* rights, uint32_t flags,
                               AuthorizationRef* authorization) override;
  OSStatus AuthorizationFree(AuthorizationRef authorization, uint32_t flags) override;

  // A refused create answers `status` (the user cancelling the prompt, by default).
  void setRefusal(Refusal refusal, OSStatus status = errAuthorizationCanceled);

  std::vector<CreateCall> creates() const;
  std::vector<FreeCall> frees() const;
  std::vector<AuthorizationRef> outstanding() const;
  size_t invalidFrees() const;
  // The rights a live reference was created with; none when the reference is not live.
  std::optional<AuthorizationRights> rightsOf(AuthorizationRef reference) const;

 private:
  mutable std::mutex mutex_;
  Refusal refusal_ = Refusal::none;
  OSStatus refusalStatus_ = errAuthorizationCanceled;
  AuthorizationRef nextReference_ = 0x1000;
  std::map<AuthorizationRef, AuthorizationRights> live_;
  std::vector<CreateCall> creates_;
  std::vector<FreeCall> frees_;
  size_t invalidFrees_ = 0;
};

class FakeJobBlessing : public JobBlessing {
 public:
  static constexpr const char* kInstalledHelperPath =
      "/Library/PrivilegedHelperTools/com.lumaveil.mac.helper";
  static constexpr const char* kBlessRight = "com.apple.ServiceManagement.blesshelper";

  struct Call {
    std::string domain;
    std::string label;
    AuthorizationRef reference = 0;
    bool succeeded = false;
  };

  FakeJobBlessing(FakeAuthorization& authorization, FakeFileManager& fileManager,
                  std::string installedPath = kInstalledHelperPath);

  bool SMJobBless(const std::string& domain, const std::string& label,
                  AuthorizationRef authorization, std::optional<PlatformError>* error) override;

  // Installs (the default).
  void succeed();
  // Fails; the caller is given `error`, or no error object at all.
  void fail(std::optional<PlatformError> error);

  std::vector<Call> calls() const;

 private:
  bool authorized(AuthorizationRef reference) const;

  FakeAuthorization& authorization_;
  FakeFileManager& fileManager_;
  const std::string installedPath_;
  mutable std::mutex mutex_;
  bool fails_ = false;
  std::optional<PlatformError> failure_;
  std::vector<Call> calls_;
};

}  // namespace lumaveil::test
