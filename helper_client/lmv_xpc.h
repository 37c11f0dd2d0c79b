#pragma once
// LMVXPC: the version of the helper the application carries, and the helper operations:
// installing it, checking the running helper's build against the carried one, and connecting.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "helper_client/lmv_helper_protocol.h"
#include "helper_client/xpc_error.h"
#include "platform/authorization.h"
#include "platform/bundle.h"
#include "platform/dispatch.h"
#include "platform/logging.h"
#include "platform/xpc.h"

namespace lumaveil {

struct HelperClientPlatform {
  Dispatch& dispatch;
  Bundle& bundle;
  FileManager& fileManager;
  Authorization& authorization;
  JobBlessing& jobBlessing;
  XPCConnector& xpc;
  StandardOutput& standardOutput;
};

// What a connection sees of its owner: the owner's current proxy, its core library path, and
// the operation that re-sends its stored settings after an interruption. Called on the
// connection's queue.
class HelperOwner {
 public:
  virtual ~HelperOwner() = default;
  virtual std::shared_ptr<LMVHelperProtocol> currentRemote() = 0;
  virtual std::string coreLibraryPath() const = 0;
  virtual void resendSettings(std::shared_ptr<LMVHelperProtocol> proxy) = 0;
};

enum class NSComparisonResult { orderedAscending = -1, orderedSame = 0, orderedDescending = 1 };

// Orders the running helper's build against the carried one: the shorter is padded with "0"
// pieces, then the two compare as numeric strings (digit runs by value, however long; other
// characters by code, case-sensitively; a proper prefix first). Runs of equal value compare the
// same whatever their leading zeros ("1.01" and "1.1" are the same build).
NSComparisonResult compareVersions(const std::string& running, const std::string& carried);

using ConnectResult = std::variant<std::shared_ptr<LMVHelperProtocol>, XPCError>;
using UpdateCheckCompletion = std::function<void(std::optional<bool>)>;

class LMVXPC {
 public:
  static constexpr const char* kHelperLabel = "com.lumaveil.mac.helper";
  static constexpr const char* kHelperPath =
      "/Library/PrivilegedHelperTools/com.lumaveil.mac.helper";
  static constexpr const char* kBlessRight = "com.apple.ServiceManagement.blesshelper";
  // Only the helper signed with this identity may receive messages; the connection refuses any
  // other peer before the first message (on Linux: the installed helper file, run by our uid).
  static constexpr const char* kHelperRequirement =
      "anchor apple generic and identifier \"com.lumaveil.mac.helper\"";

  // LMVXPC.init: reads the carried version from the main bundle's info dictionary.
  explicit LMVXPC(HelperClientPlatform platform);

  const std::string& ver() const { return ver_; }
  const std::string& bld() const { return bld_; }

  // Installs the carried helper; the helperInstallation error on failure. Synchronous.
  std::optional<XPCError> install() const;
  // Asks the running helper for its build; re-installs when it is older. The completion runs on
  // the connection's queue after the reply, or on the main queue at the 5-second timeout (and
  // then possibly a second time when a late reply comes).
  void checkUpdate(std::shared_ptr<LMVHelperProtocol> proxy,
                   UpdateCheckCompletion completion) const;
  // Installs the helper when its file is missing, then opens the connection. Synchronous.
  ConnectResult connect(std::shared_ptr<HelperOwner> owner) const;

 private:
  // The update check's outcome for the running helper's build: installs over an older helper.
  std::optional<bool> installIfOlder(const std::string& runningBuild) const;

  HelperClientPlatform platform_;
  std::string ver_;
  std::string bld_;
};

}  // namespace lumaveil
