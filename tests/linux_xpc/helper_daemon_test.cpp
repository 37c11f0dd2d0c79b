/*
 * Drives an installed helper daemon end to end through LMVHelperProxy, and checks its replies, its
 * journal and how it treats messages outside the protocol. Each test's fixture installs the helper
 * through HelperSystem, opens a resumed connection and wraps its remote proxy, so every call
 * crosses the real socket. The helper's methods answer through callbacks. The fixture turns each
 * callback into a promise and blocks on its future, so a test reads like a series of plain calls.
 * settle() sends one harmless message and waits for its reply, for use where an earlier message's
 * reply is never awaited.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "helper_client/lmv_helper_proxy.h"
#include "tests/linux/test_client.h"
#include "tests/linux_xpc/helper_system.h"

namespace lumaveil::test {
namespace {

namespace fs = std::filesystem;

// The helper daemon as the host reaches it: the helper protocol over a real connection.
class HelperDaemon : public testing::Test {
 protected:
  // The order is needed: the helper is installed before connecting, and the proxy wraps that very
  // connection. Without a prior install, the first message would only invalidate the connection.
  void SetUp() override {
    system.install();
    connection = system.connect(events);
    helper = std::make_shared<LMVHelperProxy>(HelperSystem::proxy(connection, events));
  }

  template <class T>
  static T await(std::future<T> future) {
    // Waits at most ten seconds. On timeout it adds a non-fatal failure and returns a default T
    // (false, an empty string, an empty Access or nullopt), so a silent daemon fails the test
    // without hanging it.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the helper did not reply";
      return T();
    }
    return future.get();
  }

  // Holds the three values that access's callback delivers: whether the core loaded, an error
  // code, and the symbol that was not found. The defaulted == compares all three.
  struct Access {
    bool ok = false;
    std::string code;
    std::string symbol;
    bool operator==(const Access&) const = default;
  };
  Access access(const std::string& core) {
    // The promise is shared with the callback, so it stays alive even if await gives up and this
    // frame returns before the reply comes.
    auto done = std::make_shared<std::promise<Access>>();
    helper->access(core, [done](bool ok, std::string code, std::string symbol) {
      done->set_value(Access{ok, std::move(code), std::move(symbol)});
    });
    return await(done->get_future());
  }
  std::string tunnelVersion() {
    auto done = std::make_shared<std::promise<std::string>>();
    // Passes an empty core path. The first test expects an empty version before any core is
    // accessed, and the core's version after.
    helper->getTunnelVersion("", [done](std::string version) { done->set_value(version); });
    return await(done->get_future());
  }
  std::optional<PlatformError> inAppUpdate(const std::string& path) {
    auto done = std::make_shared<std::promise<std::optional<PlatformError>>>();
    // Sends this test process's own pid as the process ID argument.
    helper->inAppUpdate(path, ::getpid(),
                        [done](std::optional<PlatformError> error) { done->set_value(error); });
    return await(done->get_future());
  }
  void settle() {
    auto done = std::make_shared<std::promise<bool>>();
    // iosOff is used only for its reply. The tests rely on it arriving after every message sent
    // earlier, including messages whose reply handler does nothing.
    helper->iosOff("/core.dylib", [done] { done->set_value(true); });
    await(done->get_future());
  }

  // Declared first, so system is constructed first and destroyed last. The helper is ended only
  // after helper and connection have been released.
  HelperSystem system;
  XPCEvents events;
  std::shared_ptr<XPCConnection> connection;
  std::shared_ptr<LMVHelperProtocol> helper;
};

TEST_F(HelperDaemon, AccessLoadsTheCoreLibraryAndLooksUpItsFunctions) {
  EXPECT_EQ(tunnelVersion(), "");
  EXPECT_EQ(access("/nonexistent/core.dylib"), (Access{false, "DLOPEN_FAILED", ""}));
  // The partial core exports TunnelInit and TunnelProperty but not TunnelVersion. Loading works,
  // the lookup fails, and the reply names that symbol.
  EXPECT_EQ(access(LUMAVEIL_TEST_PARTIAL_CORE), (Access{false, "DLSYM_FAILED", "TunnelVersion"}));
  EXPECT_EQ(access(LUMAVEIL_TEST_CORE), (Access{true, "", ""}));
  EXPECT_EQ(tunnelVersion(), LUMAVEIL_TEST_CORE_VERSION);
}

TEST_F(HelperDaemon, InAppUpdateAcceptsOnlyAnAbsolutePathToARegularFile) {
  // The file is written and closed, at the end of the braces, before the helper is asked about it.
  const std::string installer = system.folder() + "/Lumaveil.pkg";
  { std::ofstream(installer) << "installer"; }

  EXPECT_EQ(inAppUpdate(installer), std::nullopt);
  struct Refused {
    std::string path;
    std::string says;
  };
  // A relative name and an empty path both fail the absolute-path check. A missing file fails on
  // reading. The folder itself exists but is not a regular file.
  for (const Refused& refused :
       {Refused{"Lumaveil.pkg", "not an absolute path"}, Refused{"", "not an absolute path"},
        Refused{system.folder() + "/missing.pkg", "cannot be read"},
        Refused{system.folder(), "not a regular file"}}) {
    std::optional<PlatformError> error = inAppUpdate(refused.path);
    ASSERT_TRUE(error) << refused.path;
    // Looks for a fragment of the description, not the whole text.
    EXPECT_NE(error->localizedDescription().find(refused.says), std::string::npos)
        << error->localizedDescription();
  }
}

TEST_F(HelperDaemon, JournalsEveryMessageWithTheTokenRedacted) {
  const std::string token = "tok-5ecret-4242";
  auto done = std::make_shared<std::promise<bool>>();
  // The fourth argument is the token. Its value must show up in the journal only as <redacted>.
  helper->setToken("/core.dylib", "app", "uid-1", token, "device-1", "3.2",
                   [done] { done->set_value(true); });
  ASSERT_TRUE(await(done->get_future()));
  // iosOn's reply is not awaited; settle() then sends iosOff and waits, so all three messages are
  // journaled before the journal is read.
  helper->iosOn("/core.dylib", "1", "", true, [] {});
  settle();

  EXPECT_EQ(
      system.journal(),
      (std::vector<std::string>{
          R"({"method":"setToken","args":["/core.dylib","app","uid-1","<redacted>","device-1","3.2"]})",
          R"({"method":"iosOn","args":["/core.dylib","1","",true]})",
          R"({"method":"iosOff","args":["/core.dylib"]})"}));
  struct stat info {};
  ASSERT_EQ(::stat(system.journalPath().c_str(), &info), 0);
  // Only the owner may read or write the journal.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Nowhere below the root, nor in the daemon's command line or environment.
  for (const auto& entry : fs::recursive_directory_iterator(system.root.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(readFile(entry.path()).find(token), std::string::npos) << entry.path();
    }
  }
  // The daemon's /proc entry exposes its NUL-separated command line and environment as files,
  // which readFile takes whole.
  const std::string process = "/proc/" + std::to_string(*system.helperPid());
  EXPECT_EQ(readFile(process + "/cmdline").find(token), std::string::npos);
  EXPECT_EQ(readFile(process + "/environ").find(token), std::string::npos);
}

// Messages no host sends: the daemon answers them and keeps serving.
TEST_F(HelperDaemon, AnswersMessagesThatDoNotFitTheProtocol) {
  settle();  // the daemon runs
  // A raw client on the daemon's socket bypasses the proxy, so it can send calls that the proxy
  // would never form.
  TestClient client(system.socketPath());
  ASSERT_TRUE(client.connected());
  struct Odd {
    std::string channel;
    FlutterMethodCall call;
    std::string reply;
  };
  // An unknown method, and a known method on a channel other than kLabel, get not implemented.
  // access with an int, iosOn with a string where a bool goes, and setRule with a bare string
  // instead of a list get bad_arguments.
  const std::vector<Odd> odd{
      {HelperSystem::kLabel, {"teleport", FlutterList{}}, "not implemented"},
      {"another.service", {"getVersion", FlutterList{}}, "not implemented"},
      {HelperSystem::kLabel, {"access", FlutterList{int32_t{1}}}, "bad_arguments"},
      {HelperSystem::kLabel, {"iosOn", FlutterList{"/c", "1", "", "yes"}}, "bad_arguments"},
      {HelperSystem::kLabel, {"setRule", FlutterValue("/c")}, "bad_arguments"},
  };
  uint32_t id = 1;
  for (const Odd& message : odd) {
    client.sendCall(id, message.channel, message.call);
    // Replies are matched by id, which rises with each call, so one odd message's reply can't be
    // taken for another's.
    std::optional<FlutterReply> reply = client.readReply(id++);
    ASSERT_TRUE(reply) << message.call.method;
    const auto* error = std::get_if<FlutterError>(&*reply);
    // Folds the reply into one string: "not implemented", an error's code, or a debug rendering of
    // any success reply, which would then fail the comparison.
    const std::string got = std::holds_alternative<FlutterMethodNotImplementedReply>(*reply)
                                ? "not implemented"
                            : error ? error->code
                                    : toDebugString(*reply);
    EXPECT_EQ(got, message.reply) << message.call.method;
  }
  // After the five odd messages (ids 1 to 5), a well-formed getVersion with id 6 must still return
  // the version and build, so the daemon is still serving.
  client.sendCall(id, HelperSystem::kLabel, {"getVersion", FlutterValue()});
  EXPECT_EQ(client.readReply(id), FlutterReply(FlutterValue(FlutterList{
                                      LUMAVEIL_TEST_HELPER_VERSION, LUMAVEIL_TEST_HELPER_BUILD})));
}

}  // namespace
}  // namespace lumaveil::test
