/*
 * Implements the authorization and job blessing fakes. FakeAuthorization hands out increasing
 * references starting at 0x1000, keeps the live ones mapped to their rights, and logs every call.
 * FakeJobBlessing asks it for a reference's rights before deciding the outcome of a bless.
 * FakeJobBlessing holds its own mutex while rightsOf takes the authorization's mutex, so the two
 * locks are always taken in that order.
 */
#include "tests/support/fake_authorization.h"

#include <utility>

namespace lumaveil::test {

OSStatus FakeAuthorization::AuthorizationCreate(const AuthorizationRights* rights, uint32_t flags,
                                                AuthorizationRef* authorization) {
  std::lock_guard lock(mutex_);
  const bool loading = rights != nullptr && !rights->empty();
  CreateCall call{rights ? std::optional(*rights) : std::nullopt, flags};
  // A create with no rights or an empty list is the empty kind. Only the matching refusal blocks a
  // create, so refusing the loading kind still lets an empty create succeed.
  const Refusal asked = loading ? Refusal::loadingReference : Refusal::emptyReference;
  if (refusal_ == asked) {
    // A refused call leaves reference at 0 and does not write to *authorization.
    call.status = refusalStatus_;
  } else {
    // References are never reused: two creates give 0x1000 and then 0x1001, even if the first was
    // freed in between.
    call.reference = nextReference_++;
    live_[call.reference] = rights ? *rights : AuthorizationRights{};
    *authorization = call.reference;
  }
  creates_.push_back(call);
  return call.status;
}

OSStatus FakeAuthorization::AuthorizationFree(AuthorizationRef authorization, uint32_t flags) {
  std::lock_guard lock(mutex_);
  frees_.push_back({authorization, flags});
  // A reference not in live_, whether it was never made or was already freed, counts as invalid.
  // Freeing 0x1000 twice makes invalidFrees() return 1.
  if (live_.erase(authorization) == 0) {
    ++invalidFrees_;
    return errAuthorizationInvalidRef;
  }
  return errAuthorizationSuccess;
}

void FakeAuthorization::setRefusal(Refusal refusal, OSStatus status) {
  std::lock_guard lock(mutex_);
  refusal_ = refusal;
  refusalStatus_ = status;
}

std::vector<FakeAuthorization::CreateCall> FakeAuthorization::creates() const {
  std::lock_guard lock(mutex_);
  return creates_;
}

std::vector<FakeAuthorization::FreeCall> FakeAuthorization::frees() const {
  std::lock_guard lock(mutex_);
  return frees_;
}

std::vector<AuthorizationRef> FakeAuthorization::outstanding() const {
  std::lock_guard lock(mutex_);
  std::vector<AuthorizationRef> references;
  for (const auto& entry : live_) references.push_back(entry.first);
  return references;
}

size_t FakeAuthorization::invalidFrees() const {
  std::lock_guard lock(mutex_);
  return invalidFrees_;
}

std::optional<AuthorizationRights> FakeAuthorization::rightsOf(AuthorizationRef reference) const {
  std::lock_guard lock(mutex_);
  const auto it = live_.find(reference);
  if (it == live_.end()) return std::nullopt;
  return it->second;
}

FakeJobBlessing::FakeJobBlessing(FakeAuthorization& authorization, FakeFileManager& fileManager,
                                 std::string installedPath)
    : authorization_(authorization),
      fileManager_(fileManager),
      installedPath_(std::move(installedPath)) {}

bool FakeJobBlessing::authorized(AuthorizationRef reference) const {
  const std::optional<AuthorizationRights> rights = authorization_.rightsOf(reference);
  if (!rights) return false;
  for (const AuthorizationItem& item : *rights) {
    if (item.name == kBlessRight) return true;
  }
  return false;
}

bool FakeJobBlessing::SMJobBless(const std::string& domain, const std::string& label,
                                 AuthorizationRef authorization,
                                 std::optional<PlatformError>* error) {
  std::lock_guard lock(mutex_);
  Call call{domain, label, authorization, false};
  // The reference is checked first, so an unauthorized call fails with this error even when fail()
  // was configured.
  if (!authorized(authorization)) {
    // What the system answers for a reference without the right: kSMErrorAuthorizationFailure.
    *error = PlatformError{"CFErrorDomainLaunchd", 4, std::nullopt};
  } else if (fails_) {
    *error = failure_;
  } else {
    call.succeeded = true;
    // After a success the file manager reports the installed path as existing; on success *error
    // is left as it was.
    fileManager_.addFile(installedPath_);
  }
  calls_.push_back(call);
  return call.succeeded;
}

void FakeJobBlessing::succeed() {
  std::lock_guard lock(mutex_);
  fails_ = false;
  failure_.reset();
}

void FakeJobBlessing::fail(std::optional<PlatformError> error) {
  std::lock_guard lock(mutex_);
  fails_ = true;
  failure_ = std::move(error);
}

std::vector<FakeJobBlessing::Call> FakeJobBlessing::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace lumaveil::test
