/*
 * Implements HelperSystem on a temporary system root. The constructor creates the root and copies
 * the built helper into the bundle, so install() can bless it right away. connect() then opens a
 * privileged connection through the connector, and proxy() wraps that connection's remote object.
 * The destructor ends any helper still running and waits for launchd to see it exit.
 */
#include "tests/linux_xpc/helper_system.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "helper_client/lmv_helper_proxy.h"
#include "platform/linux/xpc/launchd_paths.h"

namespace lumaveil::test {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  // Binary mode keeps every byte, including the NULs in /proc cmdline and environ.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// root is built from temp_'s path. This only works because temp_ is declared before root in the
// class, so it is constructed first.
HelperSystem::HelperSystem() : root(temp_.path() + "/root") {
  fs::create_directories(root.path());
  carry(LUMAVEIL_TEST_HELPER);
}

HelperSystem::~HelperSystem() {
  endHelper();
}

std::string HelperSystem::carriedPath() const {
  return bundlePath() + "/Contents/Library/LaunchServices/" + kLabel;
}

std::string HelperSystem::installedPath() const {
  return linux_platform::privilegedToolPath(root, kLabel);
}

std::string HelperSystem::socketPath() const {
  return linux_platform::machServiceSocketPath(root, kLabel);
}

std::string HelperSystem::journalPath() const {
  return rootPath(std::string("/var/log/") + kLabel + ".journal");
}

void HelperSystem::carry(const std::string& executable) {
  // copy_file does not create parent folders, so the LaunchServices folder is made first.
  // overwrite_existing lets a second carry replace the helper.
  fs::create_directories(fs::path(carriedPath()).parent_path());
  fs::copy_file(executable, carriedPath(), fs::copy_options::overwrite_existing);
}

void HelperSystem::carryNothing() {
  fs::remove(carriedPath());
}

void HelperSystem::install() {
  AuthorizationRef reference = 0;
  const AuthorizationRights rights{{"com.apple.ServiceManagement.blesshelper", 0}};
  // Creates a reference holding the blessing right, blesses kLabel into the system domain with it,
  // then frees the reference.
  ASSERT_EQ(authorization.AuthorizationCreate(&rights, 19, &reference), errAuthorizationSuccess);
  std::optional<PlatformError> error;
  ASSERT_TRUE(blessing.SMJobBless(kSMDomainSystemLaunchd, kLabel, reference, &error))
      << (error ? error->description() : "");
  authorization.AuthorizationFree(reference, 0);
}

std::shared_ptr<XPCConnection> HelperSystem::connect(XPCEvents& events) {
  auto connection = connector.connectionWithMachServiceName(kLabel, NSXPCConnectionPrivileged);
  connection->setRemoteObjectInterface(LMVHelperProxy::remoteInterface());
  // Both handlers are set before resume(), so every event on the resumed connection is recorded.
  connection->setInterruptionHandler(events.recorder("interrupted"));
  connection->setInvalidationHandler(events.recorder("invalidated"));
  connection->resume();
  return connection;
}

std::shared_ptr<XPCRemoteObjectProxy> HelperSystem::proxy(
    const std::shared_ptr<XPCConnection>& connection, XPCEvents& events) {
  return connection->remoteObjectProxyWithErrorHandler(events.errorRecorder());
}

void HelperSystem::endHelper() {
  // Sends SIGTERM only when launchd reports a running pid. The exit wait is checked either way, so
  // a helper that won't exit fails the test.
  if (auto pid = helperPid()) ::kill(*pid, SIGTERM);
  EXPECT_TRUE(launchd.waitForExit(kLabel, std::chrono::seconds(10)));
}

std::vector<std::string> HelperSystem::journal() const {
  std::vector<std::string> lines;
  std::istringstream text(readFile(journalPath()));
  // A missing journal reads as empty text and gives no lines.
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

}  // namespace lumaveil::test
