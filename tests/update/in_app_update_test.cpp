// The in-app update channel: argument checks, the helper's answers, the 40-second timeout, and
// several calls outstanding at once.

#include "update/in_app_update.h"

#include <gtest/gtest.h>

#include "tests/support/captured_output.h"
#include "tests/support/fake_authorization.h"
#include "tests/support/fake_bundle.h"
#include "tests/support/fake_helper.h"
#include "tests/support/fake_xpc.h"
#include "tests/support/reply_recorder.h"
#include "tests/support/virtual_dispatch.h"

namespace lumaveil::test {
namespace {

// Each test gets fresh fakes; the plugin itself is built per test or per case by make(), so
// several plugins in one test share the same fakes.
class InAppUpdateTest : public ::testing::Test {
 public:
  // Putting a file at the helper path is what the connection cases undo to drive the helper
  // through installation and authorization; the process id is the value the helper log must show
  // beside each path.
  InAppUpdateTest() {
    files.addFile(LMVXPC::kHelperPath);
    processInfo.pid = 31337;
  }
  // All fakes go in by reference, so state arranged on them before or after this call is what the
  // plugin sees.
  std::shared_ptr<InAppUpdate> make() {
    return std::make_shared<InAppUpdate>(InAppUpdatePlatform{
        dispatch, processInfo,
        HelperClientPlatform{dispatch, bundle, files, authorization, blessing, xpc, output}});
  }
  // Returns the recorder's call count taken before the call, which is the index of the reply this
  // call produces; the first call in a test returns 0, the second 1.
  size_t call(InAppUpdate& plugin, const std::string& method, FlutterValue arguments) {
    size_t n = replies.calls();
    plugin.handleMethodCall(FlutterMethodCall{method, std::move(arguments)}, replies.result());
    return n;
  }
  // A missing or non-error reply is reported through EXPECT_TRUE with its debug text, and an empty
  // FlutterError is returned so the caller's comparison fails without dereferencing anything.
  FlutterError errorAt(size_t n) {
    auto reply = replies.reply(n);
    EXPECT_TRUE(reply && std::holds_alternative<FlutterError>(*reply))
        << (reply ? toDebugString(*reply) : "no reply");
    return reply && std::holds_alternative<FlutterError>(*reply) ? std::get<FlutterError>(*reply)
                                                                  : FlutterError{};
  }

