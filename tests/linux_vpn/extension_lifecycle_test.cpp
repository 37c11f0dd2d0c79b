// Connections with the real packet-tunnel extension: start, provider messages, stop, a killed
// extension, refusals and the test knobs. Statuses are read from the notifications on the main
// queue; the journal from the system root.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "tests/linux_vpn/vpn_preferences_fixture.h"

namespace lumaveil::test {
namespace {

using namespace std::chrono_literals;
using ExtensionLifecycleTest = VPNPreferencesFixture;
using S = VPNStatus;

// The token appears in kOptions and in a message below; the journal checks expect it nowhere in
// the file, only <redacted> in its place.
constexpr const char* kToken = "s3cr3t-t0ken";
const StartOptions kOptions = {{"app", "lumaveil"}, {"ip", "10.0.0.1"}, {"port", "443"},
                               {"token", kToken},   {"rules", ".*"},    {"tlsmode", "0"}};

// What a provider-message handler received, and the thread it ran on.
struct Answer {
  std::optional<std::vector<uint8_t>> data;
  std::thread::id thread;
};

// Sends a provider message; the answer arrives through the future, and `calls` counts how often
// the handler ran.
std::future<Answer> sendText(VPNConnection& connection, const std::string& text,
                             std::shared_ptr<std::atomic<int>> calls = nullptr) {
  // Shared so that the promise lives as long as the handler that holds it, after this function has
  // returned.
  auto answer = std::make_shared<std::promise<Answer>>();
  auto refused = connection.sendProviderMessage(
      std::vector<uint8_t>(text.begin(), text.end()),
      [answer, calls](std::optional<std::vector<uint8_t>> data) {
        // fetch_add returns the previous count, so only the first run sets the value, since a
        // second set_value on a promise throws std::future_error. Without calls, every run sets
        // it.
        if (calls && calls->fetch_add(1) > 0) return;
        answer->set_value({std::move(data), std::this_thread::get_id()});
      });
  // The streamed description is evaluated only when the expectation fails, that is, only when
  // refused holds an error.
  EXPECT_FALSE(refused) << refused->description();
  return answer->get_future();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a missing file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets an environment variable for the extensions started while it lives.
class ScopedEnvironment {
 public:
  // The last argument 1 makes setenv replace any existing value.
  ScopedEnvironment(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnvironment() { ::unsetenv(name_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
};

TEST_F(ExtensionLifecycleTest, StartGoesConnectingThenConnectedOnTheMainQueue) {
  auto profile = savedMarkerProfile();
  auto connection = profile->connection();
  EXPECT_EQ(connection->status(), S::disconnected);

  ASSERT_FALSE(connection->startVPNTunnel(kOptions));
  const auto seen = waitForNotifications(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].status, S::connecting);
  EXPECT_EQ(seen[1].status, S::connected);
  for (const auto& notification : seen) {
    EXPECT_TRUE(notification.onMainQueue);
    // Every notification must come from this connection object and arrive on the main queue.
    EXPECT_EQ(notification.sender, connection.get());
  }
  EXPECT_EQ(connection->status(), S::connected);
  // A later load reaches the same running connection.
  EXPECT_EQ(load().profiles.at(0)->connection(), connection);

  const auto lines = journalLines();
  ASSERT_EQ(lines.size(), 1u);
  auto expected = nlohmann::json::parse(R"({"event":"start","options":{"app":"lumaveil",
      "ip":"10.0.0.1","port":"443","token":"<redacted>","rules":".*","tlsmode":"0"}})");
  EXPECT_EQ(nlohmann::json::parse(lines[0]), expected);
  // Parsed JSON compares without regard to key order, so this separately checks that the raw line
  // begins with event and then options.
  EXPECT_EQ(lines[0].rfind(R"({"event":"start","options":{)", 0), 0u) << lines[0];
  EXPECT_EQ(readFile(journalPath()).find(kToken), std::string::npos);
  struct stat info {};
  ::stat(journalPath().c_str(), &info);
  // Only the owner may read and write the journal.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ExtensionLifecycleTest, MessagesReachTheJournalAsSentWithTheTokenRedacted) {
  auto connection = savedMarkerProfile()->connection();
  ASSERT_FALSE(connection->startVPNTunnel(kOptions));
  waitForStatuses(2);
  // The thread that load reports, named the preferences queue here; each answer below must arrive
  // on it.
  const std::thread::id preferencesQueue = load().thread;

  // The token sits inside the message text, so it must be redacted inside a quoted string as well
  // as in the start options.
  const std::string setToken = std::string(R"({"cmd": "settoken", "app": "a", "uid": "u", )") +
                               R"("token": ")" + kToken + R"(", "device": "d", "version": "1"})";
  // Escaped quotes and a backslash check that the text is re-escaped exactly as nlohmann::json
  // dumps it.
  const std::string setForce = R"({"cmd": "setforce", "state": "say \"on\" \\ now"})";
  for (const auto& text : {setToken, setForce}) {
    const Answer answer = waitFor(sendText(*connection, text));
    // An answer with empty data, not a missing one.
    EXPECT_EQ(answer.data, std::vector<uint8_t>());
    EXPECT_EQ(answer.thread, preferencesQueue);
  }

