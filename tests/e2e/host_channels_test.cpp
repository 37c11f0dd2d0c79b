// The host as the interface meets it: the channels over the socket, the application events, the
// deep-link calls to every client, quitting, and a host that cannot start.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/channel_frame.h"
#include "platform/linux/standard_codec.h"
#include "tests/e2e/host_process.h"

namespace lumaveil::test {
namespace {

// The application channel carries the window, reopen, openURL and quit calls.
constexpr const char* kApp = "lumaveil.platform/application";

// A host expected to stop at start-up is created with waitForReady false and checked through
// wait() instead.
HostProcess::Options options(const std::string& mode, bool waitForReady = true) {
  HostProcess::Options o;
  o.mode = mode;
  o.waitForReady = waitForReady;
  return o;
}

HostProcess::Options withBundle(const std::string& bundle) {
  HostProcess::Options o = options("helper", false);
  o.bundle = bundle;
  return o;
}

// The default host runs in helper mode, and get_tunnel_version answers with the bundle's core
// library version.
TEST(HostChannels, PrintReachesStandardOutputAndGetTunnelVersionTheCoreLibrary) {
  HostProcess host;
  ASSERT_TRUE(host.ready()) << host.err();
  EXPECT_TRUE(isNullResult(host.vpn("print", FlutterValue::stringMap({{"message", "hello, host"}}))));
  EXPECT_TRUE(host.waitForStdout("hello, host\n"));
  EXPECT_EQ(stringResult(host.vpn("get_tunnel_version")), "1.4.2");
  EXPECT_NE(host.err().find("(helper mode)"), std::string::npos);
}

// Method names must match exactly: "Print" is not "print", and unknown channels answer the same
// way as unknown methods.
TEST(HostChannels, UnknownMethodsAndChannelsAnswerNotImplemented) {
  HostProcess host;
  ASSERT_TRUE(host.ready()) << host.err();
  for (auto [channel, method] : std::vector<std::pair<const char*, const char*>>{
           {"com.lumaveil.app/vpn", "Print"},
           {"com.lumaveil.app/inAppUpdate", "install"},
           {"no.such/channel", "print"},
           {kApp, "minimize"}}) {
    SCOPED_TRACE(std::string(channel) + " " + method);
    auto reply = host.call(channel, method);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(std::holds_alternative<FlutterMethodNotImplementedReply>(*reply));
  }
}

TEST(HostChannels, AMalformedCallIsAnsweredAndTheConnectionStaysUsable) {
  HostProcess host;
  ASSERT_TRUE(host.ready()) << host.err();
  // A call frame whose method call has trailing garbage after its arguments.
  const std::string channel = "com.lumaveil.app/vpn";
  const std::vector<uint8_t> call = {7, 5, 'p', 'r', 'i', 'n', 't', 0, 0x42};
  // One kind byte, a four-byte id, a two-byte channel length, the 20-byte channel and the 9-byte
  // call: 1 + 4 + 2 + 20 + 9 = 36.
  const uint32_t length = static_cast<uint32_t>(1 + 4 + 2 + channel.size() + call.size());
  std::vector<uint8_t> frame;
  // Length first, least significant byte first.
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(length >> (8 * i)));
  // The kind byte, then the id 77 in four bytes, which readReply(77) matches.
  for (uint8_t b : {uint8_t{1}, uint8_t{77}, uint8_t{0}, uint8_t{0}, uint8_t{0}}) frame.push_back(b);
  // The channel length in two bytes, low byte first; 20 fits in the low byte.
  frame.push_back(static_cast<uint8_t>(channel.size()));
  frame.push_back(0);
  for (char c : channel) frame.push_back(static_cast<uint8_t>(c));
  for (uint8_t b : call) frame.push_back(b);
  host.client().sendBytes(frame);
  auto error = errorResult(host.client().readReply(77));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "malformed_call");
  // The answer is an error with null details, and the same connection still serves a later call.
  EXPECT_TRUE(error->details.isNull());
  EXPECT_EQ(stringResult(host.vpn("get_tunnel_version")), "1.4.2");
}

// A bad frame closes only the connection that sent it; the other connection and the host's own
// client keep working.
TEST(HostChannels, AFramingErrorClosesOnlyItsOwnConnection) {
  HostProcess host;
  ASSERT_TRUE(host.ready()) << host.err();
  auto bad = host.connect();
  auto good = host.connect();
  // A kind that does not exist.
  bad->sendBytes({5, 0, 0, 0, 9, 1, 0, 0, 0});
  EXPECT_TRUE(bad->closedByHost());
  good->sendCall(1, "com.lumaveil.app/vpn", FlutterMethodCall{"get_tunnel_version", {}});
  EXPECT_EQ(stringResult(good->readReply(1)), "1.4.2");
  EXPECT_EQ(stringResult(host.vpn("get_tunnel_version")), "1.4.2");
}

