// Starting the tunnel: the required values, the defaults, the profile it starts and the options
// the extension receives.

#include <string>
#include <vector>

#include "tests/tunnel/completion_probe.h"
#include "tests/tunnel/vpn_manager_fixture.h"

namespace lumaveil::test {
namespace {

using Pending = std::vector<std::string>;

// The options of sampleSettings(), without "tlsmode".
StartOptions sampleOptions() {
  // Nineteen entries; with tlsmode added they make the twenty that a disconnected start sends.
  return {{"app", "app-1"},
          {"ip", "10.0.0.1"},
          {"port", "443"},
          {"hive", "hive-1"},
          {"dnsProtocol", "doh"},
          {"uploadSpeedLimit", "100"},
          {"downloadSpeedLimit", "200"},
          {"ipv6Enable", "on"},
          {"uid", "uid-1"},
          {"token", "tok-1"},
          {"device", "dev-1"},
          {"version", "1.2.3"},
          {"force", "on"},
          {"rules", ".*"},
          {"deviceApp", "Lumaveil"},
          {"deviceName", "Studio Mac"},
          {"deviceBrand", "Apple"},
          {"deviceModel", "Mac14,13"},
          {"deviceOsVersion", "14.2"}};
}

class StartTest : public VPNManagerTest {
 protected:
  // Starts with the given TLS mode and lets every callback run; the options of the one start.
  StartOptions startAndSettle(const VPNManager::OptString& tlsMode) {
    // Expects the start to succeed and returns the options of the latest start, or an empty map
    // with a failure when none happened.
    CompletionProbe started;
    manager->start(tlsMode, started.callback());
    prefs.settle();
    EXPECT_TRUE(started.succeeded());
    const auto starts = prefs.starts();
    if (starts.empty()) {
      ADD_FAILURE() << "nothing was started";
      return {};
    }
    return starts.back().options;
  }
};

// A disconnected profile gets the TLS mode in its options, and the manager stores it.
TEST_F(StartTest, OptionsWhileDisconnectedCarryTheTlsMode) {
  prefs.addProfile({.status = VPNStatus::disconnected});
  give(sampleSettings());
  auto expected = sampleOptions();
  // The mode passed to start reaches the options unchanged as text.
  expected["tlsmode"] = "2";
  EXPECT_EQ(startAndSettle("2"), expected);
  EXPECT_EQ(manager->tlsMode(), "2");
}

// While connected the options lack tlsmode and otherwise match the disconnected case.
TEST_F(StartTest, OptionsWhileConnectedLeaveTheTlsModeOut) {
  prefs.addProfile({.status = VPNStatus::connected});
  give(sampleSettings());
  EXPECT_EQ(startAndSettle("2"), sampleOptions());
  EXPECT_EQ(manager->tlsMode(), "2") << "stored all the same";
}

class StartInStatus : public StartTest, public ::testing::WithParamInterface<VPNStatus> {};

// Across all six statuses only disconnected adds tlsmode, giving twenty options instead of
// nineteen.
TEST_P(StartInStatus, CarriesTlsModeOnlyWhenExactlyDisconnected) {
  prefs.addProfile({.status = GetParam()});
  give(sampleSettings());
  const auto options = startAndSettle("1");
  EXPECT_EQ(options.count("tlsmode"), GetParam() == VPNStatus::disconnected ? 1u : 0u);
  EXPECT_EQ(options.size(), GetParam() == VPNStatus::disconnected ? 20u : 19u);
}

INSTANTIATE_TEST_SUITE_P(VPNManager, StartInStatus,
                         ::testing::Values(VPNStatus::invalid, VPNStatus::disconnected,
                                           VPNStatus::connecting, VPNStatus::connected,
                                           VPNStatus::reasserting, VPNStatus::disconnecting));

// Absent values get defaults in both the options and the stored settings: tlsmode 0, dnsProtocol
// tls, upload 6400, download 0, ipv6 off. The rules default reaches the options only.
TEST_F(StartTest, FillsAndStoresTheDefaults) {
  prefs.addProfile();
  auto settings = sampleSettings();
  settings.dnsProtocol.reset();
  settings.uploadSpeedLimit.reset();
  settings.downloadSpeedLimit.reset();
  settings.ipv6Enable.reset();
  give(settings);
  const auto options = startAndSettle(std::nullopt);
  EXPECT_EQ(options.at("tlsmode"), "0");
  EXPECT_EQ(options.at("dnsProtocol"), "tls");
  EXPECT_EQ(options.at("uploadSpeedLimit"), "6400");
  EXPECT_EQ(options.at("downloadSpeedLimit"), "0");
  EXPECT_EQ(options.at("ipv6Enable"), "off");
  EXPECT_EQ(manager->tlsMode(), "0");
  EXPECT_EQ(manager->dnsProtocol(), "tls");
  EXPECT_EQ(manager->uploadSpeedLimit(), "6400");
  EXPECT_EQ(manager->downloadSpeedLimit(), "0");
  EXPECT_EQ(manager->ipv6Enable(), "off");
  EXPECT_FALSE(manager->rules()) << "the rules fallback is not stored";

  // A stored TLS mode is kept when a later start brings none.
  startAndSettle("3");
  // The earlier start stored 3, so a start with no mode sends 3 rather than the default 0.
  EXPECT_EQ(startAndSettle(std::nullopt).at("tlsmode"), "3");
}

// A set rule is sent as given; clearing it makes starts send the match-everything pattern again.
TEST_F(StartTest, RulesAreSentAsSetOrElseEverything) {
  prefs.addProfile();
  give(sampleSettings());
  manager->setRule("^corp\\.example$", [](std::optional<PlatformError>) {});
  prefs.settle();
  EXPECT_EQ(startAndSettle("0").at("rules"), "^corp\\.example$");
  manager->setRule(std::nullopt, [](std::optional<PlatformError>) {});
  prefs.settle();
  EXPECT_EQ(startAndSettle("0").at("rules"), ".*");
}

// Empty strings count as present: the start proceeds, and an empty TLS mode is sent as is rather
// than replaced by 0.
TEST_F(StartTest, EmptyValuesArePresent) {
  prefs.addProfile();
  TunnelSettings empty;
  for (auto field :
       {&TunnelSettings::ip, &TunnelSettings::port, &TunnelSettings::hive, &TunnelSettings::app,
        &TunnelSettings::uid, &TunnelSettings::token, &TunnelSettings::device,
        &TunnelSettings::version, &TunnelSettings::state, &TunnelSettings::deviceApp,
        &TunnelSettings::deviceName, &TunnelSettings::deviceBrand, &TunnelSettings::deviceModel,
        &TunnelSettings::deviceOsVersion}) {
    // The fields left absent are those with a default, plus rules.
    empty.*field = "";
  }
  give(empty);
  const auto options = startAndSettle("");
  EXPECT_EQ(options.at("force"), "");
  EXPECT_EQ(options.at("tlsmode"), "");
}

// With no profile, start loads, saves a new one, loads again and starts index 0, each step waiting
// for the previous callback; the observer is registered once along the way.
TEST_F(StartTest, FirstStartEverLoadsTwiceAndStartsWhatTheSecondLoadReturns) {
  give(sampleSettings());
  const auto loadsBefore = prefs.loadCount();
  CompletionProbe started;
  manager->start("1", started.callback());
  for (const char* kind : {"load", "save", "load"}) {
    EXPECT_TRUE(prefs.starts().empty()) << "started before the " << kind;
    ASSERT_EQ(prefs.pendingCallbacks(), Pending{kind});
    prefs.releaseNext();
    dispatch.runUntilIdle();
  }
  ASSERT_EQ(prefs.starts().size(), 1u);
  EXPECT_EQ(prefs.starts()[0].profile, 0u);
  EXPECT_EQ(prefs.loadCount() - loadsBefore, 2u);
  EXPECT_EQ(prefs.saves().size(), 1u);
  EXPECT_EQ(prefs.observerRegistrations(), 1u);
  // The completion succeeds although the tunnel is not yet reported up.
  EXPECT_TRUE(started.succeeded());

  // The cached flag waits for the system to report the tunnel up.
  bool reported = true;
  // status answers from the cached flag, which stays false after the start until the profile
  // reports connected.
  manager->status([&](bool connected) { reported = connected; });
  EXPECT_FALSE(reported);
  prefs.setStatus(0, VPNStatus::connected);
  dispatch.runUntilIdle();
  manager->status([&](bool connected) { reported = connected; });
  EXPECT_TRUE(reported);
}

// With the observer registered beforehand, the creating start needs one load, not two, and starts
// the saved profile.
TEST_F(StartTest, CreatingStartWithAnObserverAlreadyRegisteredStartsTheSavedProfile) {
  manager->statusChangeObserverInit();
  give(sampleSettings());
  const auto loadsBefore = prefs.loadCount();
  CompletionProbe started;
  manager->start("1", started.callback());
  prefs.settle();
  EXPECT_TRUE(started.succeeded());
  EXPECT_EQ(prefs.loadCount() - loadsBefore, 1u);
  ASSERT_EQ(prefs.starts().size(), 1u);
  EXPECT_EQ(prefs.starts()[0].profile, 0u);
  EXPECT_EQ(prefs.observerRegistrations(), 1u);
}

// A disabled profile is saved enabled before the start is issued, with a single load.
TEST_F(StartTest, EnablesADisabledProfileAndStartsIt) {
  prefs.addProfile({.enabled = false});
  give(sampleSettings());
  const auto loadsBefore = prefs.loadCount();
  CompletionProbe started;
  manager->start("1", started.callback());
  ASSERT_EQ(prefs.pendingCallbacks(), Pending{"load"});
  prefs.releaseNext();
  dispatch.runUntilIdle();
  ASSERT_EQ(prefs.pendingCallbacks(), Pending{"save"});
  EXPECT_TRUE(prefs.starts().empty()) << "started before the profile was saved enabled";
  prefs.settle();
  EXPECT_TRUE(started.succeeded());
  EXPECT_TRUE(prefs.profile(0).enabled);
  EXPECT_EQ(prefs.loadCount() - loadsBefore, 1u);
  ASSERT_EQ(prefs.starts().size(), 1u);
  EXPECT_EQ(prefs.starts()[0].profile, 0u);
}

// Both a load error and a start error reach the completion unchanged.
TEST_F(StartTest, PassesLoadAndStartFailuresOn) {
  prefs.addProfile();
  give(sampleSettings());
  const PlatformError loadError{"NEVPNErrorDomain", 1, "no access"};
  prefs.failNextLoad(loadError);
  CompletionProbe failedLoad;
  manager->start("1", failedLoad.callback());
  prefs.settle();
  EXPECT_EQ(failedLoad.error(), loadError);
  EXPECT_TRUE(prefs.starts().empty());

  const PlatformError refused{"NEVPNErrorDomain", 2, "configuration disabled"};
  prefs.failNextStart(refused);
  CompletionProbe failedStart;
  manager->start("1", failedStart.callback());
  prefs.settle();
  EXPECT_EQ(failedStart.error(), refused);
}

// If saving the new profile fails, the error is reported and neither a start nor an observer
// registration follows.
TEST_F(StartTest, AFailedSaveOfTheNewProfileStartsNothing) {
  give(sampleSettings());
  const PlatformError saveError{"NEConfigurationErrorDomain", 10, std::nullopt};
  prefs.failNextSave(saveError);
  CompletionProbe started;
  manager->start("1", started.callback());
  prefs.settle();
  EXPECT_EQ(started.error(), saveError);
  EXPECT_TRUE(prefs.starts().empty());
  EXPECT_EQ(prefs.observerRegistrations(), 0u);
}

// A missing device value is refused with an error naming the field, in the manager's domain and
// with its code.
TEST_F(StartTest, RefusesWithAReasonWhenADeviceValueIsMissing) {
  prefs.addProfile();
  auto settings = sampleSettings();
  settings.deviceModel.reset();
  give(settings);
  CompletionProbe started;
  manager->start("1", started.callback());
  prefs.settle();
  const auto error = started.error();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "com.lumaveil.mac");
  EXPECT_EQ(error->code, VPNManager::kMissingStartValueCode);
  EXPECT_NE(error->localizedDescription().find("deviceModel"), std::string::npos);
  EXPECT_TRUE(prefs.starts().empty());
}

// Required values are checked again once the load returns: clearing ip between the call and the
// load makes the start fail, naming "ip".
TEST_F(StartTest, RefusesWhenAValueIsClearedWhileTheProfileIsSought) {
  prefs.addProfile();
  give(sampleSettings());
  CompletionProbe started;
  manager->start("1", started.callback());
  manager->setHive(std::nullopt, "443", "hive-1", "doh", "100", "200", "on",
                   [](std::optional<PlatformError>) {});
  prefs.settle();
  ASSERT_TRUE(started.error());
  EXPECT_NE(started.error()->localizedDescription().find("\"ip\""), std::string::npos);
  EXPECT_TRUE(prefs.starts().empty());
}

// Each of the values a start cannot do without.
struct Required {
  // The name goes into the test name; field points at the setting to clear.
  const char* name;
  TunnelSettings::Value TunnelSettings::*field;
};

class StartWithout : public StartTest, public ::testing::WithParamInterface<Required> {};

// Without a required value the start completes at once with success yet does nothing: no load, no
// start, no stored TLS mode.
TEST_P(StartWithout, AnswersAtOnceAndTouchesNothing) {
  prefs.addProfile();
  auto settings = sampleSettings();
  // Clears the parameter's field through its member pointer.
  settings.*GetParam().field = std::nullopt;
  // ipv6Enable is cleared too, so a filled default would show in the stored value.
  settings.ipv6Enable.reset();
  give(settings);
  const auto loadsBefore = prefs.loadCount();
  CompletionProbe started;
  manager->start("2", started.callback());
  EXPECT_TRUE(started.succeeded()) << "answered on the caller's thread, before any callback";
  prefs.settle();
  EXPECT_EQ(prefs.loadCount(), loadsBefore);
  EXPECT_TRUE(prefs.starts().empty());
  EXPECT_FALSE(manager->tlsMode());
  EXPECT_FALSE(manager->ipv6Enable()) << "no default filled";
}

INSTANTIATE_TEST_SUITE_P(VPNManager, StartWithout,
                         ::testing::Values(Required{"app", &TunnelSettings::app},
                                           Required{"token", &TunnelSettings::token},
                                           Required{"uid", &TunnelSettings::uid},
                                           Required{"device", &TunnelSettings::device},
                                           Required{"version", &TunnelSettings::version},
                                           Required{"ip", &TunnelSettings::ip},
                                           Required{"hive", &TunnelSettings::hive},
                                           Required{"port", &TunnelSettings::port},
                                           Required{"state", &TunnelSettings::state}),
                         [](const ::testing::TestParamInfo<Required>& info) {
                           // Test names take the field names, such as
                           // StartWithout.AnswersAtOnceAndTouchesNothing/app.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumaveil::test
