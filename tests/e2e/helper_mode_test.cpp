// Helper mode end to end: the real host from the helper bundle, which installs the helper daemon
// into a temporary system root, has launchd start it, and drives it over XPC; the daemon's
// journal shows what reached it.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "tests/e2e/host_process.h"
#include "tests/linux/temp_folder.h"

#ifndef LUMAVEIL_OLD_HELPER_PATH
// Built beside the bundles from the same sources, with build "1".
#define LUMAVEIL_OLD_HELPER_PATH LUMAVEIL_BUNDLES_DIR "/../bundle/helper/lumaveil-helper-old"
#endif

namespace lumaveil::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A distinctive value that the token test later searches for in every file and process record.
constexpr const char* kToken = "e2e-H3LPER-T0KEN-51c7";
// These system paths are only ever used prefixed by a HelperRoot's path, so the tests never touch
// the machine's real ones.
constexpr const char* kInstalled = "/Library/PrivilegedHelperTools/com.lumaveil.mac.helper";
constexpr const char* kJournal = "/var/log/com.lumaveil.mac.helper.journal";
constexpr const char* kPidFile = "/var/run/com.lumaveil.mac.helper.pid";

// A missing file reads as an empty string, which helperPid takes to mean no daemon.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A missing file gives an empty list, so journal() of a root whose daemon never ran is empty.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> found;
  for (std::string line; std::getline(in, line);) found.push_back(line);
  return found;
}

// Polls every 20 ms; the condition is checked at least once, and the result is true as soon as it
// holds, false once the deadline has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds patience = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string coreLibrary() {
  return bundlePath("helper") + "/Contents/Frameworks/core.dylib";
}

// A journal line as the daemon writes it.
std::string message(const std::string& method, const std::vector<std::string>& args,
                    const std::string& tail = "") {
  std::string line = R"({"method":")" + method + R"(","args":[)";
  // For message("setForce", {core, "off"}) this gives
  // {"method":"setForce","args":["<core>","off"]}.
  for (size_t i = 0; i < args.size(); ++i) line += (i ? ",\"" : "\"") + args[i] + "\"";
  // The tail goes in unquoted, after a comma only when there are arguments: iosOn's tail "true"
  // ends the list as ,"doh",true].
  if (!tail.empty()) line += (args.empty() ? "" : ",") + tail;
  return line + "]}";
}

// A system root whose helper daemon is ended when the test is over. The daemon outlives the host
// (launchd keeps a daemon running), so it is ended only after the host has gone: a host still
// running would see the helper go away and have it started again.
class HelperRoot {
 public:
  // temp_ is declared before path_, so it is built first and path_ can use its path.
  HelperRoot() : path_(temp_.path() + "/system") {}
  // The destructor body runs before temp_ is destroyed, so the daemon is stopped before its folder
  // is removed.
  ~HelperRoot() { endHelper(); }
  const std::string& path() const { return path_; }
  // root("/Library/x") is the same path inside this root.
  std::string operator()(const std::string& systemPath) const { return path_ + systemPath; }

  // The running daemon of this root, if any.
  std::optional<pid_t> helperPid() const {
    // No PID file, or an empty one, means no daemon; a non-numeric file makes std::stol throw.
    const std::string text = readFile(path_ + kPidFile);
    if (text.empty()) return std::nullopt;
    const pid_t pid = static_cast<pid_t>(std::stol(text));
    // The PID is accepted only when that process's command line names this root, so a reused PID
    // or another root's daemon is never signalled.
    if (readFile("/proc/" + std::to_string(pid) + "/cmdline").find(path_) == std::string::npos) {
      return std::nullopt;
    }
    return pid;
  }
  // Signals the daemon and waits until it has ended.
  void endHelper(int signal = SIGTERM) const {
    const auto pid = helperPid();
    if (!pid) return;
    // The pidfd is opened before the signal, so it still refers to this process after it exits; if
    // it cannot be opened the signal is sent without waiting.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
    ::kill(*pid, signal);
    if (process < 0) return;
    // The pidfd becomes readable when the process ends; the wait gives up after 10000 ms.
    pollfd ended{process, POLLIN, 0};
    ::poll(&ended, 1, 10000);
    ::close(process);
  }
  std::vector<std::string> journal() const { return lines(path_ + kJournal); }

