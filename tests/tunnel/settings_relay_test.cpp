// The four settings operations: they store their values and, while the tunnel is connected,
// forward them to the extension as provider messages.

#include <functional>
#include <string>
#include <vector>

#include "tests/tunnel/completion_probe.h"
#include "tests/tunnel/vpn_manager_fixture.h"

namespace lumaveil::test {
namespace {

// One settings call and the exact message it should send while connected.
struct Relay {
  std::string name;
  std::function<void(VPNManager&, ErrorCompletion)> run;
  std::string expected;  // the message, byte for byte
};

class RelayWhileConnected : public VPNManagerFixture, public ::testing::TestWithParam<Relay> {};

// With replies withheld, the call sends one message to profile 0 and stays unanswered until the
// reply callback is released and the main queue drained.
TEST_P(RelayWhileConnected, SendsTheExactMessageAndAnswersOnTheReply) {
  connect();
  prefs.withholdReplies(true);
  CompletionProbe relayed;
  GetParam().run(*manager, relayed.callback());
  prefs.settle();
  const auto messages = prefs.messages();
  ASSERT_EQ(messages.size(), 1u);
  // Compared byte for byte, so key order and spacing matter.
  EXPECT_EQ(messages[0].text(), GetParam().expected);
  EXPECT_EQ(messages[0].profile, 0u);
  EXPECT_FALSE(relayed.called()) << "answered before the extension replied";

  // The only pending callback is the extension's reply; releasing it runs the completion on the
  // next drain.
  ASSERT_EQ(prefs.pendingCallbacks(), std::vector<std::string>{"reply"});
  prefs.releaseNext();
  dispatch.runUntilIdle();
  EXPECT_TRUE(relayed.succeeded());
}

INSTANTIATE_TEST_SUITE_P(
    VPNManager, RelayWhileConnected,
    ::testing::Values(
        Relay{"sethive",
              [](VPNManager& m, ErrorCompletion k) {
                // Members follow the argument order of setHive, each under its own key.
                m.setHive("10.0.0.1", "443", "hive-1", "doh", "100", "200", "on", std::move(k));
              },
              R"({"cmd": "sethive", "ip":"10.0.0.1", "port":"443", "hive":"hive-1", )"
              R"("dnsProtocol":"doh", "uploadSpeedLimit":"100", "downloadSpeedLimit":"200", )"
              R"("ipv6Enable":"on"})"},
        Relay{"settoken",
              [](VPNManager& m, ErrorCompletion k) {
                m.setToken("app-1", "uid-1", "tok-1", "dev-1", "1.2.3", std::move(k));
              },
              R"({"cmd": "settoken", "app":"app-1", "uid":"uid-1", "token":"tok-1", )"
              R"("device":"dev-1", "version":"1.2.3"})"},
        Relay{"setforce", [](VPNManager& m, ErrorCompletion k) { m.setForce("off", std::move(k)); },
              R"({"cmd": "setforce", "state":"off"})"},
        Relay{"setrule",
              [](VPNManager& m, ErrorCompletion k) { m.setRule("^a\\.b$", std::move(k)); },
              R"({"cmd": "setrule", "rules":"^a\\.b$"})"}),
    [](const ::testing::TestParamInfo<Relay>& info) { return info.param.name; });

// With the profile disconnected, each call succeeds without a message, and the stored values
// appear in the next start's options.
TEST_F(VPNManagerTest, WhileDisconnectedSettingsAreStoredAndCarriedByTheNextStart) {
  prefs.addProfile();
  manager->tunnelInit("app", "name", "brand", "model", "os");
  // One probe per settings call, in call order.
  std::vector<CompletionProbe> probes(4);
  manager->setHive("10.9.9.9", "8443", "hive-9", "udp", "1", "2", "on", probes[0].callback());
  manager->setToken("app-9", "uid-9", "tok-9", "dev-9", "9.9", probes[1].callback());
  manager->setForce("global", probes[2].callback());
  manager->setRule("^x$", probes[3].callback());
  prefs.settle();
  for (const auto& probe : probes) EXPECT_TRUE(probe.succeeded());
  EXPECT_TRUE(prefs.messages().empty());
  EXPECT_EQ(manager->state(), "global");

  manager->start("0", [](std::optional<PlatformError>) {});
  prefs.settle();
  ASSERT_EQ(prefs.starts().size(), 1u);
  const auto options = prefs.starts()[0].options;
  EXPECT_EQ(options.at("ip"), "10.9.9.9");
  EXPECT_EQ(options.at("dnsProtocol"), "udp");
  EXPECT_EQ(options.at("token"), "tok-9");
  EXPECT_EQ(options.at("force"), "global");
  EXPECT_EQ(options.at("rules"), "^x$");
  // The value set by setForce is stored as state but carried under the force key, never as state.
  EXPECT_EQ(options.count("state"), 0u);

  // Right after a start the flag is still false until the system reports the tunnel up.
  CompletionProbe afterStart;
  manager->setForce("off", afterStart.callback());
  prefs.settle();
  EXPECT_TRUE(afterStart.succeeded());
  EXPECT_TRUE(prefs.messages().empty());
  EXPECT_EQ(manager->state(), "off");
}

// Each message is built from the values of its own call, even though the stored state already
// holds the second before any callback runs.
TEST_F(VPNManagerTest, EachMessageCarriesItsOwnCallsValues) {
  connect();
  manager->setForce("first", [](std::optional<PlatformError>) {});
  manager->setForce("second", [](std::optional<PlatformError>) {});
  // state() shows the last call's value before the callbacks have run.
  EXPECT_EQ(manager->state(), "second");
  prefs.settle();
  const auto messages = prefs.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text(), R"({"cmd": "setforce", "state":"first"})");
  EXPECT_EQ(messages[1].text(), R"({"cmd": "setforce", "state":"second"})");
}

// Sending absent clears the stored upload limit, so the next start falls back to its default of
// 6400.
TEST_F(VPNManagerTest, AnAbsentValueIsSentAsNullTextAndClearsTheStoredValue) {
  connect();
  give(sampleSettings());
  manager->setHive("10.0.0.1", "443", "hive-1", "doh", std::nullopt, "200", "on",
                   [](std::optional<PlatformError>) {});
  prefs.settle();
  EXPECT_EQ(prefs.messages().back().text(),
            R"({"cmd": "sethive", "ip":"10.0.0.1", "port":"443", "hive":"hive-1", )"
            R"j("dnsProtocol":"doh", "uploadSpeedLimit":"(null)", "downloadSpeedLimit":"200", )j"
            R"("ipv6Enable":"on"})");
  EXPECT_FALSE(manager->uploadSpeedLimit());

  manager->start("0", [](std::optional<PlatformError>) {});
  prefs.settle();
  ASSERT_EQ(prefs.starts().size(), 1u);
  EXPECT_EQ(prefs.starts()[0].options.at("uploadSpeedLimit"), "6400");
}

// A refused send still records the message, flagged refused, and the refusal goes to the
// completion as is.
TEST_F(VPNManagerTest, ARefusedSendAnswersWithTheRefusal) {
  connect();
  const PlatformError refused{"NEVPNErrorDomain", 3, "connection not up"};
  prefs.refuseNextSend(refused);
  CompletionProbe relayed;
  manager->setRule(".*", relayed.callback());
  prefs.settle();
  EXPECT_EQ(relayed.error(), refused);
  ASSERT_EQ(prefs.messages().size(), 1u);
  EXPECT_TRUE(prefs.messages()[0].refused);
}

// No timeout answers a withheld reply: after sixty virtual seconds the call is still open.
TEST_F(VPNManagerTest, AWithheldReplyLeavesTheCallUnanswered) {
  connect();
  prefs.withholdReplies(true);
  CompletionProbe relayed;
  manager->setForce("on", relayed.callback());
  prefs.settle();
  dispatch.advanceSeconds(60);
  EXPECT_EQ(prefs.messages().size(), 1u);
  EXPECT_FALSE(relayed.called());
}

}  // namespace
}  // namespace lumaveil::test
