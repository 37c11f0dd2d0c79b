// The account token goes where it must (the extension's start options and provider messages, the
// helper's messages, again after the helper restarts) and nowhere else: no standard output or
// error of any process, no system-log line, no file under the system root, no command line or
// environment of the host, the extension or the helper holds it, raw, in hex or in base64.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/linux/temp_folder.h"
#include "tests/soak/broken_frames.h"
#include "tests/soak/frame_socket.h"
#include "tests/soak/process_probe.h"
#include "tests/soak/secret_forms.h"
#include "tests/soak/spawned_host.h"

namespace lumaveil::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSystemLog = "/var/log/syslog";
constexpr const char* kHelperPidFile = "/var/run/com.lumaveil.mac.helper.pid";
constexpr const char* kHelperJournal = "/var/log/com.lumaveil.mac.helper.journal";
constexpr const char* kTunnelJournal = "/var/log/packet-tunnel.journal";
constexpr const char* kRedacted = R"(\"token\":\"<redacted>\")";

std::string bundle(const std::string& mode) {
  return std::string(LUMAVEIL_BUNDLES_DIR) + "/" + mode + "/Lumaveil.app";
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds patience = 15s) {
  for (auto deadline = std::chrono::steady_clock::now() + patience; !condition();
       std::this_thread::sleep_for(20ms)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Everything searched, and where the secret turned up.
class SecretSearch {
 public:
  explicit SecretSearch(const SecretForms& forms)
      : forms_(forms), systemLogStart_(systemLogSize()) {}

  void text(const std::string& where, const std::string& content) {
    ++places_;
    if (auto form = forms_.findIn(content)) hits_.push_back(where + " (" + *form + ")");
  }
  // The command line and environment of a running process.
  void process(const std::string& who, pid_t pid) {
    for (const char* file : {"cmdline", "environ"}) {
      const std::string content = procFile(pid, file);
      EXPECT_FALSE(content.empty()) << who << " " << file << " could not be read";
      text(who + " /proc/" + std::to_string(pid) + "/" + file, content);
    }
  }
  void filesUnder(const std::string& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) text(entry.path().string(), readWholeFile(entry.path()));
    }
  }
  // What the system log gained since the search began, where the machine lets us read it.
  void systemLog() {
    std::ifstream log(kSystemLog, std::ios::binary);
    if (!log) return;
    log.seekg(static_cast<std::streamoff>(std::min(systemLogStart_, systemLogSize())));
    text(kSystemLog, std::string(std::istreambuf_iterator<char>(log), {}));
  }

  const std::vector<std::string>& hits() const { return hits_; }
  size_t places() const { return places_; }

 private:
  static size_t systemLogSize() {
    std::error_code error;
    const auto size = fs::file_size(kSystemLog, error);
    return error ? 0 : static_cast<size_t>(size);
  }

  const SecretForms& forms_;
  size_t systemLogStart_;
  size_t places_ = 0;
  std::vector<std::string> hits_;
};

FlutterValue tokenArguments(const std::string& token) {
  return FlutterValue::stringMap({{"app", "lumaveil"},
                                  {"uid", "u-1"},
                                  {"token", token},
                                  {"device", "dev-1"},
                                  {"version", "2.0"}});
}

bool isNull(const std::optional<FlutterReply>& reply) {
  return reply && std::holds_alternative<FlutterValue>(*reply) &&
         std::get<FlutterValue>(*reply).isNull();
}

// The calls of a session that reach every path the token travels, before "on".
void sendSettings(FrameSocket& vpn, const std::string& token) {
  const auto call = [&](const std::string& method, FlutterValue arguments) {
    EXPECT_TRUE(isNull(vpn.call(kVpnChannel, {method, std::move(arguments)}))) << method;
  };
  call("access", {});
  call("init", FlutterValue::stringMap({{"app", "lumaveil-desktop"},
                                        {"device_name", "bench"},
                                        {"device_brand", "acme"},
                                        {"device_model", "m1"},
                                        {"device_os_version", "14.2"}}));
  call("set_token", tokenArguments(token));
  call("set_hive", FlutterValue::stringMap({{"ip", "10.1.2.3"}, {"port", "8443"}, {"hive", "eu"}}));
  call("set_force_routing", FlutterValue::stringMap({{"state", "on"}}));
  call("set_rule", FlutterValue::stringMap({{"rules", "a|b"}}));
}

bool connected(FrameSocket& vpn) {
  const auto reply = vpn.call(kVpnChannel, {"get_stat", {}});
  const auto* value = reply ? std::get_if<FlutterValue>(&*reply) : nullptr;
  return value != nullptr && value->is<bool>() && value->get<bool>();
}

std::string report(const SecretSearch& search) {
  std::string text;
  for (const auto& hit : search.hits()) text += "\n  " + hit;
  return text;
}

