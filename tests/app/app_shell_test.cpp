// The application shell: the main window's start-up sequence and the application delegate.

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/generated_plugin_registrant.h"
#include "app/main_flutter_window.h"
#include "tests/support/fake_flutter.h"
#include "tests/vpn_channel/plugin_fixture.h"
#include "update/in_app_update.h"

namespace lumaveil::test {
namespace {

// Fixture that adds a fake application framework and process info to PluginFixture, plus counters
// that let tests see how often the window builds an update channel and how often the delegate
// fetches the plugin.
class ShellFixture : public PluginFixture {
 public:
  // The mode chooses how the shared plugin reaches the VPN; these tests use helper or
  // packetTunnel.
  explicit ShellFixture(Mode mode) : PluginFixture(mode) {}

  // Builds the main window over the fake framework. The plugin factory hands back the fixture's
  // one shared plugin, so the window registers the same object the fixture's fakes observe.
  std::shared_ptr<MainFlutterWindow> makeWindow(NSRect frame) {
    return std::make_shared<MainFlutterWindow>(
        frame, 15, 2, false,
        MainFlutterWindowPlatform{
            framework, [this] { return plugin; },
            [this] {
              // Counted on each call, so StartsThePlugIns can assert that one start-up builds
              // exactly one update channel.
              ++updatesMade;
              // The update's helper client is built over the fixture's own dispatch, bundle,
              // files, authorization, blessing, XPC and output fakes, so its traffic lands where
              // the VPN plugin's does.
              return std::make_shared<InAppUpdate>(InAppUpdatePlatform{
                  dispatch, processInfo,
                  HelperClientPlatform{dispatch, bundle, files, authorization, blessing, xpc,
                                       output}});
            }});
  }
  // The delegate gets the fake framework's deep-link plugin and a plugin getter that counts each
  // use, which QuitInPacketTunnelMode checks.
  AppDelegate makeDelegate() {
    return AppDelegate(AppDelegatePlatform{dispatch, framework.plugins.deepLinks, [this] {
                                             ++pluginUses;
                                             return plugin;
                                           }});
  }

