// The channel server over a real socket in a temporary folder, with the messenger, channels and
// registrars on it, driven by test clients as the interface would drive it.

#include "platform/linux/channel_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/linux/peer_credentials.h"
#include "platform/linux/standard_codec.h"
#include "tests/linux/serving_host.h"
#include "tests/linux/temp_folder.h"
#include "tests/linux/test_client.h"

namespace lumaveil::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A call with null arguments, used where only the framing and the reply matter.
const FlutterMethodCall kPing{"ping", nullptr};

// Echo returns the call's arguments, fail returns an error with the arguments as details, and any
// other method is reported as not implemented.
class EchoPlugin : public FlutterPlugin {
 public:
  explicit EchoPlugin(Dispatch& dispatch) : dispatch_(dispatch) {}
  void handleMethodCall(const FlutterMethodCall& call, FlutterResult result) override {
    // The flag stays false once any call has arrived off the main thread. It is atomic because the
    // test thread reads it.
    onMainThread = onMainThread && dispatch_.isMainThread();
    if (call.method == "echo") {
      result(call.arguments);
    } else if (call.method == "fail") {
      result(FlutterError{"failed", "it failed", call.arguments});
    } else {
      result(FlutterMethodNotImplemented);
    }
  }
  std::atomic<bool> onMainThread{true};

 private:
  Dispatch& dispatch_;
};

// host_ is already listening after construction, so SetUp checks the listen error before
// registering the echo delegate on channel test/echo.
class ChannelServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(host_.listenError()) << *host_.listenError();
    plugin_ = std::make_shared<EchoPlugin>(host_.dispatch);
    auto& registrar = host_.registry.registrarForPlugin("test");
    registrar.addMethodCallDelegate(
        plugin_, FlutterMethodChannel::methodChannelWithName("test/echo", registrar.messenger()));
  }

  // Waits until the host has taken on `count` clients (connections are accepted on its loop).
  void awaitClients(size_t count) {
    // Polls up to 500 times at 10 ms, about five seconds. The count is read through onMain because
    // accepted clients are tracked on the host's loop.
    for (int i = 0; i < 500 && host_.onMain([this] { return host_.server.clientCount(); }) != count;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(host_.onMain([this] { return host_.server.clientCount(); }), count);
  }

  // A full round trip; tests use it after an error to show that a connection is still served.
  void expectEcho(TestClient& client, uint32_t id, const FlutterValue& value) {
    client.sendCall(id, "test/echo", FlutterMethodCall{"echo", value});
    auto reply = client.readReply(id);
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::get<FlutterValue>(*reply), value);
  }

  // Member order matters: folder_ must exist before socketPath_ is built from it, and host_
  // listens on socketPath_ as it is constructed.
  TempFolder folder_;
  const std::string socketPath_ = folder_.path() + "/var/run/host.sock";
  ServingHost host_{socketPath_};
  std::shared_ptr<EchoPlugin> plugin_;
};

TEST_F(ChannelServerTest, CallReachesTheDelegateOnTheMainThreadAndItsReplyComesBack) {
  host_.start();
  TestClient client(socketPath_);
  ASSERT_TRUE(client.connected());
  // Replies are matched by call id, so the ids only need to differ between calls that are still
  // waiting.
  expectEcho(client, 7, FlutterValue::stringMap({{"tlsMode", "1"}}));

  client.sendCall(8, "test/echo", FlutterMethodCall{"fail", int32_t{3}});
  auto reply = client.readReply(8);
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<FlutterError>(*reply), (FlutterError{"failed", "it failed", int32_t{3}}));
  EXPECT_TRUE(plugin_->onMainThread);
}

// The registrar holds its own shared reference, so dropping the fixture's pointer leaves the
// delegate alive and answering.
TEST_F(ChannelServerTest, RegistrarKeepsTheDelegateAlive) {
  std::weak_ptr<EchoPlugin> weak = plugin_;
  plugin_.reset();
  host_.start();
  EXPECT_FALSE(weak.expired());
  TestClient client(socketPath_);
  expectEcho(client, 1, FlutterValue(true));
}

// Both failures come back as reply frames with an empty payload, in the order the calls were sent.
TEST_F(ChannelServerTest, UnknownChannelAndUnknownMethodAnswerZeroBytes) {
  host_.start();
  TestClient client(socketPath_);
  client.sendCall(1, "no/such/channel", kPing);
  client.sendCall(2, "test/echo", FlutterMethodCall{"unknown", nullptr});
  for (uint32_t id : {1u, 2u}) {
    auto frame = client.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, FrameKind::reply);
    EXPECT_EQ(frame->id, id);
    EXPECT_TRUE(frame->payload().empty());
  }
}