  const auto lines = journalLines();
  // One start line plus one line per message.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            R"({"event":"message","text":"{\"cmd\": \"settoken\", \"app\": \"a\", \"uid\": \"u\", )"
            R"(\"token\": \"<redacted>\", \"device\": \"d\", \"version\": \"1\"}"})");
  EXPECT_EQ(lines[2], nlohmann::json({{"event", "message"}, {"text", setForce}}).dump());
  EXPECT_EQ(readFile(journalPath()).find(kToken), std::string::npos);
}

TEST_F(ExtensionLifecycleTest, StopGoesDisconnectingThenDisconnectedAndTheExtensionEnds) {
  auto connection = savedMarkerProfile()->connection();
  ASSERT_FALSE(connection->startVPNTunnel(kOptions));
  waitForStatuses(2);

  connection->stopVPNTunnel();
  // waitForStatuses returns every status since the test began, so the first two appear again here.
  EXPECT_EQ(waitForStatuses(4),
            (std::vector<S>{S::connecting, S::connected, S::disconnecting, S::disconnected}));
  EXPECT_EQ(journalLines().back(), R"({"event":"stop"})");
  EXPECT_TRUE(noExtensionProcessesRemain());

  // With no extension running, a message is refused at once and its handler never runs.
  bool answered = false;
  const auto refused = connection->sendProviderMessage(
      {'{', '}'}, [&answered](std::optional<std::vector<uint8_t>>) { answered = true; });
  // The refusal is returned at once from the call itself.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->domain, "NEVPNErrorDomain");

  // And it can start again.
  ASSERT_FALSE(connection->startVPNTunnel(kOptions));
  EXPECT_EQ(waitForStatuses(6).back(), S::connected);
  // Checked after the restart, so a late run of the refused handler would still show up.
  EXPECT_FALSE(answered);
}

TEST_F(ExtensionLifecycleTest, AKilledExtensionLeavesTheConnectionDisconnected) {
  auto connection = savedMarkerProfile()->connection();
  ASSERT_FALSE(connection->startVPNTunnel(kOptions));
  waitForStatuses(2);
  // Exactly one extension process runs after a start.
  const auto running = extensionProcesses();
  ASSERT_EQ(running.size(), 1u);

  ::kill(running[0], SIGKILL);
  // A killed extension skips disconnecting and goes straight to disconnected.
  EXPECT_EQ(waitForStatuses(3), (std::vector<S>{S::connecting, S::connected, S::disconnected}));
  EXPECT_EQ(connection->status(), S::disconnected);
  EXPECT_TRUE(noExtensionProcessesRemain());  // collected, not left a zombie
  // With the extension gone, a message is refused again.
  EXPECT_TRUE(connection->sendProviderMessage({}, [](std::optional<std::vector<uint8_t>>) {}));
}

TEST_F(ExtensionLifecycleTest, TheExtensionEndsWithThePreferences) {
  auto connection = savedMarkerProfile()->connection();
  ASSERT_FALSE(connection->startVPNTunnel(kOptions));
  waitForStatuses(2);
  ASSERT_EQ(extensionProcesses().size(), 1u);

  // Dropping the preferences must end the running extension along with them.
  dropPreferences();
  EXPECT_TRUE(noExtensionProcessesRemain());
}

