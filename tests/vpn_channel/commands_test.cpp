// The ten command handlers in both modes: the normal answer, the timer's answer, a late reply
// dropped, the helper unreachable, and what the manager or the helper received.

#include <gtest/gtest.h>

#include "tests/vpn_channel/plugin_fixture.h"

namespace lumaveil::test {
namespace {

// One helper-mode command: the channel method and arguments, the helper method whose reply mode a
// test controls, and the exact log line expected.
struct HelperCommand {
  const char* method;
  FlutterValue arguments;
  const char* helperMethod;
  std::string expected;  // the message the helper receives
};

// Wraps the text in double quotes without escaping anything inside.
std::string quoted(const char* s) { return std::string("\"") + s + "\""; }

// Every helper message starts with the quoted core path; the entries also fix the defaults for
// absent fields: empty device values for init; tlsMode "0", dnsMode "" and false for on, where
// useProxy "no" still gives true; and dnsProtocol "tls", upload "6400", download "0", ipv6 "off"
// for set_hive.
std::vector<HelperCommand> helperCommands() {
  const std::string core = quoted(kCore);
  return {
      {"access", {}, "access", "access(" + core + ")"},
      {"init", map({{"app", "A"}, {"device_model", "M"}}), "tunnelInit",
       "tunnelInit(" + core + ", \"A\", \"\", \"\", \"M\", \"\")"},
      {"on", {}, "iosOn", "iosOn(" + core + ", \"0\", \"\", false)"},
      {"on", map({{"tlsMode", "2"}, {"dnsMode", "doh"}, {"useProxy", "no"}}), "iosOn",
       "iosOn(" + core + ", \"2\", \"doh\", true)"},
      {"off", {}, "iosOff", "iosOff(" + core + ")"},
      {"set_hive", map({{"ip", "1.2.3.4"}, {"port", "443"}, {"hive", "h"}}), "setHive",
       "setHive(" + core + ", \"1.2.3.4\", \"443\", \"h\", \"tls\", \"6400\", \"0\", \"off\")"},
      {"set_hive",
       map({{"ip", "i"}, {"port", "p"}, {"hive", "h"}, {"dnsProtocol", "udp"},
            {"uploadSpeedLimit", "1"}, {"downloadSpeedLimit", "2"}, {"ipv6Enable", "on"}}),
       "setHive", "setHive(" + core + ", \"i\", \"p\", \"h\", \"udp\", \"1\", \"2\", \"on\")"},
      {"set_token",
       map({{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}, {"version", "v"}}),
       "setToken", "setToken(" + core + ", \"a\", \"u\", \"t\", \"d\", \"v\")"},
      {"set_force_routing", map({{"state", "off"}}), "setForce",
       "setForce(" + core + ", \"off\")"},
      {"set_rule", map({{"rules", "^a.*"}}), "setRule", "setRule(" + core + ", \"^a.*\")"},
  };
}

// Looks for an exact match anywhere in the helper log, so other entries before or after do not
// matter.
bool logHas(PluginFixture& f, const std::string& line) {
  for (const auto& entry : f.helperLog()) {
    if (entry == line) return true;
  }
  return false;
}

// A fresh fixture per command; no answer exists until the dispatch runs, and each command uses
// exactly one connection.
TEST(VPNPluginHelperMode, EachCommandReachesTheHelperAndIsAnsweredByItsReply) {
  for (const auto& c : helperCommands()) {
    SCOPED_TRACE(c.expected);
    PluginFixture f(Mode::helper);
    f.call(c.method, c.arguments);
    EXPECT_FALSE(f.replies.answered());
    f.dispatch.runUntilIdle();
    EXPECT_TRUE(isNullSuccess(f.replies.reply()));
    EXPECT_TRUE(logHas(f, c.expected));
    EXPECT_EQ(f.xpc.connectionCount(), 1u);
  }
}

// The timer answers null at exactly five seconds: nothing at 4.999, an answer at 5.000.
TEST(VPNPluginHelperMode, ASilentHelperIsAnsweredNullByTheFiveSecondTimer) {
  for (const auto& c : helperCommands()) {
    SCOPED_TRACE(c.expected);
    PluginFixture f(Mode::helper);
    f.helper()->setReplyMode(c.helperMethod, FakeHelper::ReplyMode::never);
    f.call(c.method, c.arguments);
    f.dispatch.advanceSeconds(4.999);
    EXPECT_FALSE(f.replies.answered());
    f.dispatch.advanceSeconds(0.001);
    EXPECT_TRUE(isNullSuccess(f.replies.reply()));
  }
}

// Late mode holds the helper's reply; releasing it after the timer has answered must hand back
// exactly one held reply and change nothing.
TEST(VPNPluginHelperMode, AReplyAfterTheTimerIsDropped) {
  for (const auto& c : helperCommands()) {
    SCOPED_TRACE(c.expected);
    PluginFixture f(Mode::helper);
    f.helper()->setReplyMode(c.helperMethod, FakeHelper::ReplyMode::late);
    f.call(c.method, c.arguments);
    f.dispatch.advanceSeconds(5);
    EXPECT_TRUE(isNullSuccess(f.replies.reply()));
    EXPECT_EQ(f.helper()->releaseHeld(c.helperMethod), 1u);
    f.dispatch.advanceSeconds(1);  // the recorder fails the test on a second answer
    // Even for "on" the flag stays off, because the reply that would set it arrived after the
    // timer.
    EXPECT_FALSE(f.plugin->isVPNOn());
  }
}

// When the proxy is refused with an error, the answer is immediate, uses the lower-case code and
// the error's description, arms no timer and sends nothing to the helper.
TEST(VPNPluginHelperMode, AnUnreachableHelperIsAnsweredWithTheConnectionErrorAndNoTimer) {
  for (const auto& c : helperCommands()) {
    SCOPED_TRACE(c.expected);
    PluginFixture f(Mode::helper);
    f.xpc.refuseProxies(PlatformError{"NSCocoaErrorDomain", 4097, "connection to service lost"});
    f.call(c.method, c.arguments);
    auto error = errorOf(f.replies.reply());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "xpc_connection_error");
    EXPECT_EQ(error->message, "Helper connection error. connection to service lost");
    EXPECT_TRUE(error->details.isNull());
    EXPECT_EQ(f.dispatch.pendingTimers(), 0u);
    EXPECT_TRUE(f.helperLog().empty());
  }
}

// The helper is absent and installing it fails; each command tries the installation again, so
// there are two blessing attempts and never a connection.
TEST(VPNPluginHelperMode, EachCommandConnectsAgainWhileTheHelperCannotBeReached) {
  PluginFixture f(Mode::helper, /*helperInstalled=*/false);
  f.blessing.fail(PlatformError{"CFErrorDomainLaunchd", 2, "The helper is not signed"});
  f.call("off");
  f.call("off");
  for (size_t i = 0; i < 2; ++i) {
    auto error = errorOf(f.replies.reply(i));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message,
              "Helper installation error. Error while installing the Helper: The helper is not "
              "signed");
  }
  EXPECT_EQ(f.blessing.calls().size(), 2u);
  EXPECT_EQ(f.xpc.connectionCount(), 0u);
}

