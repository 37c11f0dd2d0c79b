/*
 * Installs, checks and connects to the privileged helper through the platform services that LMVXPC
 * holds. install takes two authorization references, an empty one and one holding the bless right,
 * and hands the second to SMJobBless; both are freed when install returns. connect installs first
 * if the helper file is missing, then configures and resumes an XPC connection and wraps its
 * remote proxy in LMVHelperProxy. checkUpdate asks the running helper for its build, races the
 * reply against a five-second timer, and reinstalls through installIfOlder when the running build
 * orders before the carried one.
 */
#include "helper_client/lmv_xpc.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "helper_client/lmv_helper_proxy.h"

namespace lumaveil {
namespace {

// The number of seconds the update check waits for getVersion's reply before completing with no
// outcome.
constexpr int kVersionReplyTimeoutSeconds = 5;
// These flags let the system ask the user for credentials and grant the requested right up front,
// so SMJobBless receives an already authorized reference.
constexpr uint32_t kLoadingAuthorizationFlags = kAuthorizationFlagInteractionAllowed |
                                                kAuthorizationFlagExtendRights |
                                                kAuthorizationFlagPreAuthorize;

// A missing info dictionary, a missing key or a non-string value each give an empty string, so
// ver_ or bld_ can be empty.
std::string infoString(const Bundle& bundle, const char* key) {
  const std::optional<InfoDictionary> info = bundle.infoDictionary();
  if (!info) return {};
  const auto entry = info->find(key);
  if (entry == info->end()) return {};
  const auto* text = std::get_if<std::string>(&entry->second);
  return text ? *text : std::string();
}

// An authorization reference that is freed whichever way installing ends.
class ScopedAuthorization {
 public:
  // Holds the Authorization service by reference, so that service must outlive the guard. The
  // guard lives only inside install.
  explicit ScopedAuthorization(Authorization& authorization) : authorization_(authorization) {}
  ScopedAuthorization(const ScopedAuthorization&) = delete;
  ScopedAuthorization& operator=(const ScopedAuthorization&) = delete;
  // Zero marks the absence of a reference, so a failed create leaves nothing to free.
  ~ScopedAuthorization() {
    if (reference_ != 0) authorization_.AuthorizationFree(reference_, kAuthorizationFlagDefaults);
  }

  // Only a reference the system handed out on success is kept (and later freed).
  bool create(const AuthorizationRights* rights, uint32_t flags) {
    AuthorizationRef created = 0;
    if (authorization_.AuthorizationCreate(rights, flags, &created) != errAuthorizationSuccess) {
      return false;
    }
    reference_ = created;
    return true;
  }
  AuthorizationRef get() const { return reference_; }