 private:
  TempFolder temp_;
  std::string path_;
};

// The extra arguments go to the host process unchanged; the refusal cases use them to pick an
// authorization outcome.
HostProcess::Options helperMode(const HelperRoot& root, std::vector<std::string> extra = {}) {
  HostProcess::Options options;
  options.mode = "helper";
  options.systemRoot = root.path();
  options.extraArguments = std::move(extra);
  return options;
}

// Each setting must be answered with null; a failed assertion here ends only this function, and
// the calling test goes on.
void sendSettings(HostProcess& host) {
  ASSERT_TRUE(
      isNullResult(host.vpn("init", FlutterValue::stringMap({{"app", "lumaveil-desktop"},
                                                             {"device_name", "bench"},
                                                             {"device_brand", "acme"},
                                                             {"device_model", "m1"},
                                                             {"device_os_version", "14.2"}}))));
  ASSERT_TRUE(isNullResult(host.vpn("set_token", FlutterValue::stringMap({{"app", "lumaveil"},
                                                                          {"uid", "u-1"},
                                                                          {"token", kToken},
                                                                          {"device", "dev-1"},
                                                                          {"version", "2.0"}}))));
  ASSERT_TRUE(isNullResult(
      host.vpn("set_hive",
               FlutterValue::stringMap({{"ip", "10.1.2.3"}, {"port", "8443"}, {"hive", "eu-1"}}))));
  ASSERT_TRUE(
      isNullResult(host.vpn("set_force_routing", FlutterValue::stringMap({{"state", "off"}}))));
  ASSERT_TRUE(isNullResult(host.vpn("set_rule", FlutterValue::stringMap({{"rules", "a|b"}}))));
}

// What a freshly started helper receives once the host has noticed it: access, then every
// stored setting (sendSettings), in this order.
std::vector<std::string> resentSettings() {
  // The journal shows the token as <redacted>, and setHive carries four more values than
  // sendSettings passed.
  const std::string core = coreLibrary();
  return {message("access", {core}),
          message("tunnelInit", {core, "lumaveil-desktop", "bench", "acme", "m1", "14.2"}),
          message("setToken", {core, "lumaveil", "u-1", "<redacted>", "dev-1", "2.0"}),
          message("setHive", {core, "10.1.2.3", "8443", "eu-1", "tls", "6400", "0", "off"}),
          message("setForce", {core, "off"}),
          message("setRule", {core, "a|b"})};
}

// Past the end it yields an empty list instead of an out-of-range iterator, so a short journal
// just fails the comparison.
std::vector<std::string> tail(const std::vector<std::string>& all, size_t from) {
  return from < all.size() ? std::vector<std::string>(all.begin() + from, all.end())
                           : std::vector<std::string>();
}

// Until the first access nothing is installed; that access copies the carried helper byte for
// byte, and the daemon hears getVersion before access.
TEST(HelperMode, TheFirstAccessInstallsTheHelperAndAsksItsVersionFirst) {
  HelperRoot root;
  HostProcess host(helperMode(root));
  ASSERT_TRUE(host.ready()) << host.err();
  EXPECT_FALSE(fs::exists(root(kInstalled)));

  ASSERT_TRUE(isNullResult(host.vpn("access"))) << host.err();

  EXPECT_EQ(readFile(root(kInstalled)),
            readFile(bundlePath("helper") + "/Contents/Library/LaunchServices/"
                                            "com.lumaveil.mac.helper"));
  EXPECT_EQ(root.journal(), (std::vector<std::string>{message("getVersion", {}),
                                                      message("access", {coreLibrary()})}));
  // The carried helper is current: nothing is re-installed or told to exit.
  ASSERT_TRUE(isNullResult(host.vpn("access")));
  // The second access adds one journal line and no getVersion or exitHelper.
  EXPECT_EQ(root.journal().size(), 3u);
}