TEST_F(ChannelServerTest, MalformedCallIsAnsweredAndTheConnectionStaysOpen) {
  host_.start();
  TestClient client(socketPath_);
  // Only the payload is corrupted, so the frame's id and channel still parse and call 5 can be
  // answered.
  Bytes frame = *makeCallFrame(5, "test/echo", kPing);
  frame.back() = 0x0f;  // the arguments' type byte: no such type
  client.sendBytes(frame);
  auto reply = client.readReply(5);
  ASSERT_TRUE(reply);
  const auto& error = std::get<FlutterError>(*reply);
  EXPECT_EQ(error.code, "malformed_call");
  ASSERT_TRUE(error.message);
  EXPECT_NE(error.message->find("unknown type byte 15"), std::string::npos) << *error.message;
  // The error has null details, and the same connection then echoes call 6.
  EXPECT_TRUE(error.details.isNull());
  expectEcho(client, 6, FlutterValue("still served"));
}

TEST_F(ChannelServerTest, FramingErrorClosesOnlyItsOwnConnection) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"length over the limit", {0x01, 0x00, 0x00, 0x01}},
      {"unknown kind", {0x05, 0, 0, 0, 0x09, 1, 0, 0, 0}},
      {"truncated header", {0x02, 0, 0, 0, 0x01, 0x01}},
      {"truncated channel name", {0x08, 0, 0, 0, 0x01, 1, 0, 0, 0, 0x09, 0, 0x61}},
  };
  // The bystander stays connected through all cases and must be served after each offender is
  // dropped.
  host_.start();
  TestClient bystander(socketPath_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestClient offender(socketPath_);
    awaitClients(2);
    // Exactly one line is logged on stderr for each rejected connection.
    testing::internal::CaptureStderr();
    offender.sendBytes(c.bytes);
    EXPECT_TRUE(offender.closedByHost());
    awaitClients(1);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    // Reusing id 1 works here because each earlier reply has already been read.
    expectEcho(bystander, 1, FlutterValue(c.what));
  }
}

TEST_F(ChannelServerTest, ClientVanishingMidFrameLeavesTheOthersServed) {
  host_.start();
  TestClient bystander(socketPath_);
  {
    TestClient vanishing(socketPath_);
    awaitClients(2);
    Bytes frame = *makeCallFrame(1, "test/echo", kPing);
    // Half a call frame, then the client closes while the host waits for the rest.
    frame.resize(frame.size() / 2);
    vanishing.sendBytes(frame);
  }
  awaitClients(1);
  // A value above 32 bits also checks that 64-bit integers survive the round trip.
  expectEcho(bystander, 2, FlutterValue(int64_t{1} << 40));
}

TEST_F(ChannelServerTest, EachClientGetsItsOwnReplies) {
  // Both calls wait until the second has arrived, then are answered in reverse order.
  std::vector<std::pair<FlutterValue, FlutterResult>> waiting;
  auto channel = host_.messenger.makeMethodChannel("test/held");
  // The handler runs on the host's main thread. It holds the first call and, when the second
  // arrives, answers both in reverse order, so the replies leave out of arrival order.
  channel->setMethodCallHandler([&waiting](const FlutterMethodCall& call, FlutterResult result) {
    waiting.emplace_back(call.arguments, std::move(result));
    if (waiting.size() < 2) return;
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) it->second(it->first);
    waiting.clear();
  });
  host_.start();
  TestClient first(socketPath_), second(socketPath_);
  first.sendCall(1, "test/held", FlutterMethodCall{"m", "first"});
  second.sendCall(1, "test/held", FlutterMethodCall{"m", "second"});
  auto a = first.readReply(1), b = second.readReply(1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(std::get<FlutterValue>(*a), FlutterValue("first"));
  EXPECT_EQ(std::get<FlutterValue>(*b), FlutterValue("second"));
  // waiting is touched on the main thread, so it is read there too. It is empty once both calls
  // are answered.
  EXPECT_EQ(host_.onMain([&waiting] { return waiting.size(); }), 0u);
}

TEST_F(ChannelServerTest, ResultFromAnotherThreadIsAnsweredOnceOnTheMainThread) {
  std::thread worker;
  auto channel = host_.messenger.makeMethodChannel("test/later");
  // The result is called twice from a worker thread, and only the first answer may reach the
  // client.
  channel->setMethodCallHandler([&worker](const FlutterMethodCall&, FlutterResult result) {
    worker = std::thread([result] {
      result(FlutterValue("first"));
      result(FlutterValue("second"));
    });
  });
  host_.start();
  TestClient client(socketPath_);
  client.sendCall(1, "test/later", kPing);
  auto reply = client.readReply(1);
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<FlutterValue>(*reply), FlutterValue("first"));
  // worker is assigned on the main thread inside the handler, so it is moved out there before
  // being joined.
  host_.onMain([&worker] { return std::move(worker); }).join();
  // Had the second answer gone out, it would come before this reply.
  expectEcho(client, 2, FlutterValue("next"));
}

