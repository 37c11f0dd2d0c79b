/*
 * Tests how the client opens its connection to the privileged helper. The tests cover the
 * connection's service name, interface and code-signing requirement and the order those are set,
 * whether the helper is installed first, and how connection failures are reported. They also cover
 * what the invalidation and interruption handlers do afterwards. connect returns either a proxy or
 * an XPCError, and two fixture helpers turn that result into one side or record a test failure. A
 * fake owner stands in for the holder of the proxy, so interruption tests can see which settings
 * are resent.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "helper_client/lmv_helper_proxy.h"
#include "helper_client/lmv_xpc.h"
#include "tests/helper_client/helper_client_fixture.h"

namespace lumaveil::test {
namespace {

using ReplyMode = FakeHelper::ReplyMode;
using Lines = std::vector<std::string>;

class ConnectTest : public HelperClientFixture {
 protected:
  // Returns nullptr after recording a failure, so a caller's ASSERT_TRUE stops the test instead of
  // dereferencing an error.
  std::shared_ptr<LMVHelperProtocol> connectedProxy(std::shared_ptr<HelperOwner> owner = nullptr) {
    ConnectResult result = carried("1").connect(std::move(owner));
    auto* proxy = std::get_if<std::shared_ptr<LMVHelperProtocol>>(&result);
    if (proxy == nullptr) {
      ADD_FAILURE() << "connect failed: " << std::get<XPCError>(result).localizedDescription();
      return nullptr;
    }
    return *proxy;
  }
  // If connect unexpectedly succeeds, the EXPECT has already failed, and XPCError::unknown() is
  // returned so the caller's own check fails too.
  XPCError connectFailure() {
    ConnectResult result = carried("1").connect(nullptr);
    EXPECT_TRUE(std::holds_alternative<XPCError>(result));
    return std::holds_alternative<XPCError>(result) ? std::get<XPCError>(result)
                                                    : XPCError::unknown();
  }

  // The owner is shared because connect keeps a reference to it for the interruption handler.
  std::shared_ptr<FakeHelperOwner> owner = std::make_shared<FakeHelperOwner>(dispatch);
};

// The connection is opened to the privileged service, and the helper's identity is required
// before the connection is resumed, so no message can reach an impostor.
TEST_F(ConnectTest, OpensThePrivilegedConnectionRequiringTheHelpersIdentity) {
  installHelperFile();
  ASSERT_TRUE(connectedProxy());

  ASSERT_EQ(xpc.connectionCount(), 1u);
  const auto connection = xpc.lastConnection();
  EXPECT_EQ(connection->serviceName(), "com.lumaveil.mac.helper");
  // The options value is compared exactly as the client passes it.
  EXPECT_EQ(connection->options(), 4096u);
  ASSERT_TRUE(connection->remoteInterface());
  EXPECT_EQ(connection->remoteInterface()->protocol, "LMVHelperProtocol");
  EXPECT_EQ(connection->remoteInterface()->methods, LMVHelperProxy::remoteInterface().methods);
  ASSERT_TRUE(connection->codeSigningRequirement());
  EXPECT_NE(connection->codeSigningRequirement()->find("identifier \"com.lumaveil.mac.helper\""),
            std::string::npos);
  // The interface and signing requirement are set before resume, so the connection never runs
  // without the identity check.
  EXPECT_EQ(connection->calls(), (Lines{"setRemoteObjectInterface", "setCodeSigningRequirement",
                                        "setInvalidationHandler", "setInterruptionHandler",
                                        "resume", "remoteObjectProxyWithErrorHandler"}));
  // The helper file is present, so connect must not ask for authorization to install it.
  EXPECT_TRUE(authorization.creates().empty()) << "installed although the file was there";
  EXPECT_TRUE(helper()->messages().empty()) << "connect must not message the helper";
}

TEST_F(ConnectTest, ProxyCarriesMessagesToTheHelper) {
  installHelperFile();
  const auto proxy = connectedProxy();
  ASSERT_TRUE(proxy);
  bool replied = false;
  proxy->iosOn("/x/core.dylib", "0", "", false, [&] { replied = true; });
  // Draining the dispatch delivers the message to the fake helper and runs its reply block.
  dispatch.runUntilIdle();
  EXPECT_EQ(helper()->log(), Lines{R"(iosOn("/x/core.dylib", "0", "", false))"});
  EXPECT_TRUE(replied);
}

TEST_F(ConnectTest, InstallsTheHelperWhenItsFileIsMissing) {
  // No file was installed beforehand, so connect first blesses the helper and then opens a single
  // connection.
  ASSERT_TRUE(connectedProxy());
  EXPECT_EQ(blessing.calls().size(), 1u);
  EXPECT_TRUE(helperFileInstalled());
  EXPECT_EQ(xpc.connectionCount(), 1u);
}

TEST_F(ConnectTest, FailedInstallFailsUnchangedWithoutOpeningAConnection) {
  blessing.fail(PlatformError{"CFErrorDomainLaunchd", 2, "No signature"});
  const XPCError failure = connectFailure();
  // The platform error's text is kept as the installation error's message.
  EXPECT_EQ(failure,
            XPCError::helperInstallation("Error while installing the Helper: No signature"));
  EXPECT_EQ(xpc.connectionCount(), 0u);
  EXPECT_TRUE(authorization.outstanding().empty());
}

TEST_F(ConnectTest, ProxyThatDoesNotConformIsAConnectionError) {
  installHelperFile();
  xpc.refuseProxies(
      PlatformError{"NSCocoaErrorDomain", 4099, "Couldn't communicate with a helper application."});
  // A refused proxy becomes a connection error carrying the platform error's text. With no
  // platform error, the text is "Unknown error".
  EXPECT_EQ(connectFailure().localizedDescription(),
            "Helper connection error. Couldn't communicate with a helper application.");
  xpc.refuseProxies(std::nullopt);
  EXPECT_EQ(connectFailure().localizedDescription(), "Helper connection error. Unknown error");
}

TEST_F(ConnectTest, InvalidationLogsWhetherTheHelperIsInstalled) {
  installHelperFile();
  owner->setRemote(connectedProxy(owner));
  const auto connection = xpc.lastConnection();

  connection->triggerInvalidation();
  // The handler is posted to the connection's queue, so nothing is logged until the dispatch is
  // drained.
  EXPECT_TRUE(output.stdoutLines().empty()) << "the handler runs on the connection's queue";
  dispatch.runUntilIdle();
  // Removing the file makes the second invalidation report the helper as not installed.
  files.removeFile(LMVXPC::kHelperPath);
  connection->triggerInvalidation();
  dispatch.runUntilIdle();

  EXPECT_EQ(output.stdoutLines(), (Lines{"Unable to connect to Helper although it is installed",
                                         "Helper is not installed"}));
  EXPECT_TRUE(helper()->messages().empty());
  // Invalidation only logs: it sends nothing and leaves the owner's proxy in place.
  EXPECT_TRUE(owner->currentRemote());
}

// A restarted helper gets access first and, once it has answered, the owner's settings through
// the same proxy, all on the connection's queue.
TEST_F(ConnectTest, InterruptionResendsAccessThenTheOwnersSettings) {
  installHelperFile();
  const auto proxy = connectedProxy(owner);
  owner->setRemote(proxy);
  // A late reply mode holds access until releaseHeld, which lets the test observe the state
  // between the two steps.
  helper()->setReplyMode("access", ReplyMode::late);

  xpc.lastConnection()->triggerInterruption();
  dispatch.runUntilIdle();
  EXPECT_EQ(helper()->log(), Lines{R"(access("/x/core.dylib"))"});
  EXPECT_TRUE(owner->resent().empty()) << "settings went out before access was answered";

  helper()->releaseHeld();
  dispatch.runUntilIdle();
  // The resent settings go through the very proxy that connect returned.
  ASSERT_EQ(owner->resent().size(), 1u);
  EXPECT_EQ(owner->resent()[0], proxy);
  EXPECT_FALSE(owner->resentOnMainThread());
}

TEST_F(ConnectTest, InterruptionResendsEvenWhenAccessFails) {
  installHelperFile();
  owner->setRemote(connectedProxy(owner));
  // This canned access reply reports failure, yet the settings are still resent once.
  helper()->setReply("access", {false, "dlopen_failed", "TunnelInit"});
  xpc.lastConnection()->triggerInterruption();
  dispatch.runUntilIdle();
  EXPECT_EQ(owner->resent().size(), 1u);
}

TEST_F(ConnectTest, InterruptionWithoutOwnerOrProxySendsNothing) {
  installHelperFile();
  ASSERT_TRUE(connectedProxy(nullptr));
  // The first connection has no owner, and this owner never receives setRemote, so neither has a
  // proxy to resend through.
  ASSERT_TRUE(connectedProxy(owner));  // the owner holds no proxy
  for (const auto& connection : xpc.connections()) connection->triggerInterruption();
  dispatch.runUntilIdle();
  EXPECT_TRUE(helper()->messages().empty());
  EXPECT_TRUE(owner->resent().empty());
}

}  // namespace
}  // namespace lumaveil::test
