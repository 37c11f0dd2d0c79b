/*
 * Exercises the XPC-over-sockets layer that HelperSystem assembles: the connection, its proxy, and
 * the helper that launchd starts on demand. Tests send raw messages through XPCRemoteObjectProxy,
 * then compare what XPCEvents recorded, in order: replies, errors, interruptions and
 * invalidations. They cover a missing helper, on-demand start and reply order, a killed or exited
 * helper starting again, messages outliving their proxy, a stranger on the socket, a replaced
 * helper binary, a connection without an interface, and descriptors or processes left behind.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "tests/linux/child_process.h"
#include "tests/linux_xpc/helper_system.h"

namespace lumaveil::test {
namespace {

namespace fs = std::filesystem;

// The recorded text of the current helper's getVersion reply, built from the build's version and
// build strings. kOldVersion is the same text for the old helper binary.
const std::string kCurrentVersion = std::string("reply version [\"") +
                                    LUMAVEIL_TEST_HELPER_VERSION + "\", \"" +
                                    LUMAVEIL_TEST_HELPER_BUILD + "\"]";
const std::string kOldVersion = R"(reply version ["1.0.0", "1"])";

class XPCOverSockets : public testing::Test {
 protected:
  void getVersion(const std::shared_ptr<XPCRemoteObjectProxy>& proxy) {
    // Records the reply under "version", so it appears as "reply version [...]".
    proxy->send("getVersion", {}, events.replyRecorder("version"));
  }

  HelperSystem system;
  XPCEvents events;
};

TEST_F(XPCOverSockets, WithNothingInstalledTheFirstMessageInvalidatesForGood) {
  auto connection = system.connect(events);
  auto proxy = HelperSystem::proxy(connection, events);
  ASSERT_TRUE(proxy);  // a proxy even though no daemon will answer

  getVersion(proxy);
  // With no helper installed, the first message fires the error handler and invalidates the
  // connection. The second send fails as well, but invalidated is recorded only once.
  EXPECT_EQ(events.waitFor("error"), "error 4099");
  getVersion(proxy);
  ASSERT_TRUE(events.waitForCount("error", 2));

  EXPECT_EQ(events.count("invalidated"), 1u);
  EXPECT_EQ(events.count("interrupted"), 0u);
  EXPECT_EQ(events.count("reply"), 0u);
  EXPECT_FALSE(system.helperPid());
}

// The main queue never runs in this test: the replies cannot be going through it.
TEST_F(XPCOverSockets, LaunchdStartsTheHelperAndRepliesComeInOrderOnTheConnectionsQueue) {
  system.install();
  auto connection = system.connect(events);
  auto proxy = HelperSystem::proxy(connection, events);
  getVersion(proxy);
  // Twenty setRule calls queued behind getVersion. Each records under its index, so events.all()
  // shows the order the replies came in.
  for (int i = 0; i < 20; ++i) {
    proxy->send("setRule", {"/core.dylib", "rule " + std::to_string(i)},
                events.replyRecorder(std::to_string(i)));
  }
  ASSERT_TRUE(events.waitForCount("reply", 21)) << testing::PrintToString(events.all());

  std::vector<std::string> expected{kCurrentVersion};
  // setRule replies carry no values, so each one is recorded as "reply <i> []".
  for (int i = 0; i < 20; ++i) expected.push_back("reply " + std::to_string(i) + " []");
  EXPECT_EQ(events.all(), expected);
  // All replies came on a single thread, and that thread is not the test's own.
  EXPECT_EQ(events.threads().size(), 1u);
  EXPECT_EQ(events.threads().count(std::this_thread::get_id()), 0u);
  EXPECT_TRUE(system.helperPid());
  const std::vector<std::string> journal = system.journal();
  ASSERT_EQ(journal.size(), 21u);
  // An empty argument list is journaled as [], whereas a null argument value is journaled as null.
  EXPECT_EQ(journal[0], R"({"method":"getVersion","args":[]})");
  EXPECT_EQ(journal[20], R"({"method":"setRule","args":["/core.dylib","rule 19"]})");
}

TEST_F(XPCOverSockets, AKilledHelperInterruptsAndTheNextMessageStartsItAgain) {
  system.install();
  auto connection = system.connect(events);
  auto proxy = HelperSystem::proxy(connection, events);
  getVersion(proxy);
  ASSERT_FALSE(events.waitFor("reply").empty());
  // The first reply shows that launchd started the helper. Its pid is kept to compare with the
  // restarted one.
  const pid_t first = *system.helperPid();

  ::kill(first, SIGKILL);
  // After SIGKILL, the connection records interrupted, not invalidated, and stays usable.
  EXPECT_EQ(events.waitFor("interrupted"), "interrupted");
  // Waits for launchd to reap the dead helper before sending again, so the next message starts a
  // new process.
  ASSERT_TRUE(system.launchd.waitForExit(HelperSystem::kLabel, std::chrono::seconds(5)));
  getVersion(proxy);

  ASSERT_TRUE(events.waitForCount("reply", 2));
  ASSERT_TRUE(system.helperPid());
  EXPECT_NE(*system.helperPid(), first);
  EXPECT_EQ(events.all(),
            (std::vector<std::string>{kCurrentVersion, "interrupted", kCurrentVersion}));
}

TEST_F(XPCOverSockets, ExitHelperEndsTheDaemonCleanlyAndLaunchdStartsItOnTheNextMessage) {
  system.install();
  auto connection = system.connect(events);
  auto proxy = HelperSystem::proxy(connection, events);
  getVersion(proxy);
  ASSERT_FALSE(events.waitFor("reply").empty());

  // exitHelper gets an empty reply handler, and no reply is expected.
  proxy->send("exitHelper", {}, XPCReplyHandler());
  EXPECT_EQ(events.waitFor("interrupted"), "interrupted");
  ASSERT_TRUE(system.launchd.waitForExit(HelperSystem::kLabel, std::chrono::seconds(5)));
  // On a clean exit, the daemon has journaled exitHelper and removed both its socket and its pid
  // file.
  EXPECT_EQ(system.journal().back(), R"({"method":"exitHelper","args":[]})");
  EXPECT_FALSE(fs::exists(system.socketPath()));
  EXPECT_FALSE(fs::exists(system.rootPath("/var/run/com.lumaveil.mac.helper.pid")));

  // The same proxy still works: launchd starts the helper again, and the connection is never
  // invalidated.
  getVersion(proxy);
  EXPECT_TRUE(events.waitForCount("reply", 2));
  EXPECT_EQ(events.count("invalidated"), 0u);
}

// As when the helper client drops its proxy for a re-installed helper right after telling the old
// one to exit: what was sent still goes out, and replies still come.
TEST_F(XPCOverSockets, MessagesInFlightOutliveTheProxyTheyWereSentThrough) {
  system.install();
  {
    auto connection = system.connect(events);
    auto proxy = HelperSystem::proxy(connection, events);
    getVersion(proxy);
    proxy->send("access", {LUMAVEIL_TEST_CORE}, events.replyRecorder("access"));
    proxy->send("exitHelper", {}, XPCReplyHandler());
  }
  EXPECT_TRUE(events.waitForCount("reply", 2));
  EXPECT_TRUE(system.launchd.waitForExit(HelperSystem::kLabel, std::chrono::seconds(5)));
  // Both replies arrive although their proxy is gone. exitHelper adds no event.
  EXPECT_EQ(events.all(),
            (std::vector<std::string>{kCurrentVersion, R"(reply access [true, "", ""])"}));
}

TEST_F(XPCOverSockets, AStrangerOnTheSocketInvalidatesBeforeAnyMessageReachesIt) {
  system.install();
  // The impostor binds the helper's socket path itself, so the parent folder must exist. Waiting
  // for "listening" makes sure it is bound before the connection tries.
  fs::create_directories(fs::path(system.socketPath()).parent_path());
  ChildProcess impostor({LUMAVEIL_TEST_IMPOSTOR, system.socketPath()});
  ASSERT_EQ(impostor.readLine(std::chrono::seconds(5)), "listening");

  auto connection = system.connect(events);
  auto proxy = HelperSystem::proxy(connection, events);
  getVersion(proxy);

  EXPECT_EQ(events.waitFor("invalidated"), "invalidated");
  // The connection gives error then invalidated, and the impostor reports zero bytes, so the
  // getVersion message never reached it. The real helper was not started either.
  EXPECT_EQ(events.all(), (std::vector<std::string>{"error 4099", "invalidated"}));
  EXPECT_EQ(impostor.readLine(std::chrono::seconds(5)), "received 0 bytes");
  EXPECT_FALSE(system.helperPid());
}

// A re-install replaces the file under a running helper. The connection that reached it keeps
// working; a new connection waits until the old one exits and then reaches the new one.
TEST_F(XPCOverSockets, AHelperRunningAReplacedCopyServesUntilItIsToldToExit) {
  // The old binary is installed and started first, and its reply carries kOldVersion.
  system.carry(LUMAVEIL_TEST_OLD_HELPER);
  system.install();
  XPCEvents oldEvents;
  auto oldConnection = system.connect(oldEvents);
  auto oldProxy = HelperSystem::proxy(oldConnection, oldEvents);
  oldProxy->send("getVersion", {}, oldEvents.replyRecorder("version"));
  ASSERT_EQ(oldEvents.waitFor("reply"), kOldVersion);

  // Re-installing replaces the file while the old helper keeps running.
  system.carry(LUMAVEIL_TEST_HELPER);
  system.install();
  auto newConnection = system.connect(events);
  getVersion(HelperSystem::proxy(newConnection, events));
  // The old connection still reaches the old helper, while the new connection's getVersion waits
  // unanswered.
  oldProxy->send("getVersion", {}, oldEvents.replyRecorder("version"));
  ASSERT_TRUE(oldEvents.waitForCount("reply", 2));
  EXPECT_EQ(events.count("reply"), 0u);
  // Once the old helper exits, the waiting message reaches the new helper and is answered with the
  // current version.
  oldProxy->send("exitHelper", {}, XPCReplyHandler());

  EXPECT_EQ(events.waitFor("reply"), kCurrentVersion);
  EXPECT_EQ(oldEvents.waitFor("interrupted"), "interrupted");
  EXPECT_EQ(events.count("invalidated"), 0u);
}

TEST_F(XPCOverSockets, WithoutAnInterfaceThereIsNoProxyAndTheErrorHandlerSaysWhy) {
  // No remote interface is set, so asking for a proxy returns none, and the error handler records
  // once.
  auto connection = system.connector.connectionWithMachServiceName(HelperSystem::kLabel,
                                                                   NSXPCConnectionPrivileged);
  connection->resume();
  EXPECT_FALSE(HelperSystem::proxy(connection, events));
  EXPECT_EQ(events.all(), std::vector<std::string>{"error 4099"});
}

// Lists where each open descriptor of a /proc process points. A link that can't be read yields an
// empty path instead of throwing.
std::vector<std::string> openDescriptors(const std::string& process) {
  std::vector<std::string> targets;
  for (const auto& entry : fs::directory_iterator("/proc/" + process + "/fd")) {
    std::error_code ignored;
    targets.push_back(fs::read_symlink(entry.path(), ignored).string());
  }
  return targets;
}

TEST(XPCResources, NoDescriptorOrProcessIsLeftBehind) {
  // Counts this process's descriptors before the system exists, to compare once it is destroyed.
  const size_t before = openDescriptors("self").size();
  {
    HelperSystem system;
    // A descriptor the test holds without close-on-exec must not reach the daemon.
    const std::string marker = system.folder() + "/marker";
    const int inherited = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
    system.install();
    pid_t helper = 0;
    {
      XPCEvents events;
      auto connection = system.connect(events);
      HelperSystem::proxy(connection, events)
          ->send("getVersion", {}, events.replyRecorder("version"));
      ASSERT_FALSE(events.waitFor("reply").empty());
      helper = *system.helperPid();
      // None of the helper's open descriptors may point at the marker file.
      for (const auto& target : openDescriptors(std::to_string(helper))) {
        EXPECT_NE(target, marker);
      }
    }
    ::close(inherited);
    // endHelper waits until launchd has reaped the helper, so signal 0 to its old pid then fails
    // with ESRCH.
    system.endHelper();
    // Reaped, not a zombie: the process id is gone.
    EXPECT_EQ(::kill(helper, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
  // Once the system is destroyed, this process holds as many descriptors as before.
  EXPECT_EQ(openDescriptors("self").size(), before);
}

}  // namespace
}  // namespace lumaveil::test
