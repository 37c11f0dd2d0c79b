// The channel's method table and argument decoding: which fields each call overwrites, and with
// what, for arguments of every shape.

#include <gtest/gtest.h>

#include "tests/vpn_channel/plugin_fixture.h"

namespace lumaveil::test {
namespace {

using Settings = VPNPlugin::Settings;

// Arguments of shapes that must not decode as a string map.
std::vector<std::pair<const char*, FlutterValue>> spoiledShapes(const std::string& key) {
  // Each map shape keeps the method's first key with a valid string value. The test therefore
  // shows that one bad entry (a number, a boolean, a nested map or an integer key) spoils the
  // whole map, not only that entry. The non-map shapes cover absent arguments, a list and a bare
  // string.
  return {
      {"none", FlutterValue()},
      {"a list", FlutterValue(FlutterList{FlutterValue(key), FlutterValue("x")})},
      {"a string", FlutterValue("x")},
      {"a number value",
       FlutterValue(FlutterMap{{FlutterValue(key), FlutterValue("x")},
                               {FlutterValue("n"), FlutterValue(int32_t{7})}})},
      {"a boolean value",
       FlutterValue(FlutterMap{{FlutterValue(key), FlutterValue("x")},
                               {FlutterValue("b"), FlutterValue(true)}})},
      {"a nested map",
       FlutterValue(FlutterMap{{FlutterValue(key), FlutterValue("x")},
                               {FlutterValue("m"), FlutterValue(FlutterMap{})}})},
      {"a non-string key",
       FlutterValue(FlutterMap{{FlutterValue(key), FlutterValue("x")},
                               {FlutterValue(int32_t{1}), FlutterValue("y")}})},
  };
}

// One row of the method table: a channel method name paired with each argument key it reads and
// the Settings member, held as a pointer-to-member, that the key overwrites.
struct MethodKeys {
  const char* method;
  std::vector<std::pair<const char*, std::optional<std::string> Settings::*>> keys;
};

// Built once on first use and kept in declaration order, so the test walks the methods as listed.
// The key "app" appears under both init and set_token but maps to different members, deviceApp and
// app.
const std::vector<MethodKeys>& methodKeys() {
  static const std::vector<MethodKeys> table = {
      {"init",
       {{"app", &Settings::deviceApp},
        {"device_name", &Settings::deviceName},
        {"device_brand", &Settings::deviceBrand},
        {"device_model", &Settings::deviceModel},
        {"device_os_version", &Settings::deviceOsVersion}}},
      {"on", {{"tlsMode", &Settings::tlsMode}, {"dnsMode", &Settings::dnsMode}}},
      {"tunnel_property", {{"key", &Settings::property}}},
      {"set_hive",
       {{"ip", &Settings::ip},
        {"port", &Settings::port},
        {"hive", &Settings::hive},
        {"dnsProtocol", &Settings::dnsProtocol},
        {"uploadSpeedLimit", &Settings::uploadSpeedLimit},
        {"downloadSpeedLimit", &Settings::downloadSpeedLimit},
        {"ipv6Enable", &Settings::ipv6Enable}}},
      {"set_token",
       {{"app", &Settings::app},
        {"uid", &Settings::uid},
        {"token", &Settings::token},
        {"device", &Settings::device},
        {"version", &Settings::version}}},
      {"set_force_routing", {{"state", &Settings::state}}},
      {"set_rule", {{"rules", &Settings::rules}}},
  };
  return table;
}

// Every key of every method is stored unchanged from a well-formed map, and every shape that is
// not a string map clears every field the method owns; each call is answered exactly once.
TEST(VPNPluginDispatch, EveryMethodStoresItsKeysAndClearsThemForEveryOtherShape) {
  // A fresh fixture for each method keeps fields written by earlier methods from hiding a missing
  // clear, such as set_token's "app" being judged against init's value.
  for (const auto& entry : methodKeys()) {
    SCOPED_TRACE(entry.method);
    PluginFixture f(Mode::packetTunnel);
    FlutterMap full;
    // Each value is padded with spaces and tagged with its key, for example " v:port ". An exact
    // match then shows the value was stored without trimming and landed in its own field rather
    // than a neighbour's.
    for (const auto& [key, field] : entry.keys) {
      full.emplace_back(FlutterValue(key), FlutterValue(std::string(" v:") + key + " "));
    }
    f.call(entry.method, FlutterValue(full));
    Settings after = f.plugin->settings();
    for (const auto& [key, field] : entry.keys) {
      EXPECT_EQ(after.*field, std::string(" v:") + key + " ") << key;
    }
    // The full map is sent again before each spoiled shape, so every shape starts with all fields
    // set. Without this, a shape that left fields alone would pass once an earlier shape had
    // already cleared them.
    for (const auto& [shape, arguments] : spoiledShapes(entry.keys.front().first)) {
      SCOPED_TRACE(shape);
      f.call(entry.method, FlutterValue(full));
      f.call(entry.method, arguments);
      Settings cleared = f.plugin->settings();
      for (const auto& [key, field] : entry.keys) EXPECT_EQ(cleared.*field, std::nullopt) << key;
    }
    // Auto-release plus six virtual seconds lets held preference requests and timed waits finish.
    // Calls that answer late then count when each reply index is checked.
    f.prefs.setAutoRelease(true);
    f.dispatch.advanceSeconds(6);
    for (size_t i = 0; i < f.replies.calls(); ++i) EXPECT_TRUE(f.replies.answered(i)) << i;
  }
}

// A map with some keys missing or null replaces every field the method owns, not only the keys
// present. Token becomes "t2", uid is cleared by its null value, and app, device and version are
// cleared because they are absent.
TEST(VPNPluginDispatch, NullValuesAndMissingKeysClearOnlyTheirOwnFields) {
  PluginFixture f(Mode::packetTunnel);
  f.call("set_token", map({{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"},
                           {"version", "v"}}));
  f.call("set_token", FlutterValue(FlutterMap{{FlutterValue("token"), FlutterValue("t2")},
                                              {FlutterValue("uid"), FlutterValue()}}));
  Settings s = f.plugin->settings();
  EXPECT_EQ(s.token, "t2");
  EXPECT_EQ(s.app, std::nullopt);
  EXPECT_EQ(s.uid, std::nullopt);
  EXPECT_EQ(s.device, std::nullopt);
  EXPECT_EQ(s.version, std::nullopt);
}

// The table's two "app" rows are independent: an empty init map clears deviceApp only and leaves
// set_token's app as "account-app".
TEST(VPNPluginDispatch, TheKeyAppBelongsToInitAndToSetTokenSeparately) {
  PluginFixture f(Mode::packetTunnel);
  f.call("init", map({{"app", "device-app"}}));
  f.call("set_token", map({{"app", "account-app"}}));
  EXPECT_EQ(f.plugin->settings().deviceApp, "device-app");
  EXPECT_EQ(f.plugin->settings().app, "account-app");
  f.call("init", map({}));
  EXPECT_EQ(f.plugin->settings().deviceApp, std::nullopt);
  EXPECT_EQ(f.plugin->settings().app, "account-app");
}

// useProxy is a boolean derived from text, and only emptiness counts, so "false" and "0" both give
// true. A null value, a missing key, absent arguments or a spoiled map all give false.
TEST(VPNPluginDispatch, UseProxyIsTrueForAnyNonEmptyText) {
  struct Case {
    const char* name;
    FlutterValue arguments;
    bool useProxy;
    std::optional<std::string> tlsMode;
  };
  const std::vector<Case> cases = {
      {"text true", map({{"useProxy", "true"}, {"tlsMode", "1"}}), true, "1"},
      {"text false", map({{"useProxy", "false"}}), true, std::nullopt},
      {"text 0", map({{"useProxy", "0"}}), true, std::nullopt},
      {"empty text", map({{"useProxy", ""}}), false, std::nullopt},
      {"null value", FlutterValue(FlutterMap{{FlutterValue("useProxy"), FlutterValue()}}), false,
       std::nullopt},
      {"no key", map({{"tlsMode", "1"}}), false, "1"},
      {"no arguments", FlutterValue(), false, std::nullopt},
      // A boolean spoils the whole map, valid strings included.
      {"boolean value",
       FlutterValue(FlutterMap{{FlutterValue("tlsMode"), FlutterValue("1")},
                               {FlutterValue("dnsMode"), FlutterValue("d")},
                               {FlutterValue("useProxy"), FlutterValue(true)}}),
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PluginFixture f(Mode::packetTunnel);
    // Each case starts from useProxy true and both modes set to "old", so a case expecting false
    // or nullopt proves the call overwrote them.
    f.call("on", map({{"useProxy", "yes"}, {"tlsMode", "old"}, {"dnsMode", "old"}}));
    f.call("on", c.arguments);
    EXPECT_EQ(f.plugin->settings().useProxy, c.useProxy);
    EXPECT_EQ(f.plugin->settings().tlsMode, c.tlsMode);
    // dnsMode is checked only in cases that also expect tlsMode to be cleared; the other cases
    // state no expectation for it.
    if (c.tlsMode == std::nullopt) {
      EXPECT_EQ(f.plugin->settings().dnsMode, std::nullopt);
    }
  }
}

// Runs in helper mode. Names are compared exactly, so case variants of real methods such as "ON"
// or "Set_rule", and the empty name, must reply not-implemented. They must also leave rules alone
// and print nothing, even though their arguments carry "rules" and "message".
TEST(VPNPluginDispatch, UnknownNamesAndOtherLetterCaseAreNotImplementedAndChangeNothing) {
  PluginFixture f(Mode::helper);
  f.call("set_rule", map({{"rules", "r"}}));
  for (const char* name : {"Print", "ON", "Set_rule", "SET_RULE", "get_Stat", "", "unknown"}) {
    SCOPED_TRACE(name);
    size_t n = f.call(name, map({{"rules", "other"}, {"message", "m"}}));
    EXPECT_TRUE(isNotImplemented(f.replies.reply(n)));
  }
  EXPECT_EQ(f.plugin->settings().rules, "r");
  EXPECT_TRUE(f.output.stdoutLines().empty());
}

// print writes the message when it is a string. It writes an empty line both when arguments are
// absent and when message is a number. Each call replies with a null success and opens no helper
// connection.
TEST(VPNPluginDispatch, PrintWritesTheMessageOrAnEmptyLineAndRepliesNull) {
  PluginFixture f(Mode::helper);
  f.call("print", map({{"message", "hello\tworld"}}));
  f.call("print");
  f.call("print", FlutterValue(FlutterMap{{FlutterValue("message"), FlutterValue(int32_t{3})}}));
  EXPECT_EQ(f.output.stdoutLines(), (std::vector<std::string>{"hello\tworld", "", ""}));
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(isNullSuccess(f.replies.reply(i)));
  EXPECT_EQ(f.xpc.connectionCount(), 0u);
}

// The version text comes from the fake core library in either mode, with no XPC connection. When
// the library gives no version, the reply is a null success rather than an error.
TEST(VPNPluginDispatch, GetTunnelVersionAsksTheCoreLibraryInBothModes) {
  for (Mode mode : {Mode::packetTunnel, Mode::helper}) {
    SCOPED_TRACE(modeName(mode));
    PluginFixture f(mode);
    f.core.version = "core 9.9";
    f.call("get_tunnel_version");
    f.core.version = std::nullopt;
    f.call("get_tunnel_version");
    EXPECT_EQ(std::get<FlutterValue>(*f.replies.reply(0)), FlutterValue("core 9.9"));
    EXPECT_TRUE(isNullSuccess(f.replies.reply(1)));
    EXPECT_EQ(f.xpc.connectionCount(), 0u);
  }
}

// packetTunnelMode follows whether a PacketTunnel.appex file exists under the plug-ins path. The
// core library path is the frameworks path joined with "/core.dylib".
TEST(VPNPluginConstruction, ModeAndCoreLibraryPathComeFromTheBundle) {
  PluginFixture tunnel(Mode::packetTunnel);
  EXPECT_TRUE(tunnel.plugin->packetTunnelMode());
  EXPECT_EQ(tunnel.plugin->coreLibrary(), kCore);
  PluginFixture helper(Mode::helper);
  EXPECT_FALSE(helper.plugin->packetTunnelMode());

  // Absent bundle paths count as empty text.
  PluginFixture bare(Mode::helper);
  // Worked case: an empty frameworks path plus "/core.dylib" gives "/core.dylib", and the file
  // added at "/PacketTunnel.appex" is what switches packet-tunnel mode on.
  bare.bundle.frameworksPath = std::nullopt;
  bare.bundle.plugInsPath = std::nullopt;
  bare.files.addFile("/PacketTunnel.appex");
  auto plugin = VPNPlugin::make(bare.platform());
  EXPECT_EQ(plugin->coreLibrary(), "/core.dylib");
  EXPECT_TRUE(plugin->packetTunnelMode());
  // A newly made plug-in has run no update check and reports the VPN as off.
  EXPECT_EQ(plugin->updateState(), std::nullopt);
  EXPECT_FALSE(plugin->isVPNOn());
}

}  // namespace
}  // namespace lumaveil::test