  VirtualDispatch dispatch;
  FakeProcessInfo processInfo;
  FakeBundle bundle;
  FakeFileManager files;
  CapturedOutput output;
  FakeAuthorization authorization;
  // The blessing fake is built from the authorization and file fakes, so they must be declared
  // above it to be initialized first.
  FakeJobBlessing blessing{authorization, files};
  FakeXPCConnector xpc{dispatch};
  ReplyRecorder replies;
};

TEST_F(InAppUpdateTest, ArgumentsOfTheWrongShapeAreRefusedAndSendNothing) {
  auto plugin = make();
  // Only a map whose sole entry is the string key installerPath with a string value gets through;
  // an extra entry with a number value, a non-string extra key or a null path is refused just like
  // a missing map.
  const std::vector<std::pair<const char*, FlutterValue>> shapes = {
      {"none", FlutterValue()},
      {"a list", FlutterValue(FlutterList{FlutterValue("installerPath")})},
      {"a string", FlutterValue("/tmp/installer.pkg")},
      {"no installerPath", FlutterValue::stringMap({{"path", "/tmp/i.pkg"}})},
      {"a number beside it",
       FlutterValue(FlutterMap{{FlutterValue("installerPath"), FlutterValue("/tmp/i.pkg")},
                               {FlutterValue("size"), FlutterValue(int32_t{12})}})},
      {"a null path", FlutterValue(FlutterMap{{FlutterValue("installerPath"), FlutterValue()}})},
      {"a non-string key",
       FlutterValue(FlutterMap{{FlutterValue("installerPath"), FlutterValue("/tmp/i.pkg")},
                               {FlutterValue(true), FlutterValue("x")}})},
  };
  for (const auto& [name, arguments] : shapes) {
    SCOPED_TRACE(name);
    size_t n = call(*plugin, "inAppUpdate", arguments);
    EXPECT_EQ(errorAt(n), (FlutterError{"INVALID_ARGUMENT", "Invalid arguments", {}}));
  }
  // None of the refused shapes opens a connection.
  EXPECT_EQ(xpc.connectionCount(), 0u);
  // Method names are matched exactly; a different capitalisation is answered as not implemented.
  size_t n = call(*plugin, "InAppUpdate", FlutterValue::stringMap({{"installerPath", "/i"}}));
  EXPECT_TRUE(isNotImplemented(replies.reply(n)));
}

TEST_F(InAppUpdateTest, SuccessSendsThePathUnchangedWithTheHostsProcessId) {
  auto plugin = make();
  // A path with a space and an empty path are both accepted and sent as given.
  call(*plugin, "inAppUpdate", FlutterValue::stringMap({{"installerPath", "/tmp/Lumaveil 2.pkg"}}));
  call(*plugin, "inAppUpdate", FlutterValue::stringMap({{"installerPath", ""}}));
  dispatch.runUntilIdle();
  EXPECT_TRUE(isNullSuccess(replies.reply(0)));
  EXPECT_TRUE(isNullSuccess(replies.reply(1)));
  EXPECT_EQ(xpc.helper()->log(), (std::vector<std::string>{R"(inAppUpdate("/tmp/Lumaveil 2.pkg", 31337))",
                                                            R"(inAppUpdate("", 31337))"}));
  EXPECT_EQ(xpc.connectionCount(), 1u);  // both calls through one proxy
  dispatch.advanceSeconds(41);           // the timers find their calls answered
}

TEST_F(InAppUpdateTest, AHelperErrorIsInstallFailedWithItsDescriptionAsDetails) {
  auto plugin = make();
  // A single string in the helper's reply marks failure, and that string becomes the error's
  // details.
  xpc.helper()->setReply("inAppUpdate", XPCValues{FlutterValue("installer signature invalid")});
  call(*plugin, "inAppUpdate", FlutterValue::stringMap({{"installerPath", "/tmp/i.pkg"}}));
  dispatch.runUntilIdle();
  EXPECT_EQ(errorAt(0), (FlutterError{"INSTALL_FAILED", "Installer failed",
                                      FlutterValue("installer signature invalid")}));
}

TEST_F(InAppUpdateTest, ASilentHelperTimesOutAfterFortySecondsAndItsLateReplyIsDropped) {
  auto plugin = make();
  xpc.helper()->setReplyMode("inAppUpdate", FakeHelper::ReplyMode::late);
  call(*plugin, "inAppUpdate", FlutterValue::stringMap({{"installerPath", "/tmp/i.pkg"}}));
  // The timeout fires at exactly 40 seconds: nothing at 39.9, the error at 40.0.
  dispatch.advanceSeconds(39.9);
  EXPECT_FALSE(replies.answered());
  dispatch.advanceSeconds(0.1);
  EXPECT_EQ(errorAt(0), (FlutterError{"TIMEOUT", "Installer operation timed out", {}}));
  // The reply held by the late mode is released only after the timeout has answered, so it must be
  // dropped.
  xpc.helper()->setReply("inAppUpdate", XPCValues{FlutterValue("late failure")});
  dispatch.advanceSeconds(1);
  xpc.helper()->releaseHeld();
  dispatch.runUntilIdle();  // a second answer would fail the recorder
}

TEST_F(InAppUpdateTest, TwoOutstandingCallsAreEachAnsweredOnce) {
  auto plugin = make();
  xpc.helper()->setReplyMode("inAppUpdate", FakeHelper::ReplyMode::late);
  call(*plugin, "inAppUpdate", FlutterValue::stringMap({{"installerPath", "/a.pkg"}}));
  // The second call starts 20 seconds after the first, so their timers fall at 40 and 60 seconds;
  // both are released before either fires, and the later advance to 80 seconds shows neither timer
  // answers again.
  dispatch.advanceSeconds(20);
  call(*plugin, "inAppUpdate", FlutterValue::stringMap({{"installerPath", "/b.pkg"}}));
  xpc.helper()->releaseHeld();
  dispatch.runUntilIdle();
  EXPECT_TRUE(isNullSuccess(replies.reply(0)));
  EXPECT_TRUE(isNullSuccess(replies.reply(1)));
  dispatch.advanceSeconds(60);
  EXPECT_EQ(xpc.connectionCount(), 1u);
}

TEST_F(InAppUpdateTest, ConnectionFailuresAreAnsweredWithTheirDescription) {
  struct Case {
    const char* name;
    std::function<void(InAppUpdateTest&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"install refused",
       [](InAppUpdateTest& t) {
         // With the helper file gone the plugin must install it, and the refused authorization
         // reference produces the installation message below.
         t.files.removeFile(LMVXPC::kHelperPath);
         t.authorization.setRefusal(FakeAuthorization::Refusal::loadingReference);
       },
       "Helper installation error. Unable to get a valid loading authorization reference to "
       "load Helper daemon"},
      {"no proxy", [](InAppUpdateTest& t) { t.xpc.refuseProxies(std::nullopt); },
       "Helper connection error. Unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The arrange step takes the fixture by reference, so it changes the fakes this test uses.
    InAppUpdateTest& t = *this;
    c.arrange(t);
    auto plugin = make();
    size_t n = call(*plugin, "inAppUpdate", FlutterValue::stringMap({{"installerPath", "/i.pkg"}}));
    // This channel spells the code in upper case.
    EXPECT_EQ(errorAt(n), (FlutterError{"XPC_CONNECTION_ERROR", c.message, {}}));
    // A failed connection leaves no timeout timer behind.
    EXPECT_EQ(dispatch.pendingTimers(), 0u);
    // Restores the installed helper, authorization and proxies so the next case starts from the
    // fixture's default state.
    files.addFile(LMVXPC::kHelperPath);
    authorization.setRefusal(FakeAuthorization::Refusal::none);
    xpc.acceptProxies();
  }
}

}  // namespace
}  // namespace lumaveil::test
