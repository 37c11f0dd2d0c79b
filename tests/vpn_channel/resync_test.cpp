// Keeping the helper in step: the version check that the first "access" starts, the re-install
// and reconnection it may cause, re-sending the settings, and the quit-time stop.

#include <gtest/gtest.h>

#include "tests/vpn_channel/plugin_fixture.h"

namespace lumaveil::test {
namespace {

// The core library path in double quotes, the form in which the fake helper logs string arguments.
const std::string kC = std::string("\"") + kCore + "\"";

// getVersion is held late, and the second access arrives while the check is still outstanding.
// Both access calls still follow getVersion over one connection, and with a same-version helper
// the state settles at false.
TEST(VPNPluginUpdateCheck, FirstAccessAsksForTheVersionThenSendsAccessThroughTheSameProxy) {
  PluginFixture f(Mode::helper);
  f.helper()->setReplyMode("getVersion", FakeHelper::ReplyMode::late);
  f.call("access");
  f.call("access");
  f.dispatch.runUntilIdle();
  EXPECT_EQ(f.helperLog(), (std::vector<std::string>{"getVersion()", "access(" + kC + ")",
                                                     "access(" + kC + ")"}));
  EXPECT_EQ(f.plugin->updateState(), false);
  EXPECT_EQ(f.xpc.connectionCount(), 1u);
}

// Build "2" is newer than the bundle's "1", so nothing is replaced: the state becomes false, no
// exitHelper is sent, and an access ten seconds later does not ask again.
TEST(VPNPluginUpdateCheck, ASameOrNewerHelperEndsTheChecksForTheProcess) {
  PluginFixture f(Mode::helper);
  f.helper()->setBuild("2");
  f.call("access");
  f.dispatch.runUntilIdle();
  EXPECT_EQ(f.plugin->updateState(), false);
  f.call("access");
  f.dispatch.advanceSeconds(10);
  EXPECT_EQ(f.helper()->count("getVersion"), 1u);
  EXPECT_EQ(f.helper()->count("exitHelper"), 0u);
}

// With no reply within five seconds the state stays nullopt, which leaves the next access free to
// start a second getVersion.
TEST(VPNPluginUpdateCheck, NoVersionReplyLetsTheNextAccessCheckAgain) {
  PluginFixture f(Mode::helper);
  f.helper()->setReplyMode("getVersion", FakeHelper::ReplyMode::never);
  f.call("access");
  f.dispatch.advanceSeconds(5);
  EXPECT_EQ(f.plugin->updateState(), std::nullopt);
  f.call("access");
  f.dispatch.runUntilIdle();
  EXPECT_EQ(f.helper()->count("getVersion"), 2u);
}

// A token is stored and the VPN turned on before the helper is aged to build "0", so the
// reconnection has settings to resend. The connector is switched to a new fake helper so the old
// and new logs can be told apart.
TEST(VPNPluginUpdateCheck, AnOlderHelperIsReplacedToldToExitAndReconnectedTwoSecondsLater) {
  PluginFixture f(Mode::helper);
  f.call("set_token",
         map({{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}, {"version", "v"}}));
  f.call("on", map({{"tlsMode", "1"}}));
  f.dispatch.runUntilIdle();
  auto oldHelper = f.helper();
  oldHelper->setBuild("0");
  oldHelper->clearLog();
  auto newHelper = FakeHelper::create(f.dispatch, "new-helper");
  f.xpc.setHelper(newHelper);

  f.call("access");
  f.dispatch.runUntilIdle();
  EXPECT_EQ(f.blessing.calls().size(), 1u);  // re-installed over the running helper
  EXPECT_EQ(f.plugin->updateState(), true);
  EXPECT_EQ(oldHelper->log(), (std::vector<std::string>{"getVersion()", "access(" + kC + ")",
                                                        "exitHelper()"}));
  // After exitHelper the plug-in drops its proxy. The reconnection waits exactly two seconds: at
  // 1.999 s there is still one connection, and at 2.000 s there are two.
  EXPECT_EQ(f.plugin->currentRemote(), nullptr);

  f.dispatch.advanceSeconds(1.999);
  EXPECT_EQ(f.xpc.connectionCount(), 1u);
  f.dispatch.advanceSeconds(0.001);
  EXPECT_EQ(f.xpc.connectionCount(), 2u);
  // The new helper gets access first, then the resend. That is init with empty device fields, the
  // token, force routing defaulting to "on", and iosOn because the VPN was on, with tlsMode "1",
  // empty dnsMode and useProxy false.
  EXPECT_EQ(newHelper->log(),
            (std::vector<std::string>{
                "access(" + kC + ")",
                "tunnelInit(" + kC + ", \"\", \"\", \"\", \"\", \"\")",
                "setToken(" + kC + ", \"a\", \"u\", \"t\", \"d\", \"v\")",
                "setForce(" + kC + ", \"on\")",
                "iosOn(" + kC + ", \"1\", \"\", false)",
            }));
  // An updateState of true ends checking for the process, so this access reaches the new helper
  // without a getVersion.
  f.call("access");
  f.dispatch.advanceSeconds(6);
  EXPECT_EQ(newHelper->count("getVersion"), 0u);  // no second check in this process
}

// The reply is released after the five-second wait has given up with the state still nullopt. The
// late reply still applies: it sets true, sends exitHelper and reconnects two seconds later.
TEST(VPNPluginUpdateCheck, ALateVersionReplyCompletesTwiceAndTheReplacementStillHappens) {
  PluginFixture f(Mode::helper);
  f.helper()->setBuild("0");
  f.helper()->setReplyMode("getVersion", FakeHelper::ReplyMode::late);
  f.call("access");
  f.dispatch.advanceSeconds(5);
  EXPECT_EQ(f.plugin->updateState(), std::nullopt);
  f.dispatch.advanceSeconds(1);
  f.helper()->releaseHeld("getVersion");
  f.dispatch.runUntilIdle();
  EXPECT_EQ(f.plugin->updateState(), true);
  EXPECT_EQ(f.helper()->count("exitHelper"), 1u);
  f.dispatch.advanceSeconds(2);
  EXPECT_EQ(f.xpc.connectionCount(), 2u);
}

// Called directly with no proxy ever made, the outcome is only recorded; no connection opens even
// after the two-second delay has passed.
TEST(VPNPluginUpdateCheck, AnOutcomeOfTrueWithoutAProxyOnlyStoresTheOutcome) {
  PluginFixture f(Mode::helper);
  f.plugin->applyUpdateCheck(true);
  f.dispatch.advanceSeconds(3);
  EXPECT_EQ(f.plugin->updateState(), true);
  EXPECT_EQ(f.xpc.connectionCount(), 0u);
}

// The first off creates a proxy, so the update path has one to drop. Refusing proxies then makes
// the delayed reconnection fail, which only prints one line and leaves no current remote. Once
// proxies are accepted again, the next command connects by itself.
TEST(VPNPluginUpdateCheck, AFailedReconnectionIsLoggedAndTheNextCommandConnectsItself) {
  PluginFixture f(Mode::helper);
  f.call("off");
  f.dispatch.runUntilIdle();
  f.xpc.refuseProxies(PlatformError{"NSCocoaErrorDomain", 4099, "no such service"});
  f.plugin->applyUpdateCheck(true);
  f.dispatch.advanceSeconds(2);
  EXPECT_EQ(f.output.stdoutLines(),
            (std::vector<std::string>{
                "New XPC connection after update error. Helper connection error. no such service"}));
  EXPECT_EQ(f.plugin->currentRemote(), nullptr);
  f.xpc.acceptProxies();
  f.call("off");
  f.dispatch.runUntilIdle();
  EXPECT_NE(f.plugin->currentRemote(), nullptr);
}

// set_rule arrives inside the two-second gap and opens the second connection itself. When the
// timer fires, it reuses that proxy rather than opening a third, resending access first and the
// rule last.
TEST(VPNPluginUpdateCheck, ACommandDuringTheGapConnectsAndTheReconnectionReusesItsProxy) {
  PluginFixture f(Mode::helper);
  f.call("off");
  f.dispatch.runUntilIdle();
  f.plugin->applyUpdateCheck(true);
  f.call("set_rule", map({{"rules", "r"}}));
  EXPECT_EQ(f.xpc.connectionCount(), 2u);
  f.helper()->clearLog();
  f.dispatch.advanceSeconds(2);
  EXPECT_EQ(f.xpc.connectionCount(), 2u);
  EXPECT_EQ(f.helperLog().front(), "access(" + kC + ")");
  EXPECT_EQ(f.helperLog().back(), "setRule(" + kC + ", \"r\")");
}

// tunnelInit and setForce are always sent, with empty strings and "on" for unset fields. setToken
// is skipped when only the token is stored, and setHive is skipped with only ip and port;
// otherwise its missing fields become "tls", "6400" and "0". setRule is sent when rules are set,
// and iosOn only when the VPN is on, with tlsMode defaulting to "0".
TEST(VPNPluginResend, SendsTheStoredSettingsInOrderWithTheirConditionsAndDefaults) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, FlutterValue>> calls;  // made before the resend
    bool on;
    std::vector<std::string> expected;
  };
  const std::string init = "tunnelInit(" + kC + ", \"\", \"\", \"\", \"\", \"\")";
  const std::string forceOn = "setForce(" + kC + ", \"on\")";
  const std::vector<Case> cases = {
      {"nothing stored", {}, false, {init, forceOn}},
      {"hive incomplete", {{"set_hive", map({{"ip", "i"}, {"port", "p"}})}}, false,
       {init, forceOn}},
      {"token alone", {{"set_token", map({{"token", "t"}})}}, false, {init, forceOn}},
      {"everything",
       {{"init", map({{"app", "A"}, {"device_name", "N"}, {"device_brand", "B"},
                      {"device_model", "M"}, {"device_os_version", "O"}})},
        {"set_token", map({{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"},
                           {"version", "v"}})},
        {"set_hive", map({{"ip", "i"}, {"port", "p"}, {"hive", "h"}, {"ipv6Enable", "on"}})},
        {"set_force_routing", map({{"state", "off"}})},
        {"set_rule", map({{"rules", "r"}})},
        {"on", map({{"dnsMode", "d"}, {"useProxy", "1"}})}},
       true,
       {"tunnelInit(" + kC + ", \"A\", \"N\", \"B\", \"M\", \"O\")",
        "setToken(" + kC + ", \"a\", \"u\", \"t\", \"d\", \"v\")",
        "setHive(" + kC + ", \"i\", \"p\", \"h\", \"tls\", \"6400\", \"0\", \"on\")",
        "setForce(" + kC + ", \"off\")", "setRule(" + kC + ", \"r\")",
        "iosOn(" + kC + ", \"0\", \"d\", true)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PluginFixture f(Mode::helper);
    for (const auto& [method, arguments] : c.calls) f.call(method, arguments);
    f.dispatch.runUntilIdle();
    EXPECT_EQ(f.plugin->isVPNOn(), c.on);
    f.helper()->clearLog();
    auto proxy = f.plugin->currentRemote();
    // Cases that never reached the helper have no proxy yet, so one is made here with a one-shot
    // answer wrapped around the recorder.
    if (!proxy) proxy = f.plugin->ensureRemote(AnswerOnce::make(f.dispatch, f.replies.result()));
    f.plugin->resendSettings(proxy);
    f.dispatch.runUntilIdle();
    EXPECT_EQ(f.helperLog(), c.expected);
  }
}

// An interruption on the live connection sends access and then the stored settings. The VPN is
// off, so no iosOn follows the rule.
TEST(VPNPluginResend, AnInterruptionResendsAccessThenTheSettings) {
  PluginFixture f(Mode::helper);
  f.call("set_rule", map({{"rules", "r"}}));
  f.dispatch.runUntilIdle();
  f.helper()->clearLog();
  f.xpc.lastConnection()->triggerInterruption();
  f.dispatch.runUntilIdle();
  EXPECT_EQ(f.helperLog(), (std::vector<std::string>{
                               "access(" + kC + ")",
                               "tunnelInit(" + kC + ", \"\", \"\", \"\", \"\", \"\")",
                               "setForce(" + kC + ", \"on\")",
                               "setRule(" + kC + ", \"r\")",
                           }));
}

// The helper acknowledges iosOff at once, so the semaphore is signalled at virtual time zero.
TEST(VPNPluginQuit, ReleasedAtOnceByTheHelpersAcknowledgement) {
  PluginFixture f(Mode::helper);
  auto semaphore = f.dispatch.makeSemaphore(0);
  f.plugin->stopOnQuit(semaphore);
  EXPECT_TRUE(semaphore->wait(std::chrono::seconds(5)));
  EXPECT_EQ(f.dispatch.nowSeconds(), 0.0);
  EXPECT_EQ(f.helperLog(), (std::vector<std::string>{"iosOff(" + kC + ")"}));
  f.dispatch.advanceSeconds(6);  // the fallback timer signals nothing more
  EXPECT_FALSE(semaphore->wait(std::chrono::seconds(0)));
}

// iosOff is never answered, yet the plug-in marks the VPN off and leaves the semaphore to the
// caller's own five-second limit; no second connection is opened.
TEST(VPNPluginQuit, ASilentHelperLeavesTheWaitToItsLimit) {
  PluginFixture f(Mode::helper);
  f.call("on");
  f.dispatch.runUntilIdle();
  f.helper()->setReplyMode("iosOff", FakeHelper::ReplyMode::never);
  auto semaphore = f.dispatch.makeSemaphore(0);
  f.plugin->stopOnQuit(semaphore);
  EXPECT_FALSE(f.plugin->isVPNOn());
  EXPECT_FALSE(semaphore->wait(std::chrono::seconds(5)));
  EXPECT_EQ(f.xpc.connectionCount(), 1u);
}

// With proxies refused and no error given, stopOnQuit signals immediately, sends nothing, arms no
// timer and prints nothing.
TEST(VPNPluginQuit, AnUnreachableHelperSignalsAtOnceAndSendsNothing) {
  PluginFixture f(Mode::helper);
  f.xpc.refuseProxies(std::nullopt);
  auto semaphore = f.dispatch.makeSemaphore(0);
  f.plugin->stopOnQuit(semaphore);
  EXPECT_TRUE(semaphore->wait(std::chrono::seconds(5)));
  EXPECT_TRUE(f.helperLog().empty());
  EXPECT_EQ(f.dispatch.pendingTimers(), 0u);
  EXPECT_TRUE(f.output.stdoutLines().empty());
}

}  // namespace
}  // namespace lumaveil::test