TEST(HostChannels, ReopenAfterCloseWindowShowsTheWindowAgain) {
  HostProcess host;
  ASSERT_TRUE(host.ready()) << host.err();
  // Reads the "visible" entry of the first window in the windows reply; a missing entry counts as
  // hidden.
  auto visible = [&] {
    auto reply = host.call(kApp, "windows");
    const auto& list = std::get<FlutterValue>(*reply).get<FlutterList>();
    for (const auto& [k, v] : list.at(0).get<FlutterMap>()) {
      if (k == FlutterValue("visible")) return v == FlutterValue(true);
    }
    return false;
  };
  EXPECT_TRUE(visible());
  // Closing the window hides it but leaves the host serving calls.
  EXPECT_TRUE(isNullResult(host.call(kApp, "closeWindow")));
  EXPECT_FALSE(visible());
  EXPECT_EQ(stringResult(host.vpn("get_tunnel_version")), "1.4.2");  // still running
  auto reopened = host.call(kApp, "reopen");
  EXPECT_EQ(std::get<FlutterValue>(*reopened), FlutterValue(true));
  EXPECT_TRUE(visible());
}

TEST(HostChannels, AUniversalLinkReachesEveryClientOnceAndIsAnsweredFalse) {
  HostProcess host;
  ASSERT_TRUE(host.ready()) << host.err();
  auto listener = host.connect();
  auto other = host.connect();
  // Make sure both connections are established before the link goes out.
  listener->sendCall(1, kApp, FlutterMethodCall{"windows", {}});
  ASSERT_TRUE(listener->readReply(1));
  other->sendCall(1, kApp, FlutterMethodCall{"windows", {}});
  ASSERT_TRUE(other->readReply(1));

  // The caller is a client too: it gets the link as well as its answer.
  auto caller = host.connect();
  caller->sendCall(9, kApp,
                   FlutterMethodCall{"openURL", FlutterValue::stringMap(
                                                    {{"url", "https://go.lumaveil.com/open?t=1"}})});
  // Every connected client, the caller included, receives the link as a call on the deep-link
  // channel.
  for (auto* client : {listener.get(), other.get(), caller.get()}) {
    auto frame = client->readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, FrameKind::call);
    EXPECT_EQ(frame->channel, "lumaveil.platform/deep_link");
    auto call = codec::decodeMethodCall(frame->payload());
    ASSERT_TRUE(call);
    EXPECT_EQ(call->method, "link");
    EXPECT_EQ(call->arguments, FlutterValue("https://go.lumaveil.com/open?t=1"));
  }
  EXPECT_EQ(std::get<FlutterValue>(*caller->readReply(9)), FlutterValue(false));
  // Arguments that are not a map are refused with invalid_arguments.
  auto bad = host.call(kApp, "openURL", FlutterValue("not a map"));
  EXPECT_EQ(errorResult(bad)->code, "invalid_arguments");
}

TEST(HostChannels, QuitAndSigtermEndTheHostWithStatusZero) {
  {
    HostProcess host;
    ASSERT_TRUE(host.ready()) << host.err();
    EXPECT_TRUE(isNullResult(host.call(kApp, "quit")));
    EXPECT_EQ(host.wait(), 0);
  }
  // In packet-tunnel mode, SIGTERM and SIGINT each end the host with status 0 and the socket file
  // removed.
  for (int sig : {SIGTERM, SIGINT}) {
    HostProcess host(options("packet-tunnel"));
    ASSERT_TRUE(host.ready()) << host.err();
    host.signal(sig);
    EXPECT_EQ(host.wait(), 0) << sig;
    EXPECT_FALSE(std::filesystem::exists(host.socketPath()));
  }
}

// Only the permission bits are compared: the socket must be 0600 and its folder 0700.
TEST(HostChannels, TheChannelSocketIsPrivate) {
  HostProcess host;
  ASSERT_TRUE(host.ready()) << host.err();
  struct stat socketInfo {}, folderInfo {};
  ASSERT_EQ(::stat(host.socketPath().c_str(), &socketInfo), 0);
  ASSERT_EQ(::stat(host.rootPath("/var/run").c_str(), &folderInfo), 0);
  EXPECT_EQ(socketInfo.st_mode & 0777, 0600u);
  EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
}

// The second host shares the first's system root and socket; it exits with status 1 and an error,
// and the first keeps answering.
TEST(HostStartUp, ASecondHostOnTheSameSocketStopsWithAClearErrorAndTheFirstServesOn) {
  HostProcess first;
  ASSERT_TRUE(first.ready()) << first.err();
  auto secondOptions = options("helper", false);
  secondOptions.systemRoot = first.systemRoot();
  HostProcess second(secondOptions);
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.err().find("lumaveil-host: "), std::string::npos) << second.err();
  EXPECT_EQ(stringResult(first.vpn("get_tunnel_version")), "1.4.2");
}

// The inner scope ends the first host before Info.plist is removed, so each run shows one missing
// file named in its error.
TEST(HostStartUp, AMissingBundleFileStopsTheHostNamingTheFile) {
  TempFolder temp;
  const std::string bundle = temp.path() + "/Lumaveil.app";
  std::filesystem::copy(bundlePath("helper"), bundle, std::filesystem::copy_options::recursive);
  std::filesystem::remove(bundle + "/Contents/Frameworks/core.dylib");
  {
    HostProcess host(withBundle(bundle));
    EXPECT_EQ(host.wait(), 1);
    EXPECT_NE(host.err().find("core.dylib"), std::string::npos) << host.err();
  }
  std::filesystem::remove(bundle + "/Contents/Info.plist");
  HostProcess host(withBundle(bundle));
  EXPECT_EQ(host.wait(), 1);
  EXPECT_NE(host.err().find("Info.plist"), std::string::npos) << host.err();
}

}  // namespace
}  // namespace lumaveil::test