TEST_F(ExtensionLifecycleTest, StartIsRefusedWhereTheSystemRefusesIt) {
  struct Refusal {
    const char* name;
    std::function<std::shared_ptr<TunnelProviderManager>()> profile;
    long code;
  };
  // Saves a profile with the given protocol and enabled flag; a save error fails the case.
  auto withSettings = [this](std::optional<TunnelProviderProtocol> protocol, bool enabled) {
    auto profile = preferences_->makeManager();
    profile->setProtocolConfiguration(protocol);
    profile->setEnabled(enabled);
    EXPECT_FALSE(save(*profile).error);
    return profile;
  };
  // Expected codes: 1 for a profile never saved or saved without a protocol, 2 for a disabled one.
  // None of these may start an extension process.
  const std::vector<Refusal> refusals = {
      {"never saved", [this] { return preferences_->makeManager(); }, 1},
      {"no protocol", [&] { return withSettings(std::nullopt, true); }, 1},
      {"disabled",
       [&] {
         // A protocol is present, but the profile is disabled.
         return withSettings(TunnelProviderProtocol{"Lumaveil", false}, false);
       },
       2},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const auto refused = refusal.profile()->connection()->startVPNTunnel(kOptions);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain, "NEVPNErrorDomain");
    EXPECT_EQ(refused->code, refusal.code);
  }
  EXPECT_TRUE(extensionProcesses().empty());

  // A second start while the extension runs.
  auto connection = savedMarkerProfile()->connection();
  ASSERT_FALSE(connection->startVPNTunnel(kOptions));
  // A second start on a running connection is refused with code 3 and changes no status, so only
  // the first start's two statuses follow.
  const auto again = connection->startVPNTunnel(kOptions);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->code, 3);
  EXPECT_EQ(waitForStatuses(2), (std::vector<S>{S::connecting, S::connected}));
  EXPECT_EQ(extensionProcesses().size(), 1u);
}

TEST_F(ExtensionLifecycleTest, AMissingExtensionIsReportedWhenStarting) {
  // Points the extension at a path under the test root that does not exist.
  useExtension(root_.path() + "/no/such/PacketTunnel");
  testing::internal::CaptureStderr();
  const auto refused = savedMarkerProfile()->connection()->startVPNTunnel(kOptions);
  const std::string stderrText = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 3);
  EXPECT_NE(refused->localizedDescription().find("/no/such/PacketTunnel"), std::string::npos);
  // The path is named both in the returned error and on stderr.
  EXPECT_NE(stderrText.find("/no/such/PacketTunnel"), std::string::npos);
}

TEST_F(ExtensionLifecycleTest, RefuseKnobGoesConnectingThenDisconnected) {
  ScopedEnvironment refuse("LUMAVEIL_SIM_REFUSE_CONNECT", "1");
  auto connection = savedMarkerProfile()->connection();
  ASSERT_FALSE(connection->startVPNTunnel(kOptions));
  // With LUMAVEIL_SIM_REFUSE_CONNECT set, the status never reaches connected.
  EXPECT_EQ(waitForStatuses(2), (std::vector<S>{S::connecting, S::disconnected}));
  EXPECT_TRUE(noExtensionProcessesRemain());
  // The start is still journaled although the connection was refused.
  EXPECT_EQ(journalLines().size(), 1u);
}

TEST_F(ExtensionLifecycleTest, NeverAnswerKnobLeavesMessagesWaitingUntilTheExtensionEnds) {
  ScopedEnvironment silent("LUMAVEIL_SIM_NEVER_ANSWER", "1");
  ScopedEnvironment quick("LUMAVEIL_SIM_CONNECT_DELAY_MS", "0");
  auto connection = savedMarkerProfile()->connection();
  ASSERT_FALSE(connection->startVPNTunnel(kOptions));
  waitForStatuses(2);

  auto calls = std::make_shared<std::atomic<int>>(0);
  auto answer = sendText(*connection, R"({"cmd": "setrule", "rules": "x"})", calls);
  // With LUMAVEIL_SIM_NEVER_ANSWER set, no answer arrives within 300 ms.
  EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(journalLines().size(), 2u);  // received all the same

  // The session's end answers what is still waiting, with no data, once.
  connection->stopVPNTunnel();
  EXPECT_EQ(waitFor(std::move(answer)).data, std::nullopt);
  EXPECT_EQ(waitForStatuses(4).back(), S::disconnected);
  EXPECT_TRUE(noExtensionProcessesRemain());
  // The counter counts every run of the handler, including any that return early, so a count of 1
  // shows it ran exactly once.
  EXPECT_EQ(calls->load(), 1);
}

}  // namespace
}  // namespace lumaveil::test