TEST(VPNPluginHelperMode, AnEstablishedProxyIsReusedWithoutReconnecting) {
  PluginFixture f(Mode::helper);
  f.call("off");
  // Invalidating the first connection does not make the next command open a second one.
  f.xpc.lastConnection()->triggerInvalidation();
  f.dispatch.runUntilIdle();
  f.call("set_rule", map({{"rules", "r"}}));
  EXPECT_EQ(f.xpc.connectionCount(), 1u);
  EXPECT_EQ(f.helper()->count("setRule"), 1u);
}

TEST(VPNPluginHelperMode, OnSetsVPNOnOnlyWhenTheHelperRepliesFirstAndOffClearsItAtOnce) {
  PluginFixture f(Mode::helper);
  f.call("on");
  f.dispatch.runUntilIdle();
  EXPECT_TRUE(f.plugin->isVPNOn());

  // With the helper never answering "off", the flag is cleared as soon as the call is made, not on
  // reply.
  f.helper()->setReplyMode("iosOff", FakeHelper::ReplyMode::never);
  f.call("off");
  EXPECT_FALSE(f.plugin->isVPNOn());

  // A silent helper leaves "on" to the five-second timer, whose null answer does not set the flag.
  f.helper()->setReplyMode("iosOn", FakeHelper::ReplyMode::never);
  f.call("on");
  f.dispatch.advanceSeconds(5);
  EXPECT_FALSE(f.plugin->isVPNOn());

  // "off" clears the flag even when the helper cannot be reached afterwards.
  PluginFixture g(Mode::helper);
  g.call("on");
  g.dispatch.runUntilIdle();
  PluginFixture unreachable(Mode::helper);
  // A refusal with no error gives the "Unknown error" description.
  unreachable.xpc.refuseProxies(std::nullopt);
  unreachable.call("off");
  EXPECT_FALSE(unreachable.plugin->isVPNOn());
  EXPECT_EQ(errorOf(unreachable.replies.reply())->message, "Helper connection error. Unknown error");
}

