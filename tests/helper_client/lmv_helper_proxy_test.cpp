/*
 * Checks LMVHelperProxy against a FakeHelper on a VirtualDispatch. Each protocol method is sent as
 * one logged message named after it, with its arguments. Its reply block runs later, on the
 * connection queue, when the test runs the dispatch until idle. The lenient-reading tests feed the
 * fake missing, mistyped or extra reply values and check that the proxy gives each block defaults
 * instead: empty strings, false, or a generic error.
 */
#include "helper_client/lmv_helper_proxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/fake_helper.h"
#include "tests/support/virtual_dispatch.h"

namespace lumaveil::test {
namespace {

class LMVHelperProxyTest : public ::testing::Test {
 protected:
  VirtualDispatch dispatch;
  // helper is declared before proxy, so it exists when proxy is built from it.
  std::shared_ptr<FakeHelper> helper = FakeHelper::create(dispatch);
  LMVHelperProxy proxy{helper};
};

struct WireCase {
  std::string method;
  std::function<void(LMVHelperProtocol&, int& replies)> call;
  std::string expectedMessage;
};

// Every member, in declaration order, with the message the helper daemon receives.
std::vector<WireCase> wireCases() {
  // The order must match remoteInterface().methods, which the test compares index by index.
  return {
      {"exitHelper", [](LMVHelperProtocol& p, int&) { p.exitHelper(); }, "exitHelper()"},
      {"getVersion",
       [](LMVHelperProtocol& p, int& n) { p.getVersion([&n](std::string, std::string) { ++n; }); },
       "getVersion()"},
      {"access",
       [](LMVHelperProtocol& p, int& n) {
         p.access("/x/core.dylib", [&n](bool, std::string, std::string) { ++n; });
       },
       R"(access("/x/core.dylib"))"},
      {"tunnelInit",
       [](LMVHelperProtocol& p, int& n) {
         p.tunnelInit("/x/core.dylib", "app", "name", "brand", "model", "14.1", [&n] { ++n; });
       },
       R"(tunnelInit("/x/core.dylib", "app", "name", "brand", "model", "14.1"))"},
      {"getTunnelVersion",
       [](LMVHelperProtocol& p, int& n) {
         p.getTunnelVersion("/x/core.dylib", [&n](std::string) { ++n; });
       },
       R"(getTunnelVersion("/x/core.dylib"))"},
      {"iosOn",
       [](LMVHelperProtocol& p, int& n) { p.iosOn("/x/core.dylib", "0", "", true, [&n] { ++n; }); },
       R"(iosOn("/x/core.dylib", "0", "", true))"},
      {"iosOff", [](LMVHelperProtocol& p, int& n) { p.iosOff("/x/core.dylib", [&n] { ++n; }); },
       R"(iosOff("/x/core.dylib"))"},
      {"setHive",
       [](LMVHelperProtocol& p, int& n) {
         p.setHive("/x/core.dylib", "10.0.0.1", "443", "h", "tls", "6400", "0", "off",
                   [&n] { ++n; });
       },
       R"(setHive("/x/core.dylib", "10.0.0.1", "443", "h", "tls", "6400", "0", "off"))"},
      {"setToken",
       [](LMVHelperProtocol& p, int& n) {
         p.setToken("/x/core.dylib", "app", "uid", "tok", "dev", "2.0", [&n] { ++n; });
       },
       R"(setToken("/x/core.dylib", "app", "uid", "tok", "dev", "2.0"))"},
      {"setForce",
       [](LMVHelperProtocol& p, int& n) { p.setForce("/x/core.dylib", "on", [&n] { ++n; }); },
       R"(setForce("/x/core.dylib", "on"))"},
      {"setRule",
       [](LMVHelperProtocol& p, int& n) { p.setRule("/x/core.dylib", ".*", [&n] { ++n; }); },
       R"(setRule("/x/core.dylib", ".*"))"},
      {"inAppUpdate",
       [](LMVHelperProtocol& p, int& n) {
         p.inAppUpdate("/tmp/installer.pkg", -7, [&n](std::optional<PlatformError>) { ++n; });
       },
       R"(inAppUpdate("/tmp/installer.pkg", -7))"},
  };
}

TEST_F(LMVHelperProxyTest, SendsEachMemberByNameWithItsArgumentsAndGetsOneReply) {
  const std::vector<WireCase> cases = wireCases();
  // The counts must agree, so a protocol member added without a case fails here.
  ASSERT_EQ(LMVHelperProxy::remoteInterface().methods.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const WireCase& c = cases[i];
    SCOPED_TRACE(c.method);
    EXPECT_EQ(LMVHelperProxy::remoteInterface().methods[i], c.method);
    helper->clearLog();
    int replies = 0;
    c.call(proxy, replies);
    EXPECT_EQ(helper->log(), std::vector<std::string>{c.expectedMessage});
    // Sending only logs the message; reply blocks run when the dispatch runs, so none may have run
    // yet.
    EXPECT_EQ(replies, 0) << "a reply ran inside send";
    dispatch.runUntilIdle();
    // exitHelper has no reply block, so its message expects no reply and nothing runs.
    const bool hasReplyBlock = c.method != "exitHelper";
    EXPECT_EQ(helper->messages().at(0).expectsReply, hasReplyBlock);
    EXPECT_EQ(replies, hasReplyBlock ? 1 : 0);
  }
  EXPECT_EQ(LMVHelperProxy::remoteInterface().protocol, "LMVHelperProtocol");
}

TEST_F(LMVHelperProxyTest, ArgumentsKeepTheirTypesOnTheWire) {
  proxy.iosOn("/c", "1", "doh", false, [] {});
  proxy.inAppUpdate("/i", 42, [](std::optional<PlatformError>) {});
  const auto messages = helper->messages();
  // The bool stays a bool and the int stays an int32_t on the wire; neither becomes text.
  EXPECT_EQ(messages[0].arguments, (XPCValues{"/c", "1", "doh", false}));
  EXPECT_EQ(messages[1].arguments, (XPCValues{"/i", int32_t{42}}));
}

TEST_F(LMVHelperProxyTest, RepliesRunOnTheConnectionQueue) {
  bool onMain = true;
  proxy.iosOff("/c", [&] { onMain = dispatch.isMainThread(); });
  dispatch.runUntilIdle();
  // Reply blocks never run on the main thread.
  EXPECT_FALSE(onMain);
}

struct VersionCase {
  XPCValues reply;
  std::string version;
  std::string build;
};

TEST_F(LMVHelperProxyTest, VersionReplyIsReadLeniently) {
  // A missing piece or one of the wrong type gives an empty string, and values after the first two
  // are ignored. Example: {3, null} gives two empty strings.
  const std::vector<VersionCase> cases = {
      {{"1.2.0", "120"}, "1.2.0", "120"},
      {{}, "", ""},
      {{"1.2.0"}, "1.2.0", ""},
      {{int32_t{3}, nullptr}, "", ""},
      {{"1.2.0", "120", "extra"}, "1.2.0", "120"},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(toDebugString(FlutterValue(c.reply)));
    helper->setReply("getVersion", c.reply);
    std::optional<std::pair<std::string, std::string>> got;
    proxy.getVersion([&](std::string v, std::string b) { got.emplace(v, b); });
    // Running the dispatch inside each case calls its reply block before the next reply is set.
    dispatch.runUntilIdle();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, c.version);
    EXPECT_EQ(got->second, c.build);
  }
}

struct AccessCase {
  XPCValues reply;
  bool ok;
  std::string code;
  std::string symbol;
};

TEST_F(LMVHelperProxyTest, AccessReplyIsReadLeniently) {
  // Each field is read on its own. ok is true only for a real bool true, so the string "true"
  // gives false. A non-string code or symbol gives empty text, and a missing reply gives false
  // with empty texts.
  const std::vector<AccessCase> cases = {
      {{true, "", ""}, true, "", ""},
      {{false, "dlopen_failed", "TunnelInit"}, false, "dlopen_failed", "TunnelInit"},
      {{}, false, "", ""},
      {{"true", int32_t{5}, "TunnelVersion"}, false, "", "TunnelVersion"},
      {{nullptr, "code"}, false, "code", ""},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(toDebugString(FlutterValue(c.reply)));
    helper->setReply("access", c.reply);
    std::optional<AccessCase> got;
    proxy.access("/c", [&](bool ok, std::string code, std::string symbol) {
      got = AccessCase{{}, ok, code, symbol};
    });
    dispatch.runUntilIdle();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ok, c.ok);
    EXPECT_EQ(got->code, c.code);
    EXPECT_EQ(got->symbol, c.symbol);
  }
}