 private:
  Authorization& authorization_;
  AuthorizationRef reference_ = 0;
};

// Without an error from SMJobBless the text ends in "Unknown error". The caller wraps it as a
// helperInstallation error, whose description adds its own heading in front.
std::string blessFailureMessage(const std::optional<PlatformError>& error) {
  return "Error while installing the Helper: " +
         (error ? error->localizedDescription() : std::string("Unknown error"));
}

// Latest error the proxy's error handler was given. The handler runs on the connection's queue
// while connect reads the slot on the caller's thread.
class ErrorSlot {
 public:
  // A later error replaces an earlier one, so description reports the last one stored.
  void store(PlatformError error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  std::string description() const {
    std::lock_guard lock(mutex_);
    // If the error handler never ran, the text is "Unknown error".
    return error_ ? error_->localizedDescription() : std::string("Unknown error");
  }

 private:
  mutable std::mutex mutex_;
  std::optional<PlatformError> error_;
};

// Captures the platform's file manager and output by reference, so both must outlive the
// connection. The logged message depends on whether the helper file exists at the moment of
// invalidation.
Block invalidationHandler(const FileManager& fileManager, StandardOutput& standardOutput) {
  return [&fileManager, &standardOutput] {
    standardOutput.writeLine(fileManager.fileExistsAtPath(LMVXPC::kHelperPath)
                                 ? "Unable to connect to Helper although it is installed"
                                 : "Helper is not installed");
  };
}

// A restarted helper has lost its state: give it access again, then the owner's settings.
Block interruptionHandler(std::shared_ptr<HelperOwner> owner) {
  // The owner is held shared, which keeps it alive for as long as the connection keeps this
  // handler.
  return [owner = std::move(owner)] {
    if (!owner) return;
    // The proxy is fetched at interruption time rather than captured at connect, so a replaced
    // remote is the one used. With no owner or no current proxy, nothing is sent.
    std::shared_ptr<LMVHelperProtocol> proxy = owner->currentRemote();
    if (!proxy) return;
    // The settings are re-sent only after access replies, whatever its result, so they follow the
    // core path to the helper. The reply lambda keeps the owner and the proxy alive until then.
    proxy->access(owner->coreLibraryPath(),
                  [owner, proxy](bool, std::string, std::string) { owner->resendSettings(proxy); });
  };
}

}  // namespace

// The carried version and build are read once, here.
LMVXPC::LMVXPC(HelperClientPlatform platform)
    : platform_(platform),
      ver_(infoString(platform.bundle, "HelperCFBundleShortVersionString")),
      bld_(infoString(platform.bundle, "HelperCFBundleVersion")) {}

std::optional<XPCError> LMVXPC::install() const {
  // The empty, preauthorized reference must succeed before the bless right is requested. Both
  // guards free their references when install returns, the loading one first.
  ScopedAuthorization emptyReference(platform_.authorization);
  if (!emptyReference.create(nullptr, kAuthorizationFlagPreAuthorize)) {
    return XPCError::helperInstallation(
        "Unable to get a valid empty authorization reference to load Helper daemon");
  }
  // A single item naming the bless right, with no value.
  const AuthorizationRights rights{AuthorizationItem{kBlessRight, 0}};
  ScopedAuthorization loadingReference(platform_.authorization);
  if (!loadingReference.create(&rights, kLoadingAuthorizationFlags)) {
    return XPCError::helperInstallation(
        "Unable to get a valid loading authorization reference to load Helper daemon");
  }
  std::optional<PlatformError> error;
  // The error out-parameter is filled only by the platform call; it stays empty if SMJobBless
  // gives none.
  if (!platform_.jobBlessing.SMJobBless(kSMDomainSystemLaunchd, kHelperLabel,
                                        loadingReference.get(), &error)) {
    return XPCError::helperInstallation(blessFailureMessage(error));
  }
  return std::nullopt;
}

void LMVXPC::checkUpdate(std::shared_ptr<LMVHelperProtocol> proxy,
                         UpdateCheckCompletion completion) const {
  // A null proxy completes at once with no outcome, and no timer is started.
  if (!proxy) {
    platform_.standardOutput.writeLine("Helper not initialized");
    completion(std::nullopt);
    return;
  }
  // The reply sets the flag on the connection's queue, the timer reads it on the main queue.
  auto replied = std::make_shared<std::atomic<bool>>(false);
  // Captures a copy of this LMVXPC, whose platform references and build strings travel with the
  // reply. The version string is ignored.
  proxy->getVersion([self = *this, replied, completion](std::string, std::string build) {
    replied->store(true);
    completion(self.installIfOlder(build));
  });
  // The timer leaves the flag alone: a reply after it still completes, a second time.
  platform_.dispatch.asyncAfter(kVersionReplyTimeoutSeconds, [replied, completion] {
    if (!replied->load()) completion(std::nullopt);
  });
}

std::optional<bool> LMVXPC::installIfOlder(const std::string& runningBuild) const {
  // Only an ascending order reinstalls. For example, running 1.2 against carried 1.10 compares the
  // digit runs 2 and 10, orders ascending, and installs; equal or newer builds give false.
  if (compareVersions(runningBuild, bld_) != NSComparisonResult::orderedAscending) return false;
  // A failed install is logged and reported as nullopt, unlike false, which means no install was
  // needed.
  if (std::optional<XPCError> failure = install()) {
    platform_.standardOutput.writeLine(failure->localizedDescription());
    return std::nullopt;
  }
  return true;
}

// The error slot is shared with the error handler, which can run on the connection's queue after
// connect returns.
ConnectResult LMVXPC::connect(std::shared_ptr<HelperOwner> owner) const {
  auto errorSlot = std::make_shared<ErrorSlot>();
  if (!platform_.fileManager.fileExistsAtPath(kHelperPath)) {
    // An install failure is returned without opening a connection. A present file skips installing
    // whatever its build is.
    if (std::optional<XPCError> failure = install()) return *failure;
  }
  std::shared_ptr<XPCConnection> connection =
      platform_.xpc.connectionWithMachServiceName(kHelperLabel, NSXPCConnectionPrivileged);
  // The interface, signing requirement and both handlers are all set before resume.
  connection->setRemoteObjectInterface(LMVHelperProxy::remoteInterface());
  connection->setCodeSigningRequirement(kHelperRequirement);
  connection->setInvalidationHandler(
      invalidationHandler(platform_.fileManager, platform_.standardOutput));
  connection->setInterruptionHandler(interruptionHandler(std::move(owner)));
  connection->resume();
  std::shared_ptr<XPCRemoteObjectProxy> proxy = connection->remoteObjectProxyWithErrorHandler(
      [errorSlot](PlatformError error) { errorSlot->store(std::move(error)); });
  // A null proxy is reported with whatever error the handler stored by then, or "Unknown error" if
  // it stored none.
  if (!proxy) return XPCError::helperConnection(errorSlot->description());
  // The proxy is returned as the protocol interface, the first alternative of ConnectResult.
  return std::shared_ptr<LMVHelperProtocol>(std::make_shared<LMVHelperProxy>(std::move(proxy)));
}

}  // namespace lumaveil