// Helper mode has no get_stat and does not connect to find that out.
TEST(VPNPluginHelperMode, GetStatIsNotImplemented) {
  PluginFixture f(Mode::helper);
  f.call("get_stat");
  EXPECT_TRUE(isNotImplemented(f.replies.reply()));
  EXPECT_EQ(f.xpc.connectionCount(), 0u);
}

// Besides reaching the helper, init hands the device values to the manager, which passes them to
// the core library in the order app, name, brand, model, OS version, with absent ones empty.
TEST(VPNPluginHelperMode, InitStoresTheDeviceValuesInTheManagerToo) {
  PluginFixture f(Mode::helper);
  f.call("init", map({{"app", "A"}, {"device_name", "N"}}));
  ASSERT_EQ(f.core.initCalls.size(), 1u);
  EXPECT_EQ(f.core.initCalls[0], (std::array<std::string, 5>{"A", "N", "", "", ""}));
  EXPECT_EQ(f.plugin->manager()->deviceApp(), "A");
}

TEST(VPNPluginHelperMode, AFailedAccessIsAnsweredWithTheHelpersCodeAndALookupMessage) {
  PluginFixture f(Mode::helper);
  // A failed access reply is a false flag, an error code and a symbol name; the code becomes the
  // error code and the symbol goes into the lookup message.
  f.helper()->setReply("access", XPCValues{FlutterValue(false), FlutterValue("DL_SYMBOL"),
                                           FlutterValue("TunnelInit")});
  f.call("access");
  f.dispatch.runUntilIdle();
  auto error = errorOf(f.replies.reply());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "DL_SYMBOL");
  EXPECT_EQ(error->message, "Failed to lookup 'TunnelInit'");

  // A loader error pending in this process takes the lookup message's place.
  f.core.pendingLoaderError = "core.dylib: cannot open shared object file";
  f.call("access");
  f.dispatch.runUntilIdle();
  EXPECT_EQ(errorOf(f.replies.reply(1))->message, "core.dylib: cannot open shared object file");

  // Values the helper leaves out count as empty strings.
  f.helper()->setReply("access", XPCValues{FlutterValue(false)});
  f.call("access");
  f.dispatch.runUntilIdle();
  EXPECT_EQ(errorOf(f.replies.reply(2))->code, "");
  EXPECT_EQ(errorOf(f.replies.reply(2))->message, "Failed to lookup ''");
}

TEST(VPNPluginHelperMode, SetCommandsWithARequiredFieldAbsentAnswerAtOnceAndSendNothing) {
  // Each entry lacks one required field: hive, token, state, or the whole argument map for
  // set_rule.
  const std::vector<std::pair<const char*, FlutterValue>> incomplete = {
      {"set_hive", map({{"ip", "i"}, {"port", "p"}})},
      {"set_token", map({{"app", "a"}, {"uid", "u"}, {"device", "d"}, {"version", "v"}})},
      {"set_force_routing", map({})},
      {"set_rule", FlutterValue()},
  };
  // In both modes the answer is an immediate null, with no connection, no preferences load and no
  // timer.
  for (Mode mode : {Mode::helper, Mode::packetTunnel}) {
    for (const auto& [method, arguments] : incomplete) {
      SCOPED_TRACE(std::string(modeName(mode)) + " " + method);
      PluginFixture f(mode);
      f.call(method, arguments);
      EXPECT_TRUE(isNullSuccess(f.replies.reply()));
      EXPECT_EQ(f.xpc.connectionCount(), 0u);
      EXPECT_EQ(f.prefs.loadCount(), 0u);
      EXPECT_EQ(f.dispatch.pendingTimers(), 0u);
    }
  }
}