TEST_F(LMVHelperProxyTest, TunnelVersionReplyIsReadLeniently) {
  std::vector<std::string> got;
  helper->setReply("getTunnelVersion", {"core 2.1"});
  proxy.getTunnelVersion("/c", [&](std::string v) { got.push_back(v); });
  dispatch.runUntilIdle();
  // A non-string reply gives an empty version.
  helper->setReply("getTunnelVersion", {false});
  proxy.getTunnelVersion("/c", [&](std::string v) { got.push_back(v); });
  dispatch.runUntilIdle();
  EXPECT_EQ(got, (std::vector<std::string>{"core 2.1", ""}));
}

struct UpdateCase {
  XPCValues reply;
  std::optional<std::string> description;  // none: success
};

TEST_F(LMVHelperProxyTest, UpdateReplyIsSuccessOrTheHelpersError) {
  // Null or no value means success. Any string, even an empty one, becomes the error's
  // description. Any other type still fails, described generically with the helper's error domain
  // and the integer as its code.
  const std::vector<UpdateCase> cases = {
      {{nullptr}, std::nullopt},
      {{}, std::nullopt},
      {{"The installer is not a regular file"}, "The installer is not a regular file"},
      {{""}, ""},
      // Not a text, but not "none" either: still a failure, described generically.
      {{int32_t{1}},
       "The operation couldn\u2019t be completed. (com.lumaveil.mac.helper error 1.)"},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(toDebugString(FlutterValue(c.reply)));
    helper->setReply("inAppUpdate", c.reply);
    std::optional<std::optional<PlatformError>> got;
    proxy.inAppUpdate("/i", 1, [&](std::optional<PlatformError> error) { got = error; });
    dispatch.runUntilIdle();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->has_value(), c.description.has_value());
    if (c.description) {
      EXPECT_EQ((*got)->localizedDescription(), *c.description);
    }
  }
}

}  // namespace
}  // namespace lumaveil::test