// After on, a helper killed with SIGKILL is started again and the host sends the new one access,
// every stored setting and the same iosOn.
TEST(HelperMode, OnReachesTheHelperAndARestartedHelperGetsEverythingAgain) {
  HelperRoot root;
  HostProcess host(helperMode(root));
  ASSERT_TRUE(host.ready()) << host.err();
  sendSettings(host);
  ASSERT_TRUE(isNullResult(host.vpn("access")));
  ASSERT_TRUE(isNullResult(host.vpn(
      "on", FlutterValue::stringMap({{"tlsMode", "1"}, {"dnsMode", "doh"}, {"useProxy", "yes"}}))));
  const std::string iosOn = message("iosOn", {coreLibrary(), "1", "doh"}, "true");
  EXPECT_EQ(root.journal().back(), iosOn);

  const pid_t first = *root.helperPid();
  const size_t before = root.journal().size();
  root.endHelper(SIGKILL);
  std::vector<std::string> expected = resentSettings();
  expected.push_back(iosOn);
  // Wait until enough lines have arrived, then compare them exactly.
  EXPECT_TRUE(eventually([&] { return tail(root.journal(), before).size() >= expected.size(); }));
  EXPECT_EQ(tail(root.journal(), before), expected);
  ASSERT_TRUE(root.helperPid());
  EXPECT_NE(*root.helperPid(), first);

  // The token went to the daemon and nowhere else: no file, log line or command line has it.
  const std::string helper = "/proc/" + std::to_string(*root.helperPid());
  const std::string self = "/proc/" + std::to_string(host.pid());
  // The host is ended before the scan so everything it writes is in place; the helper's /proc
  // paths were taken while it was known to be running.
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
  // Every regular file under the root, including the journal, the PID file and the installed
  // helper, must lack the token.
  for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(readFile(entry.path()).find(kToken), std::string::npos) << entry.path();
  }
  for (const std::string& text :
       {host.out(), host.err(), readFile(helper + "/cmdline"), readFile(helper + "/environ")}) {
    EXPECT_EQ(text.find(kToken), std::string::npos);
  }
}

// The old helper is installed before the host starts, so the settings reach it and the first
// access finds it out of date.
TEST(HelperMode, AnOlderHelperIsReplacedToldToExitAndTheNewOneGetsTheSettingsLater) {
  HelperRoot root;
  fs::create_directories(fs::path(root(kInstalled)).parent_path());
  fs::copy_file(LUMAVEIL_OLD_HELPER_PATH, root(kInstalled));
  HostProcess host(helperMode(root));
  ASSERT_TRUE(host.ready()) << host.err();
  sendSettings(host);  // these reach the old helper
  const size_t before = root.journal().size();

  ASSERT_TRUE(isNullResult(host.vpn("access")));
  const auto answered = std::chrono::steady_clock::now();
  // Four lines: the old helper's three, plus at least the first one from its replacement.
  ASSERT_TRUE(eventually([&] { return root.journal().size() >= before + 4; }));
  const auto resent = std::chrono::steady_clock::now();

  // The running helper was asked its build (1, older than the carried 2), had access, and was
  // told to exit once the carried helper had been installed over it.
  const std::vector<std::string> journal = tail(root.journal(), before);
  EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + 3),
            (std::vector<std::string>{message("getVersion", {}), message("access", {coreLibrary()}),
                                      message("exitHelper", {})}));
  EXPECT_EQ(readFile(root(kInstalled)),
            readFile(bundlePath("helper") + "/Contents/Library/LaunchServices/"
                                            "com.lumaveil.mac.helper"));
  // The new helper hears from the host two seconds after the update: access, then the settings.
  EXPECT_GE(resent - answered, 1500ms);
  EXPECT_LE(resent - answered, 5s);
  EXPECT_TRUE(
      eventually([&] { return root.journal().size() >= before + 3 + resentSettings().size(); }));
  EXPECT_EQ(tail(root.journal(), before + 3), resentSettings());
}

// Quitting waits for the helper's answer to iosOff, so the host must end well under the
// five-second limit.
TEST(HelperMode, QuitTurnsTheVPNOffAndEndsAsSoonAsTheHelperAnswers) {
  HelperRoot root;
  HostProcess host(helperMode(root));
  ASSERT_TRUE(host.ready()) << host.err();
  sendSettings(host);
  ASSERT_TRUE(isNullResult(host.vpn("on")));

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(isNullResult(host.call("lumaveil.platform/application", "quit")));
  EXPECT_EQ(host.wait(), 0) << host.err();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
  EXPECT_EQ(root.journal().back(), message("iosOff", {coreLibrary()}));
}

