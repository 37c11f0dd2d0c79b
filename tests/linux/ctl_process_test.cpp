// lumaveil-ctl as a process against a serving host: its arguments, its one line of JSON and its
// exit statuses, and `listen`.

#include <gtest/gtest.h>

#include <thread>

#include "tests/linux/child_process.h"
#include "tests/linux/serving_host.h"
#include "tests/linux/temp_folder.h"

namespace lumaveil::test {
namespace {

using namespace std::chrono_literals;

// Runs a host on a socket in a temporary folder, with a handler on the vpn channel whose method
// names choose the kind of reply.
class CtlProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(host_.listenError()) << *host_.listenError();
    auto echo = host_.messenger.makeMethodChannel("com.lumaveil.app/vpn");
    // The handler records the arguments of every call; "never" stores its result without
    // answering, so the caller times out.
    echo->setMethodCallHandler([this](const FlutterMethodCall& call, FlutterResult result) {
      lastArguments_ = toDebugString(call.arguments);
      if (call.method == "echo") {
        result(call.arguments);
      } else if (call.method == "fail") {
        result(FlutterError{"xpc_connection_error", "no helper", FlutterList{int32_t{1}}});
      } else if (call.method == "never") {
        held_ = std::move(result);
      } else {
        result(FlutterMethodNotImplemented);
      }
    });
    // The handler is installed before the host starts, so no call can arrive without it.
    host_.start();
  }

  struct Run {
    int status;
    std::string out;
    std::string err;
  };
  Run ctl(std::vector<std::string> args) {
    // The socket option is placed first; the unreachable case passes a second --socket later and
    // expects that one to win.
    args.insert(args.begin(), {LUMAVEIL_CTL_PATH, "--socket", socketPath_});
    ChildProcess child(args);
    // Waiting collects all output and the exit status before the child is destroyed.
    const int status = child.wait();
    return {status, child.out(), child.err()};
  }
  std::string lastArguments() {
    // Read on the host's main thread, where the handler writes it.
    return host_.onMain([this] { return lastArguments_; });
  }

  // Touched on the host's main thread only, and outliving its loop.
  std::string lastArguments_;
  // Keeps the result of the "never" call alive and unanswered until the fixture ends.
  FlutterResult held_;
  TempFolder folder_;
  const std::string socketPath_ = folder_.path() + "/host.sock";
  // Declared after folder_ and socketPath_, so the host is destroyed before its folder is removed.
  ServingHost host_{socketPath_};
};

TEST_F(CtlProcessTest, RepliesAsOneJsonLineWithTheirExitStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* arguments;  // as the host received them
  };
  // Exit status 0 is a result, 1 an error and 2 not implemented; KEY=VALUE words arrive as a
  // string map, while --args-json keeps types, so 5000000000 becomes an int64.
  const Case cases[] = {
      {{"call", "vpn", "echo"}, 0, "{\"result\":null}\n", "null"},
      {{"call", "vpn", "echo", "ip=1.2.3.4", "port=443"},
       0,
       "{\"result\":{\"ip\":\"1.2.3.4\",\"port\":\"443\"}}\n",
       "{\"ip\": \"1.2.3.4\", \"port\": \"443\"}"},
      {{"call", "com.lumaveil.app/vpn", "echo", "--args-json",
        "[1, 5000000000, 1.5, true, {\"k\": null}]"},
       0,
       "{\"result\":[1,5000000000,1.5,true,{\"k\":null}]}\n",
       "[i32:1, i64:5000000000, f64:1.5, true, {\"k\": null}]"},
      {{"call", "vpn", "fail"},
       1,
       "{\"error\":{\"code\":\"xpc_connection_error\",\"message\":\"no "
       "helper\",\"details\":[1]}}\n",
       "null"},
      {{"call", "vpn", "unknown"}, 2, "{\"notImplemented\":true}\n", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Run run = ctl(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(lastArguments(), c.arguments);
  }
  // A channel with no handler also answers not implemented, exiting 2.
  Run noChannel = ctl({"call", "app", "windows"});
  EXPECT_EQ(noChannel.status, 2);
  EXPECT_EQ(noChannel.out, "{\"notImplemented\":true}\n");
}

TEST_F(CtlProcessTest, UnreachableOrSilentHostExitsWithThree) {
  // A 0.3 second timeout against the never-answering method gives status 3 and nothing on standard
  // output.
  Run silent = ctl({"--timeout", "0.3", "call", "vpn", "never"});
  EXPECT_EQ(silent.status, 3);
  EXPECT_EQ(silent.out, "");
  EXPECT_NE(silent.err.find("did not answer"), std::string::npos) << silent.err;

  Run unreachable = ctl({"--socket", folder_.path() + "/none.sock", "call", "vpn", "echo"});
  EXPECT_EQ(unreachable.status, 3);
  EXPECT_EQ(unreachable.out, "");
  EXPECT_NE(unreachable.err.find("cannot reach"), std::string::npos) << unreachable.err;
}

TEST_F(CtlProcessTest, BadArgumentsAreRefusedBeforeConnecting) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"call", "vpn", "echo", "novalue"},
                                             {"call", "vpn", "echo", "a=b", "--args-json", "1"},
                                             {"call", "vpn", "echo", "--args-json", "{not json"},
                                             {"call", "vpn"},
                                             {"--timeout", "0", "call", "vpn", "echo"}}) {
    Run run = ctl(args);
    // Usage errors exit above 3, which keeps them apart from the host outcomes 0 to 3, and print
    // nothing on standard output.
    EXPECT_GT(run.status, 3) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(CtlProcessTest, ListenPrintsEveryHostCall) {
  ChildProcess listener({LUMAVEIL_CTL_PATH, "--socket", socketPath_, "listen"});
  // Polls up to 500 × 10 ms, five seconds, until the listener has connected; calls made before
  // that would not reach it.
  for (int i = 0; i < 500 && host_.onMain([this] { return host_.server.clientCount(); }) == 0;
       ++i) {
    std::this_thread::sleep_for(10ms);
  }
  auto deepLink = host_.messenger.makeMethodChannel("lumaveil.platform/deep_link");
  deepLink->invokeMethod("link", FlutterValue("https://a.example.test/open?x=1"));
  deepLink->invokeMethod("link", FlutterValue(FlutterList{int32_t{1}}));
  // Lines arrive in the order the calls were made, each within five seconds.
  EXPECT_EQ(listener.readLine(5s),
            "{\"channel\":\"lumaveil.platform/deep_link\",\"method\":\"link\","
            "\"arguments\":\"https://a.example.test/open?x=1\"}");
  EXPECT_EQ(listener.readLine(5s),
            "{\"channel\":\"lumaveil.platform/deep_link\",\"method\":\"link\",\"arguments\":[1]}");
  // The host going away ends listening normally.
  host_.onMain([this] {
    // The server is closed on the host's main thread; the listener must then exit with status 0.
    host_.server.close();
    return 0;
  });
  EXPECT_EQ(listener.wait(), 0) << listener.err();
}

}  // namespace
}  // namespace lumaveil::test