// The core library answers; a call without a key asks for the empty key, and a key the core does
// not have is answered null.
TEST(VPNPluginBothModes, TunnelPropertyAsksTheCoreLibraryAndNeverTheHelper) {
  for (Mode mode : {Mode::packetTunnel, Mode::helper}) {
    SCOPED_TRACE(modeName(mode));
    PluginFixture f(mode);
    f.core.properties["status"] = "up";
    f.call("tunnel_property", map({{"key", "status"}}));
    f.call("tunnel_property");
    EXPECT_EQ(std::get<FlutterValue>(*f.replies.reply(0)), FlutterValue("up"));
    EXPECT_TRUE(isNullSuccess(f.replies.reply(1)));
    EXPECT_EQ(f.core.propertyKeys, (std::vector<std::string>{"status", ""}));
    EXPECT_EQ(f.xpc.connectionCount(), 0u);
    EXPECT_EQ(f.dispatch.pendingTimers(), 0u);
  }
}

// --- Packet-tunnel mode: the manager does the work.

void completeSettings(PluginFixture& f) {
  // Supplies token, hive, force routing and device values but no rules, which is enough for "on"
  // to start a tunnel.
  f.call("set_token",
         map({{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}, {"version", "v"}}));
  f.call("set_hive", map({{"ip", "1.1.1.1"}, {"port", "443"}, {"hive", "h"}}));
  f.call("set_force_routing", map({{"state", "on"}}));
  f.call("init", map({{"app", "A"}, {"device_name", "N"}, {"device_brand", "B"},
                      {"device_model", "M"}, {"device_os_version", "14"}}));
}

// Without a seeded profile, access ends with one profile stored; a failed load is still answered
// null and never falls back to the helper.
TEST(VPNPluginPacketTunnelMode, AccessAnswersNullWhenTheManagerCompletesEvenWithAnError) {
  PluginFixture f(Mode::packetTunnel);
  f.call("access");
  f.prefs.settle();
  EXPECT_TRUE(isNullSuccess(f.replies.reply()));
  EXPECT_EQ(f.prefs.profileCount(), 1u);

  PluginFixture failing(Mode::packetTunnel);
  failing.prefs.failNextLoad(PlatformError{"NEVPNErrorDomain", 1, "configuration invalid"});
  failing.call("access");
  failing.prefs.settle();
  EXPECT_TRUE(isNullSuccess(failing.replies.reply()));
  EXPECT_EQ(failing.xpc.connectionCount(), 0u);
}

