// Finding, creating and enabling the application's VPN profile; access, stop and the status
// observer that keeps the cached connected flag.

#include <functional>
#include <string>
#include <vector>

#include "tests/tunnel/completion_probe.h"
#include "tests/tunnel/vpn_manager_fixture.h"

namespace lumaveil::test {
namespace {

using Pending = std::vector<std::string>;

// Log line expected when no profile carries the exact marker; its domain text follows the bundle
// identifier, which renders as empty when absent.
const char* const kMissingProfileLine =
    "[vpn] reload init Error Domain=com.lumaveil.mac Code=0 \"(null)\"";

// No profile exists, so access loads, saves a new enabled marker profile described by the bundle's
// string for the marker, and registers the status observer; a second access finds that profile and
// neither saves nor registers again.
TEST_F(VPNManagerTest, FirstAccessSavesTheMarkerProfileAndRegistersTheObserverOnce) {
  bundle.strings["Lumaveil"] = "Lumaveil VPN";
  CompletionProbe first;
  manager->access(first.callback());
  // Nothing completes synchronously: the only pending step is the preferences load.
  EXPECT_EQ(prefs.pendingCallbacks(), Pending{"load"});
  prefs.settle();

  ASSERT_EQ(prefs.saves().size(), 1u);
  const auto saved = prefs.saves()[0];
  // The save is of a profile not yet in the list, not of an existing one.
  EXPECT_EQ(saved.profile, FakeVPNPreferences::kUnsaved);
  ASSERT_TRUE(saved.settings.protocol);
  EXPECT_EQ(saved.settings.protocol->serverAddress, "Lumaveil");
  EXPECT_FALSE(saved.settings.protocol->disconnectOnSleep);
  EXPECT_TRUE(saved.settings.enabled);
  EXPECT_EQ(saved.settings.localizedDescription, "Lumaveil VPN");
  EXPECT_EQ(prefs.profileCount(), 1u);
  EXPECT_TRUE(first.succeeded());
  EXPECT_EQ(prefs.observerRegistrations(), 1u);
  EXPECT_FALSE(manager->connected());

  CompletionProbe second;
  manager->access(second.callback());
  prefs.settle();
  EXPECT_TRUE(second.succeeded());
  EXPECT_EQ(prefs.saves().size(), 1u);
  EXPECT_EQ(prefs.observerRegistrations(), 1u);
}

// With no bundle string for the marker, the description is the marker itself.
TEST_F(VPNManagerTest, NewProfileDescriptionFallsBackToTheMarker) {
  manager->access([](std::optional<PlatformError>) {});
  prefs.settle();
  ASSERT_EQ(prefs.profileCount(), 1u);
  EXPECT_EQ(prefs.profile(0).localizedDescription, "Lumaveil");
}

// access copies the connected flag from the found profile's status and saves nothing when that
// profile is already enabled.
TEST_F(VPNManagerTest, AccessTakesConnectedFromTheProfileStatus) {
  prefs.addProfile({.status = VPNStatus::connected});
  CompletionProbe connected;
  manager->access(connected.callback());
  prefs.settle();
  EXPECT_TRUE(connected.succeeded());
  EXPECT_TRUE(manager->connected());
  EXPECT_TRUE(prefs.saves().empty());

  // The flag follows the status again on the next access, with no notification in between.
  prefs.failNextLoad(PlatformError{"x", 1, std::nullopt});
  manager->access([](std::optional<PlatformError>) {});
  prefs.settle();
  EXPECT_TRUE(manager->connected()) << "a failed access leaves the flag alone";
}

// A disabled marker profile is saved back enabled in place, at index 0, instead of a second
// profile being created.
TEST_F(VPNManagerTest, AccessReEnablesADisabledProfile) {
  prefs.addProfile({.enabled = false});
  CompletionProbe done;
  manager->access(done.callback());
  prefs.settle();
  EXPECT_TRUE(done.succeeded());
  ASSERT_EQ(prefs.saves().size(), 1u);
  EXPECT_EQ(prefs.saves()[0].profile, 0u);
  EXPECT_TRUE(prefs.profile(0).enabled);
  EXPECT_EQ(prefs.profileCount(), 1u);
}

// A load error reaches the completion unchanged and stops before any save; a save error leaves no
// profile behind and no observer, since registration waits for a successful save.
TEST_F(VPNManagerTest, AccessReportsAFailedLoadOrSave) {
  const PlatformError loadError{"NEVPNErrorDomain", 5, "load failed"};
  prefs.failNextLoad(loadError);
  CompletionProbe failedLoad;
  manager->access(failedLoad.callback());
  prefs.settle();
  EXPECT_EQ(failedLoad.error(), loadError);
  EXPECT_TRUE(prefs.saves().empty());

  const PlatformError saveError{"NEConfigurationErrorDomain", 10, "save failed"};
  prefs.failNextSave(saveError);
  CompletionProbe failedSave;
  manager->access(failedSave.callback());
  prefs.settle();
  EXPECT_EQ(failedSave.error(), saveError);
  EXPECT_EQ(prefs.profileCount(), 0u);
  EXPECT_FALSE(manager->hasStatusChangeObserver());
  EXPECT_EQ(prefs.observerRegistrations(), 0u);
}

// A failed re-enabling save is reported, and the profile stays disabled with no observer
// registered.
TEST_F(VPNManagerTest, FailedReEnableReachesTheCompletionAndLeavesTheProfileDisabled) {
  prefs.addProfile({.enabled = false});
  const PlatformError saveError{"NEConfigurationErrorDomain", 10, std::nullopt};
  prefs.failNextSave(saveError);
  CompletionProbe done;
  manager->access(done.callback());
  prefs.settle();
  EXPECT_EQ(done.error(), saveError);
  EXPECT_FALSE(prefs.profile(0).enabled);
  EXPECT_EQ(prefs.observerRegistrations(), 0u);
}

// Indices 0 to 2 fail the marker test by case, by missing protocol and by missing address; 3 and 4
// are default marker profiles, and stop uses 3, the first of them.
TEST_F(VPNManagerTest, TheFirstMarkerProfileInTheListIsUsed) {
  prefs.addProfile({.serverAddress = "lumaveil"});
  prefs.addProfile({.hasProtocol = false});
  prefs.addProfile({.serverAddress = std::nullopt});
  prefs.addProfile();
  prefs.addProfile();
  CompletionProbe stopped;
  manager->stop(stopped.callback());
  prefs.settle();
  EXPECT_TRUE(stopped.succeeded());
  EXPECT_EQ(prefs.stops(), std::vector<size_t>{3});
}

// Case and a trailing space both matter: none of the four matches, so access adds a fifth.
TEST_F(VPNManagerTest, ProfilesWithoutTheExactMarkerAreNotOurs) {
  prefs.addProfile({.serverAddress = "lumaveil"});
  prefs.addProfile({.hasProtocol = false});
  prefs.addProfile({.serverAddress = std::nullopt});
  prefs.addProfile({.serverAddress = "Lumaveil "});
  manager->access([](std::optional<PlatformError>) {});
  prefs.settle();
  EXPECT_EQ(prefs.profileCount(), 5u) << "access creates a profile of its own";
  EXPECT_EQ(prefs.saves()[0].profile, FakeVPNPreferences::kUnsaved);
}

TEST_F(VPNManagerTest, MissingProfileLineRendersAnAbsentBundleIdentifierAsEmpty) {
  bundle.identifier = std::nullopt;
  manager->stop([](std::optional<PlatformError>) {});
  prefs.settle();
  EXPECT_EQ(output.logLines(),
            std::vector<std::string>{"[vpn] reload init Error Domain= Code=0 \"(null)\""});
  // The line goes to the log output only.
  EXPECT_TRUE(output.stdoutLines().empty());
}

// The commands that may neither create nor enable the profile.
struct Command {
  std::string name;
  std::function<void(VPNManager&, ErrorCompletion)> run;
};

class NonCreatingCommand : public VPNManagerFixture, public ::testing::TestWithParam<Command> {
 protected:
  // The returned probe is a copy that shares its recording vector with the callback it handed out,
  // so the settled calls show in it.
  CompletionProbe runCommand() {
    CompletionProbe probe;
    GetParam().run(*manager, probe.callback());
    prefs.settle();
    return probe;
  }
};

// With only a non-marker profile, these commands neither create one nor complete, and log the
// missing-profile line once.
TEST_P(NonCreatingCommand, NeverCompletesWithoutAProfileAndLogsOnce) {
  prefs.addProfile({.serverAddress = "lumaveil"});
  const auto probe = runCommand();
  EXPECT_FALSE(probe.called());
  EXPECT_EQ(output.logLines(), std::vector<std::string>{kMissingProfileLine});
  EXPECT_TRUE(prefs.saves().empty());
  EXPECT_EQ(prefs.observerRegistrations(), 0u);
}

// A disabled profile is not re-enabled by these commands, and even its connected status leads to
// no stop or message.
TEST_P(NonCreatingCommand, NeverCompletesWithADisabledProfileAndLeavesItDisabled) {
  prefs.addProfile({.enabled = false, .status = VPNStatus::connected});
  const auto probe = runCommand();
  EXPECT_FALSE(probe.called());
  EXPECT_TRUE(output.logLines().empty());
  EXPECT_TRUE(prefs.saves().empty());
  EXPECT_FALSE(prefs.profile(0).enabled);
  EXPECT_TRUE(prefs.stops().empty());
  EXPECT_TRUE(prefs.messages().empty());
}

// A load error is passed to the completion unchanged.
TEST_P(NonCreatingCommand, PassesAFailedLoadOn) {
  const PlatformError loadError{"NEVPNErrorDomain", 1, "no access"};
  prefs.failNextLoad(loadError);
  EXPECT_EQ(runCommand().error(), loadError);
}

// The name function turns each command's name into the test name suffix, so names must stay unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    VPNManager, NonCreatingCommand,
    ::testing::Values(
        Command{"stop", [](VPNManager& m, ErrorCompletion k) { m.stop(std::move(k)); }},
        Command{"sethive",
                [](VPNManager& m, ErrorCompletion k) {
                  m.setHive("10.0.0.1", "443", "h", "tls", "1", "2", "off", std::move(k));
                }},
        Command{"settoken",
                [](VPNManager& m, ErrorCompletion k) {
                  m.setToken("a", "u", "t", "d", "v", std::move(k));
                }},
        Command{"setforce",
                [](VPNManager& m, ErrorCompletion k) { m.setForce("on", std::move(k)); }},
        Command{"setrule",
                [](VPNManager& m, ErrorCompletion k) { m.setRule(".*", std::move(k)); }}),
    [](const ::testing::TestParamInfo<Command>& info) { return info.param.name; });

// stop acts only once the load callback runs, then stops the enabled profile at index 0.
TEST_F(VPNManagerTest, StopStopsTheEnabledProfile) {
  prefs.addProfile({.status = VPNStatus::connected});
  CompletionProbe stopped;
  manager->stop(stopped.callback());
  EXPECT_TRUE(prefs.stops().empty()) << "nothing happens before the profiles are loaded";
  prefs.settle();
  EXPECT_TRUE(stopped.succeeded());
  EXPECT_EQ(prefs.stops(), std::vector<size_t>{0});
}

// Two observer inits register once. Reaching connected sets the flag without any load; leaving
// connected clears it at once and issues exactly one load, and the further change to disconnected
// issues no second one.
TEST_F(VPNManagerTest, LeavingConnectedIssuesExactlyOneAccess) {
  prefs.addProfile();
  manager->statusChangeObserverInit();
  manager->statusChangeObserverInit();
  EXPECT_EQ(prefs.observerRegistrations(), 1u);

  prefs.setStatus(0, VPNStatus::connected);
  dispatch.runUntilIdle();
  EXPECT_TRUE(manager->connected());
  EXPECT_EQ(prefs.loadCount(), 0u);

  prefs.setStatus(0, VPNStatus::disconnecting);
  dispatch.runUntilIdle();
  EXPECT_FALSE(manager->connected()) << "the flag drops at once, not after the access";
  EXPECT_EQ(prefs.pendingCallbacks(), Pending{"load"});
  prefs.settle();

  prefs.setStatus(0, VPNStatus::disconnected);
  prefs.settle();
  EXPECT_EQ(prefs.loadCount(), 1u);
  EXPECT_FALSE(manager->connected());
  EXPECT_EQ(prefs.observerRegistrations(), 1u);
}

// Status changes of profiles that fail the marker test are ignored, both for setting and for
// clearing the flag; ours alone decides it, with no load since it never left connected.
TEST_F(VPNManagerTest, NotificationsOfOtherProfilesChangeNothing) {
  const auto ours = prefs.addProfile();
  const std::vector<size_t> others = {prefs.addProfile({.hasProtocol = false}),
                                      prefs.addProfile({.serverAddress = std::nullopt}),
                                      prefs.addProfile({.serverAddress = "lumaveil"})};
  manager->statusChangeObserverInit();
  for (auto other : others) prefs.setStatus(other, VPNStatus::connected);
  dispatch.runUntilIdle();
  EXPECT_FALSE(manager->connected());

  prefs.setStatus(ours, VPNStatus::connected);
  for (auto other : others) prefs.setStatus(other, VPNStatus::disconnected);
  prefs.settle();
  EXPECT_TRUE(manager->connected());
  EXPECT_EQ(prefs.loadCount(), 0u);
}

}  // namespace
}  // namespace lumaveil::test