// name becomes the test name, arguments go to the host, carried says whether the bundle keeps its
// helper, and message is the expected text after the common prefix.
struct RefusedInstall {
  const char* name;
  std::vector<std::string> arguments;
  bool carried;
  std::string message;
};

class HelperModeInstall : public testing::TestWithParam<RefusedInstall> {};

// Each refusal reaches the interface as the connection error with the system's own words.
TEST_P(HelperModeInstall, ARefusedInstallationIsAConnectionError) {
  const RefusedInstall& c = GetParam();
  HelperRoot root;
  TempFolder copy;
  HostProcess::Options options = helperMode(root, c.arguments);
  std::string message = c.message;
  // Without a carried helper the host runs from a copied bundle with the helper removed, and the
  // message gains that helper's full path.
  if (!c.carried) {
    options.bundle = copy.path() + "/Lumaveil.app";
    fs::copy(bundlePath("helper"), options.bundle, fs::copy_options::recursive);
    const std::string carried =
        options.bundle + "/Contents/Library/LaunchServices/com.lumaveil.mac.helper";
    fs::remove(carried);
    message += "The helper tool " + carried + " is missing from the application bundle";
  }
  HostProcess host(options);
  ASSERT_TRUE(host.ready()) << host.err();

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto error = errorResult(host.vpn("access"));
    ASSERT_TRUE(error) << host.err();
    EXPECT_EQ(error->code, "xpc_connection_error");
    EXPECT_EQ(error->message, "Helper installation error. " + message);
  }
  EXPECT_FALSE(fs::exists(root(kInstalled)));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, HelperModeInstall,
    testing::Values(
        RefusedInstall{"EmptyAuthorizationDenied",
                       {"--authorization", "deny-empty"},
                       true,
                       "Unable to get a valid empty authorization reference to load Helper "
                       "daemon"},
        RefusedInstall{"PromptCancelled",
                       {"--authorization", "deny"},
                       true,
                       "Unable to get a valid loading authorization reference to load Helper "
                       "daemon"},
        RefusedInstall{
            "HelperMissingFromTheBundle", {}, false, "Error while installing the Helper: "}),
    [](const testing::TestParamInfo<RefusedInstall>& info) { return info.param.name; });

// The update call passes the installer path to the helper; the journal line ends with the host's
// PID.
TEST(HelperModeUpdate, TheHelperChecksTheInstallerAndItsAnswerReachesTheInterface) {
  HelperRoot root;
  HostProcess host(helperMode(root));
  ASSERT_TRUE(host.ready()) << host.err();
  const std::string installer = root.path() + "/Lumaveil-2.0.pkg";
  fs::create_directories(root.path());
  std::ofstream(installer) << "installer";
  auto update = [&](const std::string& path) {
    return host.call("com.lumaveil.app/inAppUpdate", "inAppUpdate",
                     FlutterValue::stringMap({{"installerPath", path}}));
  };

  EXPECT_TRUE(isNullResult(update(installer))) << host.err();
  EXPECT_EQ(root.journal().back(), message("inAppUpdate", {installer}, std::to_string(host.pid())));

  struct Refused {
    std::string path;
    std::string says;
  };
  // A file that does not exist and a relative path are each refused with INSTALL_FAILED, and the
  // details name the reason.
  for (const Refused& refused : {Refused{root.path() + "/missing.pkg", "cannot be read"},
                                 Refused{"Lumaveil-2.0.pkg", "not an absolute path"}}) {
    auto error = errorResult(update(refused.path));
    ASSERT_TRUE(error) << refused.path;
    EXPECT_EQ(error->code, "INSTALL_FAILED");
    EXPECT_EQ(error->message, "Installer failed");
    const auto* details = error->details.getIf<std::string>();
    ASSERT_TRUE(details);
    EXPECT_NE(details->find(refused.says), std::string::npos) << *details;
  }
}

}  // namespace
}  // namespace lumaveil::test
