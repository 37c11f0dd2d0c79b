#pragma once
// A whole helper system in a temporary folder: a system root, an application bundle carrying a
// helper daemon, and the launchd stand-in, authorization, job blessing and XPC connector on that
// root. Any helper still running at the end is ended and reaped.
//
//   HelperSystem system;
//   system.install();
//   XPCEvents events;
//   auto connection = system.connect(events);
//   system.proxy(connection, events)->send("getVersion", {}, events.replyRecorder("v"));

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/linux_dispatch.h"
#include "platform/linux/system_root.h"
#include "platform/linux/xpc/launchd_stand_in.h"
#include "platform/linux/xpc/linux_authorization.h"
#include "platform/linux/xpc/linux_job_blessing.h"
#include "platform/linux/xpc/linux_xpc_connector.h"
#include "tests/linux/temp_folder.h"
#include "tests/linux_xpc/xpc_events.h"

namespace lumaveil::test {

class HelperSystem {
 public:
  static constexpr const char* kLabel = "com.lumaveil.mac.helper";

  // The bundle carries the current helper.
  HelperSystem();
  ~HelperSystem();
  HelperSystem(const HelperSystem&) = delete;
  HelperSystem& operator=(const HelperSystem&) = delete;

  const std::string& folder() const { return temp_.path(); }
  std::string rootPath(const std::string& systemPath) const { return root.path() + systemPath; }
  std::string bundlePath() const { return temp_.path() + "/Lumaveil.app"; }
  std::string carriedPath() const;
  std::string installedPath() const;
  std::string socketPath() const;
  std::string journalPath() const;

  // Puts a copy of `executable` into the bundle as its helper, or takes the helper out.
  void carry(const std::string& executable);
  void carryNothing();
  // Installs the carried helper through job blessing, as an allowed administrator would.
  void install();

  // A resumed connection to the helper whose handlers record "interrupted" and "invalidated".
  std::shared_ptr<XPCConnection> connect(XPCEvents& events);
  // A proxy whose error handler records "error <code>".
  static std::shared_ptr<XPCRemoteObjectProxy> proxy(const std::shared_ptr<XPCConnection>& c,
                                                     XPCEvents& events);

  std::optional<pid_t> helperPid() { return launchd.runningPid(kLabel); }
  // Ends the running helper (SIGTERM) and waits until launchd has reaped it.
  void endHelper();
  // The journal's lines.
  std::vector<std::string> journal() const;

 private:
  TempFolder temp_;

 public:
  linux_platform::SystemRoot root;
  LinuxDispatch dispatch;
  linux_platform::LaunchdStandIn launchd{root};
  linux_platform::LinuxAuthorization authorization{linux_platform::LinuxAuthorization::Mode::allow};
  linux_platform::LinuxJobBlessing blessing{root, bundlePath(), authorization};
  linux_platform::LinuxXPCConnector connector{dispatch, root, launchd};
};

// Reads a whole file; empty when it cannot.
std::string readFile(const std::string& path);

}  // namespace lumaveil::test