TEST(VPNPluginPacketTunnelMode, WaitingCommandsAreAnsweredByTheirTimerAndDropLateCompletions) {
  struct Case {
    const char* method;
    FlutterValue arguments;
  };
  const std::vector<Case> cases = {
      {"access", {}},
      {"off", {}},
      {"set_rule", map({{"rules", "r"}})},
      {"set_force_routing", map({{"state", "off"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    PluginFixture f(Mode::packetTunnel);
    // The seeded profile is not auto-released, so each command's load stays pending until settle()
    // and the five-second timer answers first.
    f.prefs.addProfile();
    f.call(c.method, c.arguments);
    f.dispatch.advanceSeconds(4.9);
    EXPECT_FALSE(f.replies.answered());
    f.dispatch.advanceSeconds(0.1);
    EXPECT_TRUE(isNullSuccess(f.replies.reply()));
    f.prefs.settle();  // the load completes late; the recorder fails on a second answer
  }
}

// With no profile there is nothing to stop; the timer's null answer after five seconds is the only
// reply.
TEST(VPNPluginPacketTunnelMode, OffWithoutAProfileIsAnsweredAfterFiveSeconds) {
  PluginFixture f(Mode::packetTunnel);
  f.prefs.setAutoRelease(true);
  f.call("off");
  f.dispatch.advanceSeconds(4);
  EXPECT_FALSE(f.replies.answered());
  f.dispatch.advanceSeconds(1);
  EXPECT_TRUE(isNullSuccess(f.replies.reply()));
  EXPECT_FALSE(f.plugin->isVPNOn());
  EXPECT_TRUE(f.prefs.stops().empty());
}

// Init does not wait for the manager; it answers at once with no timer or connection.
TEST(VPNPluginPacketTunnelMode, InitAnswersAtOnceAfterHandingTheManagerTheDeviceValues) {
  PluginFixture f(Mode::packetTunnel);
  f.call("init", map({{"device_brand", "B"}}));
  EXPECT_TRUE(isNullSuccess(f.replies.reply()));
  EXPECT_EQ(f.core.initCalls.at(0), (std::array<std::string, 5>{"", "", "B", "", ""}));
  EXPECT_EQ(f.dispatch.pendingTimers(), 0u);
  EXPECT_EQ(f.xpc.connectionCount(), 0u);
}

TEST(VPNPluginPacketTunnelMode, OnStartsTheTunnelWithTheStoredSettings) {
  PluginFixture f(Mode::packetTunnel);
  f.prefs.addProfile();
  f.prefs.setAutoRelease(true);
  completeSettings(f);
  f.dispatch.runUntilIdle();
  // The option keys are lower-case "tlsmode" for the call's tlsMode, beside the stored token,
  // force state and device OS version.
  const size_t on = f.call("on", map({{"tlsMode", "1"}, {"useProxy", "x"}}));
  f.dispatch.runUntilIdle();
  EXPECT_TRUE(isNullSuccess(f.replies.reply(on)));
  ASSERT_EQ(f.prefs.starts().size(), 1u);
  const StartOptions& options = f.prefs.starts()[0].options;
  EXPECT_EQ(options.at("token"), "t");
  EXPECT_EQ(options.at("force"), "on");
  EXPECT_EQ(options.at("tlsmode"), "1");
  EXPECT_EQ(options.at("deviceOsVersion"), "14");
  EXPECT_FALSE(f.plugin->isVPNOn());  // only the helper path tracks it
}

// Without complete settings "on" answers null at once and never loads preferences, even after the
// timer's time has passed.
TEST(VPNPluginPacketTunnelMode, OnBeforeTheSettingsAreCompleteAnswersNullAndStartsNothing) {
  PluginFixture f(Mode::packetTunnel);
  f.prefs.addProfile();
  f.prefs.setAutoRelease(true);
  f.call("on");
  EXPECT_TRUE(isNullSuccess(f.replies.reply()));
  f.dispatch.advanceSeconds(6);
  EXPECT_TRUE(f.prefs.starts().empty());
  EXPECT_EQ(f.prefs.loadCount(), 0u);
}

// get_stat reads a flag held by the plugin; the access at reply 1 picks up the connected profile,
// so the get_stat at reply 2 sees true.
TEST(VPNPluginPacketTunnelMode, GetStatAnswersTheCachedFlagAtOnce) {
  PluginFixture f(Mode::packetTunnel);
  f.call("get_stat");
  EXPECT_EQ(std::get<FlutterValue>(*f.replies.reply(0)), FlutterValue(false));
  f.prefs.addProfile(FakeVPNPreferences::Seed{.status = VPNStatus::connected});
  f.prefs.setAutoRelease(true);
  f.call("access");
  f.dispatch.runUntilIdle();
  f.call("get_stat");
  EXPECT_EQ(std::get<FlutterValue>(*f.replies.reply(2)), FlutterValue(true));
  f.dispatch.advanceSeconds(2);  // the 1-second timers find their calls answered
}

TEST(VPNPluginPacketTunnelMode, SettingsReachAConnectedTunnelAsProviderMessages) {
  PluginFixture f(Mode::packetTunnel);
  f.prefs.addProfile(FakeVPNPreferences::Seed{.status = VPNStatus::connected});
  f.prefs.setAutoRelease(true);
  f.call("access");
  f.dispatch.runUntilIdle();
  // With the tunnel connected, set_rule goes to the provider as a JSON message, and the quote
  // inside the rule is escaped in it.
  const size_t n = f.call("set_rule", map({{"rules", "a\"b"}}));
  f.dispatch.runUntilIdle();
  EXPECT_TRUE(isNullSuccess(f.replies.reply(n)));
  ASSERT_EQ(f.prefs.messages().size(), 1u);
  EXPECT_EQ(f.prefs.messages()[0].text(), R"({"cmd": "setrule", "rules":"a\"b"})");
}

}  // namespace
}  // namespace lumaveil::test