TEST(Secrets, PacketTunnelModeKeepsTheTokenToTheExtension) {
  const SecretForms token(SecretForms::randomToken());
  SecretSearch search(token);
  TempFolder temp;
  const std::string root = temp.path() + "/system";
  SpawnedHost host(
      {bundle("packet-tunnel"), root, temp.path(), {{"LUMAVEIL_SIM_CONNECT_DELAY_MS", "100"}}});
  ASSERT_TRUE(host.waitReady()) << host.err();
  FrameSocket vpn(host.socketPath());
  ASSERT_TRUE(vpn.connected());

  sendSettings(vpn, token.secret());
  search.process("host", host.pid());
  // The start options carry the token to the extension, then a provider message once more.
  ASSERT_TRUE(isNull(vpn.call(kVpnChannel, {"on", FlutterValue::stringMap({{"tlsMode", "1"}})})));
  ASSERT_TRUE(eventually([&] { return connected(vpn); })) << host.err();
  EXPECT_TRUE(isNull(vpn.call(kVpnChannel, {"set_token", tokenArguments(token.secret())})));
  const auto extensions = childrenNamed(host.pid(), "PacketTunnel");
  ASSERT_EQ(extensions.size(), 1u);
  search.process("extension", extensions[0]);
  search.process("host", host.pid());
  ASSERT_TRUE(isNull(vpn.call(kVpnChannel, {"off", {}})));
  EXPECT_TRUE(eventually([&] { return childrenNamed(host.pid(), "PacketTunnel").empty(); }));
  vpn.close();
  EXPECT_EQ(host.stop(), 0);

  // The token did travel: the journal shows where it was, redacted.
  const std::string journal = readWholeFile(root + kTunnelJournal);
  EXPECT_EQ(occurrences(journal, R"("token":"<redacted>")"), 1u) << journal;  // start options
  EXPECT_EQ(occurrences(journal, kRedacted), 1u) << journal;                  // the message
  search.text("host standard output", host.out());
  search.text("host and extension standard error", host.err());
  search.filesUnder(root);
  search.systemLog();
  EXPECT_TRUE(search.hits().empty()) << "the token leaked to:" << report(search);
}

// The helper daemon of a system root, found through the pid file it keeps there.
std::optional<pid_t> helperPid(const std::string& root) {
  const std::string text = readWholeFile(root + kHelperPidFile);
  if (text.empty()) return std::nullopt;
  const pid_t pid = static_cast<pid_t>(std::stol(text));
  if (procFile(pid, "cmdline").find(root) == std::string::npos) return std::nullopt;
  return pid;
}

// Signals the helper and waits until it has ended.
void endHelper(const std::string& root, int signal) {
  const auto pid = helperPid(root);
  if (!pid) return;
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  ::kill(*pid, signal);
  if (process < 0) return;
  pollfd ended{process, POLLIN, 0};
  ::poll(&ended, 1, 10000);
  ::close(process);
}

// The daemon outlives the host, as a launchd job does; it is ended once the host has gone.
struct HelperReaper {
  std::string root;
  ~HelperReaper() { endHelper(root, SIGTERM); }
};

TEST(Secrets, HelperModeKeepsTheTokenToTheHelperAlsoWhenItIsResent) {
  const SecretForms token(SecretForms::randomToken());
  SecretSearch search(token);
  TempFolder temp;
  const std::string root = temp.path() + "/system";
  HelperReaper reaper{root};
  SpawnedHost host({bundle("helper"), root, temp.path(), {}});
  ASSERT_TRUE(host.waitReady()) << host.err();
  FrameSocket vpn(host.socketPath());
  ASSERT_TRUE(vpn.connected());

  sendSettings(vpn, token.secret());
  ASSERT_TRUE(isNull(vpn.call(kVpnChannel, {"on", {}})));
  const auto first = helperPid(root);
  ASSERT_TRUE(first);
  search.process("helper", *first);
  search.process("host", host.pid());

  // A helper that dies is started again and gets every setting, the token among them, again.
  const auto journal = [&] { return readWholeFile(root + kHelperJournal); };
  ASSERT_EQ(occurrences(journal(), R"("setToken")"), 1u) << journal();
  endHelper(root, SIGKILL);
  ASSERT_TRUE(eventually([&] { return occurrences(journal(), R"("setToken")") == 2; }))
      << journal() << host.err();
  const auto second = helperPid(root);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  search.process("restarted helper", *second);
  search.process("host", host.pid());

  vpn.close();
  EXPECT_EQ(host.stop(), 0);
  endHelper(root, SIGTERM);
  EXPECT_EQ(occurrences(journal(), R"("<redacted>")"), 2u) << journal();
  search.text("host standard output", host.out());
  search.text("host standard error", host.err());
  search.filesUnder(root);  // the helper's own output is in its log there
  search.systemLog();
  EXPECT_TRUE(search.hits().empty()) << "the token leaked to:" << report(search);
}

// The search itself: each form is found where it is, and a near miss is not.
TEST(Secrets, EveryFormOfTheSecretIsFound) {
  const SecretForms forms("lmv-secret-0123456789abcdef");
  EXPECT_EQ(forms.findIn("x lmv-secret-0123456789abcdef y"), "raw");
  EXPECT_EQ(forms.findIn("6c6d762d7365637265742d30313233343536373839616263646566"), "hex");
  EXPECT_EQ(forms.findIn("6C6D762D7365637265742D30313233343536373839616263646566"), "HEX");
  // base64 of the secret, and of the secret after one and two other bytes.
  EXPECT_EQ(forms.findIn("bG12LXNlY3JldC0wMTIzNDU2Nzg5YWJjZGVm"), "base64+0");
  EXPECT_EQ(forms.findIn("QWxtdi1zZWNyZXQtMDEyMzQ1Njc4OWFiY2RlZg=="), "base64+1");
  EXPECT_EQ(forms.findIn("QUJsbXYtc2VjcmV0LTAxMjM0NTY3ODlhYmNkZWY="), "base64+2");
  EXPECT_EQ(forms.findIn("lmv-secret-0123456789abcdeF"), std::nullopt);
  EXPECT_NE(SecretForms::randomToken(), SecretForms::randomToken());
}

}  // namespace
}  // namespace lumaveil::test
