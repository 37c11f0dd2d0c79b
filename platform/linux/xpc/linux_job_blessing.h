#pragma once
// The job-blessing stand-in: installs the helper the application bundle carries,
// <bundle>/Contents/Library/LaunchServices/<label>, as the privileged job's program,
// /Library/PrivilegedHelperTools/<label> below the system root, once the authorization
// reference is shown to hold the bless right. The file is replaced atomically, so a running
// older helper keeps running its old copy until it is told to exit, and launchd starts the new
// one on the next demand. Failures are reported as the system's own errors (CFErrorDomainLaunchd).

#include <optional>
#include <string>

#include "platform/authorization.h"
#include "platform/linux/system_root.h"
#include "platform/linux/xpc/linux_authorization.h"

namespace lumaveil::linux_platform {

class LinuxJobBlessing : public JobBlessing {
 public:
  LinuxJobBlessing(const SystemRoot& root, std::string bundlePath,
                   LinuxAuthorization& authorization);

  bool SMJobBless(const std::string& domain, const std::string& label,
                  AuthorizationRef authorization, std::optional<PlatformError>* error) override;

 private:
  // Copies `from` over `to` through a temporary file beside `to`; the reason when it fails.
  static std::optional<std::string> installAtomically(const std::string& from,
                                                      const std::string& to);

  const std::string root_;
  const std::string bundlePath_;
  LinuxAuthorization& authorization_;
};

}  // namespace lumaveil::linux_platform