TEST_F(ChannelServerTest, ReplyToAClientThatHasGoneIsDropped) {
  FlutterResult held;
  auto channel = host_.messenger.makeMethodChannel("test/hold");
  channel->setMethodCallHandler(
      [&held](const FlutterMethodCall&, FlutterResult result) { held = std::move(result); });
  host_.start();
  TestClient bystander(socketPath_);
  {
    TestClient leaving(socketPath_);
    leaving.sendCall(1, "test/hold", kPing);
    awaitClients(2);
    // Waits until the handler has stored the result, so the call was received before the client
    // closes.
    while (!host_.onMain([&held] { return static_cast<bool>(held); })) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  awaitClients(1);
  // Answering on the main thread after the client is gone must not disturb the bystander.
  host_.onMain([&held] {
    held(FlutterValue("too late"));
    return 0;
  });
  expectEcho(bystander, 2, FlutterValue("fine"));
}

TEST_F(ChannelServerTest, HostCallsReachEveryClientAndTheirRepliesAreIgnored) {
  host_.start();
  TestClient first(socketPath_), second(socketPath_);
  awaitClients(2);
  auto channel = host_.messenger.makeMethodChannel("lumaveil.platform/deep_link");
  // A host-initiated call goes to every connected client, each with its own frame id.
  channel->invokeMethod("link", FlutterValue("https://example.test/open"));  // not the main thread
  for (TestClient* client : {&first, &second}) {
    auto frame = client->readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, FrameKind::call);
    EXPECT_EQ(frame->channel, "lumaveil.platform/deep_link");
    auto call = codec::decodeMethodCall(frame->payload());
    ASSERT_TRUE(call);
    EXPECT_EQ(call->method, "link");
    EXPECT_EQ(call->arguments, FlutterValue("https://example.test/open"));
    // Each client answers with a null reply, which the host ignores, and both connections stay
    // usable.
    client->sendBytes(*makeReplyFrame(frame->id, FlutterValue()));
  }
  expectEcho(first, 3, FlutterValue(1.5));
  expectEcho(second, 3, FlutterValue(2.5));
}

TEST_F(ChannelServerTest, SocketAndItsFolderArePrivate) {
  // No start is needed, because the socket and its folder exist from construction.
  struct stat info {};
  ASSERT_EQ(stat(socketPath_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((folder_.path() + "/var/run").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ChannelServerTest, SecondHostOnALiveSocketIsRefusedAndTheFirstIsUnharmed) {
  host_.start();
  {
    LinuxDispatch dispatch;
    // A second server on its own dispatch tries the same path while the first is serving it.
    ChannelServer second(dispatch, dispatch.ioContext());
    auto error = second.listen(socketPath_);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("already serving"), std::string::npos) << *error;
  }
  TestClient client(socketPath_);
  expectEcho(client, 1, FlutterValue("first host"));
}

TEST(ChannelSocket, StaleSocketIsReplacedButOtherFilesAreNot) {
  TempFolder folder;
  const std::string path = folder.path() + "/host.sock";
  {
    // A socket file whose server is gone: bound, never listening, closed.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  {
    ServingHost host(path);
    ASSERT_FALSE(host.listenError()) << *host.listenError();
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "a host that stops removes its socket";

  // A regular file at the socket path must make listen fail and must be left in place.
  std::ofstream(path) << "not a socket";
  ServingHost host(path);
  ASSERT_TRUE(host.listenError());
  EXPECT_NE(host.listenError()->find("not a socket"), std::string::npos);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

TEST(PeerCredentials, OnlyPeersOfTheExpectedUserAreServed) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Both ends of a socketpair belong to this process, so the peer's uid is the effective uid.
  const auto peer = peerUid(pair[0]);
  close(pair[0]);
  close(pair[1]);
  ASSERT_TRUE(peer);
  EXPECT_EQ(*peer, geteuid());
  // A peer is allowed only when its uid is known and equals the expected one.
  EXPECT_TRUE(isPeerAllowed(peer, geteuid()));
  EXPECT_FALSE(isPeerAllowed(geteuid() + 1, geteuid()));
  EXPECT_FALSE(isPeerAllowed(std::nullopt, geteuid()));
}

}  // namespace
}  // namespace lumaveil::test