  FakeApplicationFramework framework;
  FakeProcessInfo processInfo;
  int updatesMade = 0;
  int pluginUses = 0;
};

// Start-up order is every platform plugin, then the VPN channel's registrar and delegate, then the
// update channel's; the window must not report itself awake until all of it is done.
TEST(MainFlutterWindow, StartsThePlugInsThenTheVPNChannelThenTheUpdateChannelThenTheBase) {
  ShellFixture f(Mode::helper);
  const NSRect frame{10, 20, 1280, 720};
  auto window = f.makeWindow(frame);
  std::vector<bool> awakeDuringStartUp;
  // Records awokeFromNib() at every engine event, so a window that marked itself awake too early
  // shows up as a true entry.
  f.framework.engine->onEvent = [&](const EngineEvent&) {
    awakeDuringStartUp.push_back(window->awokeFromNib());
  };
  window->awakeFromNib();

  std::vector<std::string> expected;
  // The expected sequence comes from kPlatformPluginKeys, so adding a plugin key needs no change
  // here.
  for (auto key : kPlatformPluginKeys) expected.emplace_back("registrar " + std::string(key));
  expected.insert(expected.end(),
                  {"registrar com.lumaveil.app/vpn", "delegate com.lumaveil.app/vpn",
                   "registrar com.lumaveil.app/inAppUpdate",
                   "delegate com.lumaveil.app/inAppUpdate"});
  std::vector<std::string> actual;
  for (const auto& e : f.framework.engine->events) actual.push_back(e.what + " " + e.name);
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(f.framework.plugins.registered,
            std::vector<std::string>(kPlatformPluginKeys.begin(), kPlatformPluginKeys.end()));
  // One false per expected event: the awake flag was still down at every registration.
  EXPECT_EQ(awakeDuringStartUp, std::vector<bool>(expected.size(), false));
  EXPECT_TRUE(window->awokeFromNib());

  EXPECT_EQ(window->frame(), frame);  // kept although installing the view resized the window
  EXPECT_EQ(window->contentViewController(), f.framework.engine);
  EXPECT_EQ(f.framework.controllersMade, 1);
  // A second update channel would mean the factory ran twice during one awakeFromNib.
  EXPECT_EQ(f.updatesMade, 1);
  EXPECT_EQ(f.framework.engine->delegates.at("com.lumaveil.app/vpn"), f.plugin);
}

// Both channels must answer as soon as awakeFromNib returns, with no further set-up.
TEST(MainFlutterWindow, BothChannelsAnswerFromTheInterfacesFirstCall) {
  ShellFixture f(Mode::helper);
  f.makeWindow({0, 0, 800, 600})->awakeFromNib();
  ReplyRecorder replies;
  ASSERT_TRUE(f.framework.engine->call("com.lumaveil.app/vpn",
                                       FlutterMethodCall{"get_tunnel_version", {}}, replies.result()));
  ASSERT_TRUE(f.framework.engine->call("com.lumaveil.app/inAppUpdate",
                                       FlutterMethodCall{"inAppUpdate", {}}, replies.result()));
  // Reply 0 belongs to the first call and reply 1 to the second; an inAppUpdate call without
  // arguments is refused with INVALID_ARGUMENT.
  EXPECT_EQ(std::get<FlutterValue>(*replies.reply(0)), FlutterValue("core 1.0.0"));
  EXPECT_EQ(std::get<FlutterError>(*replies.reply(1)).code, "INVALID_ARGUMENT");
}

TEST(AppDelegate, ClosingTheLastWindowNeverQuits) {
  ShellFixture f(Mode::helper);
  EXPECT_FALSE(f.makeDelegate().applicationShouldTerminateAfterLastWindowClosed(
      f.framework.application));
}

// In packet-tunnel mode quitting fetches the plugin once but opens no XPC connection, waits on
// nothing and stops nothing.
TEST(AppDelegate, QuitInPacketTunnelModeSendsNothingAndDoesNotWait) {
  ShellFixture f(Mode::packetTunnel);
  f.makeDelegate().applicationWillTerminate();
  EXPECT_EQ(f.pluginUses, 1);
  EXPECT_TRUE(f.dispatch.waits().empty());
  EXPECT_EQ(f.xpc.connectionCount(), 0u);
  EXPECT_TRUE(f.prefs.stops().empty());
}

// The fake helper acknowledges at once, so the single wait is already signalled and the fake clock
// never moves from 0.
TEST(AppDelegate, QuitInHelperModeEndsAtOnceWhenTheHelperAcknowledges) {
  ShellFixture f(Mode::helper);
  f.makeDelegate().applicationWillTerminate();
  ASSERT_EQ(f.dispatch.waits().size(), 1u);
  EXPECT_TRUE(f.dispatch.waits()[0].signalled);
  EXPECT_EQ(f.dispatch.nowSeconds(), 0.0);
  // The VPN was never turned on, and still the helper is told to turn it off.
  EXPECT_EQ(f.helperLog(), (std::vector<std::string>{std::string("iosOff(\"") + kCore + "\")"}));
}

// With iosOff never answered, the one wait ends unsignalled after blocking exactly five seconds.
TEST(AppDelegate, QuitInHelperModeWaitsFiveSecondsForASilentHelper) {
  ShellFixture f(Mode::helper);
  f.helper()->setReplyMode("iosOff", FakeHelper::ReplyMode::never);
  f.makeDelegate().applicationWillTerminate();
  ASSERT_EQ(f.dispatch.waits().size(), 1u);
  EXPECT_FALSE(f.dispatch.waits()[0].signalled);
  EXPECT_EQ(f.dispatch.waits()[0].blocked, std::chrono::seconds(5));
}

// With visible windows reported, reopen does nothing; with none, every window is shown, the last
// one becomes key and one activation with true is recorded per window; an empty window list gives
// no activation but still answers true.
TEST(AppDelegate, ReopenShowsAndFrontsEveryWindowOnlyWhenNoneIsVisible) {
  ShellFixture f(Mode::helper);
  auto delegate = f.makeDelegate();
  auto main = std::make_shared<NSWindow>(NSRect{0, 0, 10, 10}, 0, 2, false);
  auto other = std::make_shared<NSWindow>(NSRect{0, 0, 10, 10}, 0, 2, false);
  main->close();
  other->close();
  f.framework.application.windowList = {main, other};

  EXPECT_TRUE(delegate.applicationShouldHandleReopen(f.framework.application, true));
  EXPECT_FALSE(main->isVisible());
  EXPECT_TRUE(f.framework.application.activations.empty());

  EXPECT_TRUE(delegate.applicationShouldHandleReopen(f.framework.application, false));
  EXPECT_TRUE(main->isVisible());
  EXPECT_TRUE(other->isVisible());
  EXPECT_TRUE(other->isKeyWindow());
  EXPECT_EQ(f.framework.application.activations, (std::vector<bool>{true, true}));

  f.framework.application.windowList.clear();
  f.framework.application.activations.clear();
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(f.framework.application, false));
  EXPECT_TRUE(f.framework.application.activations.empty());
}

// An activity with a URL is delivered once; one without a URL is still looked up but delivers
// nothing; both answer false and never call the restoration handler.
TEST(AppDelegate, UniversalLinksAreDeliveredOnceAndAnsweredFalse) {
  ShellFixture f(Mode::helper);
  auto delegate = f.makeDelegate();
  bool restored = false;
  auto restore = [&](std::vector<std::shared_ptr<void>>) { restored = true; };
  NSUserActivity link{"NSUserActivityTypeBrowsingWeb", "https://go.lumaveil.com/open?x=1"};
  NSUserActivity bare{"NSUserActivityTypeBrowsingWeb", std::nullopt};
  EXPECT_FALSE(delegate.continueUserActivity(f.framework.application, link, restore));
  EXPECT_FALSE(delegate.continueUserActivity(f.framework.application, bare, restore));
  EXPECT_EQ(f.framework.plugins.deepLinks.delivered,
            (std::vector<std::string>{"https://go.lumaveil.com/open?x=1"}));
  EXPECT_EQ(f.framework.plugins.deepLinks.lookups, 2);
  EXPECT_FALSE(restored);
}

}  // namespace
}  // namespace lumaveil::test
