// Packet-tunnel mode end to end: the real host from the packet-tunnel bundle, its VPN preferences
// in a temporary system root and the real extension it starts, driven over the channel socket.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "tests/e2e/host_process.h"
#include "tests/linux/temp_folder.h"

namespace lumaveil::test {
namespace {

using namespace std::chrono_literals;
using Entry = std::map<std::string, std::string>;

// The token sent with set_token. The tests check that it appears in no output, journal, store or
// extension argument; the journal shows "<redacted>" in its place.
constexpr const char* kToken = "e2e-T0KEN-9f3a";
// Paths below the system root: the plist of VPN profiles, and the journal of starts, messages and
// stops, one JSON object per line.
constexpr const char* kStore = "/Library/Preferences/vpn-profiles.plist";
constexpr const char* kJournal = "/var/log/packet-tunnel.journal";

// A missing file reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A missing file gives no lines.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> found;
  for (std::string line; std::getline(in, line);) found.push_back(line);
  return found;
}

// The store's profiles, key -> value ("true"/"false" for booleans), from its XML.
std::vector<Entry> storedProfiles(const std::string& path) {
  const std::string xml = readFile(path);
  std::vector<Entry> profiles;
  const std::regex dict("<dict>([\\s\\S]*?)</dict>");
  const std::regex pair("<key>([^<]*)</key>\\s*(?:<string>([^<]*)</string>|<(true|false)/>)");
  for (std::sregex_iterator d(xml.begin(), xml.end(), dict), end; d != end; ++d) {
    Entry entry;
    const std::string body = (*d)[1];
    for (std::sregex_iterator p(body.begin(), body.end(), pair); p != end; ++p) {
      // A boolean element matches group 3, so <key>enabled</key><true/> gives enabled = "true". A
      // string element matches group 2, so <key>identifier</key><string>X</string> gives
      // identifier = "X".
      entry[(*p)[1]] = (*p)[3].matched ? (*p)[3].str() : (*p)[2].str();
    }
    profiles.push_back(entry);
  }
  return profiles;
}

void seedStore(const std::string& root, const std::string& entries) {
  // The folder is created first, so the store can be seeded before the host starts. The entries
  // are dict elements placed straight into the plist array.
  std::filesystem::create_directories(root + "/Library/Preferences");
  std::ofstream(root + kStore) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               << "<plist version=\"1.0\"><array>" << entries
                               << "</array></plist>\n";
}

// disconnectOnSleep is always false and the description is always "seeded", so tests can tell
// seeded profiles from ones the host created.
std::string seededProfile(const std::string& identifier, const std::string& address, bool enabled) {
  return "<dict><key>identifier</key><string>" + identifier +
         "</string><key>serverAddress</key><string>" + address +
         "</string><key>disconnectOnSleep</key><false/><key>enabled</key>" +
         (enabled ? "<true/>" : "<false/>") +
         "<key>localizedDescription</key><string>seeded</string></dict>";
}

// The extension processes the host has started.
std::vector<pid_t> extensionsOf(pid_t host) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries without a readable stat line, such as /proc's non-process files, are skipped.
    if (!std::getline(stat, line)) continue;
    // A stat line reads "pid (comm) state ppid ...". The last ')' ends the command name even when
    // it contains parentheses, and the state starts two characters later, so the next two reads
    // give the state and the parent pid.
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(PacketTunnel)") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // std::stol reads the leading pid and stops at the space. A zombie still has a stat line, so
    // an exited extension stays listed until the host reaps it.
    if (parent == host) found.push_back(static_cast<pid_t>(std::stol(line)));
  }
  return found;
}

// Polls every 50 ms. A false result means the condition still failed after the patience ran out.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds patience = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Only a reply whose value is the bool true counts. No reply, an error or any other value means
// not connected.
bool connected(HostProcess& host) {
  const auto reply = host.vpn("get_stat");
  const auto* value = reply ? std::get_if<FlutterValue>(&*reply) : nullptr;
  return value != nullptr && value->is<bool>() && value->get<bool>();
}

HostProcess::Options packetTunnel(const std::string& root = "",
                                  std::map<std::string, std::string> environment = {}) {
  HostProcess::Options options;
  options.mode = "packet-tunnel";
  options.systemRoot = root;
  options.environment = std::move(environment);
  // emplace leaves untouched a delay the caller already put in the map.
  options.environment.emplace("LUMAVEIL_SIM_CONNECT_DELAY_MS", "100");
  return options;
}

// Creates the profile (without one, settings calls wait for the channel's time-out), then sends
// every setting a start needs.
void sendSettings(HostProcess& host) {
  // An ASSERT failure here returns only from this helper; the calling test goes on.
  ASSERT_TRUE(isNullResult(host.vpn("access")));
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
      isNullResult(host.vpn("set_force_routing", FlutterValue::stringMap({{"state", "on"}}))));
}

TEST(PacketTunnelMode, AccessOnSettingsAndOffReachTheExtension) {
  HostProcess host(packetTunnel());
  ASSERT_TRUE(host.ready()) << host.err();

  // The first "access" creates exactly one profile; later ones find it.
  ASSERT_TRUE(isNullResult(host.vpn("access")));
  auto profiles = storedProfiles(host.rootPath(kStore));
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]["serverAddress"], "Lumaveil");
  EXPECT_EQ(profiles[0]["enabled"], "true");
  EXPECT_EQ(profiles[0]["disconnectOnSleep"], "false");
  EXPECT_EQ(profiles[0]["localizedDescription"], "Lumaveil VPN");
  sendSettings(host);
  // The settings calls reuse the profile and add none.
  EXPECT_EQ(storedProfiles(host.rootPath(kStore)).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(host.rootPath(kJournal)));  // nothing sent while off

  // This tlsMode shows up as "tlsmode": "1" among the start options below.
  ASSERT_TRUE(isNullResult(host.vpn("on", FlutterValue::stringMap({{"tlsMode", "1"}}))));
  ASSERT_TRUE(eventually([&] { return connected(host); })) << host.err();
  // Once connected, exactly one PacketTunnel process has the host as its parent.
  const auto running = extensionsOf(host.pid());
  ASSERT_EQ(running.size(), 1u);
  // The extension's command line and environment must be non-empty and must not carry the token.
  for (const char* file : {"cmdline", "environ"}) {
    const std::string text = readFile("/proc/" + std::to_string(running[0]) + "/" + file);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find(kToken), std::string::npos) << file;
  }

  auto journal = lines(host.rootPath(kJournal));
  ASSERT_EQ(journal.size(), 1u);
  // The start line gathers every setting sent so far. init's fields become deviceApp and the other
  // device keys, set_hive gives ip, port and hive, set_force_routing gives force, and the token is
  // redacted. dnsProtocol, the speed limits, ipv6Enable and rules hold values that no call here
  // set. Both sides are parsed as JSON, so key order and spacing don't matter.
  EXPECT_EQ(nlohmann::json::parse(journal[0]), nlohmann::json::parse(R"({"event": "start",
      "options": {"app": "lumaveil", "ip": "10.1.2.3", "port": "8443", "hive": "eu-1",
      "dnsProtocol": "tls", "uploadSpeedLimit": "6400", "downloadSpeedLimit": "0",
      "ipv6Enable": "off", "uid": "u-1", "token": "<redacted>", "device": "dev-1",
      "version": "2.0", "force": "on", "rules": ".*", "deviceApp": "lumaveil-desktop",
      "deviceName": "bench", "deviceBrand": "acme", "deviceModel": "m1",
      "deviceOsVersion": "14.2", "tlsmode": "1"}})"));

  // Settings while connected reach the extension as their messages, exactly.
  ASSERT_TRUE(isNullResult(host.vpn("set_rule", FlutterValue::stringMap({{"rules", "a|b"}}))));
  ASSERT_TRUE(isNullResult(host.vpn("set_token", FlutterValue::stringMap({{"app", "lumaveil"},
                                                                          {"uid", "u-1"},
                                                                          {"token", kToken},
                                                                          {"device", "dev-1"},
                                                                          {"version", "2.1"}}))));
  journal = lines(host.rootPath(kJournal));
  // The journal now holds the start plus one message per setting, in the order sent; these lines
  // are compared as exact text.
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[1],
            R"({"event":"message","text":"{\"cmd\": \"setrule\", \"rules\":\"a|b\"}"})");
  EXPECT_EQ(journal[2],
            R"({"event":"message","text":"{\"cmd\": \"settoken\", \"app\":\"lumaveil\", )"
            R"(\"uid\":\"u-1\", \"token\":\"<redacted>\", \"device\":\"dev-1\", )"
            R"(\"version\":\"2.1\"}"})");

  ASSERT_TRUE(isNullResult(host.vpn("off")));
  EXPECT_TRUE(eventually([&] { return !connected(host); }));
  // After off, the extension ends and is reaped, and the journal ends with a stop event.
  EXPECT_TRUE(eventually([&] { return extensionsOf(host.pid()).empty(); }));
  EXPECT_EQ(lines(host.rootPath(kJournal)).back(), R"({"event":"stop"})");
  // "off" leaves the profile as it was.
  profiles = storedProfiles(host.rootPath(kStore));
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]["enabled"], "true");

  host.signal(SIGTERM);
  // A host ended by SIGTERM exits with status 0, not 128 + 15.
  EXPECT_EQ(host.wait(), 0);
  // After the exit, none of the host's output, the journal or the store contains the token.
  for (const std::string& text : {host.out(), host.err(), readFile(host.rootPath(kJournal)),
                                  readFile(host.rootPath(kStore))}) {
    EXPECT_EQ(text.find(kToken), std::string::npos);
  }
}

TEST(PacketTunnelMode, ASeededDisabledProfileIsLeftAloneByOffAndReenabledByAccess) {
  TempFolder root;
  // FOREIGN is enabled but points elsewhere. SEEDED has the host's "Lumaveil" address but is
  // disabled.
  seedStore(root.path(), seededProfile("FOREIGN", "Elsewhere", true) +
                             seededProfile("SEEDED", "Lumaveil", false));
  HostProcess host(packetTunnel(root.path()));
  ASSERT_TRUE(host.ready()) << host.err();

  // "off" finds no usable profile and never completes: the channel's own time-out answers it,
  // after five seconds, on a connection of its own.
  auto offClient = host.connect();
  offClient->sendCall(1, "com.lumaveil.app/vpn", FlutterMethodCall{"off", {}});
  std::optional<FlutterReply> off = offClient->readReply(1);
  // readReply can give up before the five-second channel time-out answers; a second read waits for
  // that late reply.
  if (!off) off = offClient->readReply(1);
  EXPECT_TRUE(isNullResult(off));
  auto profiles = storedProfiles(root.path() + kStore);
  ASSERT_EQ(profiles.size(), 2u);
  // off neither re-enables the disabled profile nor starts an extension, so no journal exists.
  EXPECT_EQ(profiles[1]["enabled"], "false");
  EXPECT_FALSE(std::filesystem::exists(root.path() + kJournal));

  // access re-enables the seeded profile in place: there are still two profiles, FOREIGN is
  // unchanged, and SEEDED keeps its identifier and description.
  ASSERT_TRUE(isNullResult(host.vpn("access")));
  profiles = storedProfiles(root.path() + kStore);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0], (Entry{{"identifier", "FOREIGN"},
                                {"serverAddress", "Elsewhere"},
                                {"disconnectOnSleep", "false"},
                                {"enabled", "true"},
                                {"localizedDescription", "seeded"}}));
  EXPECT_EQ(profiles[1]["identifier"], "SEEDED");
  EXPECT_EQ(profiles[1]["enabled"], "true");
  EXPECT_EQ(profiles[1]["localizedDescription"], "seeded");
}

TEST(PacketTunnelMode, AnExtensionThatRefusesToConnectLeavesGetStatFalse) {
  HostProcess host(packetTunnel("", {{"LUMAVEIL_SIM_REFUSE_CONNECT", "1"}}));
  ASSERT_TRUE(host.ready()) << host.err();
  sendSettings(host);
  ASSERT_TRUE(isNullResult(host.vpn("on")));
  // The extension records its start before refusing, then exits and is reaped, and get_stat stays
  // false.
  EXPECT_TRUE(eventually([&] { return lines(host.rootPath(kJournal)).size() == 1; }));
  EXPECT_TRUE(eventually([&] { return extensionsOf(host.pid()).empty(); }));
  EXPECT_FALSE(connected(host));
}

TEST(PacketTunnelMode, AMessageTheExtensionNeverAnswersTimesOutAsNull) {
  HostProcess host(packetTunnel("", {{"LUMAVEIL_SIM_NEVER_ANSWER", "1"}}));
  ASSERT_TRUE(host.ready()) << host.err();
  sendSettings(host);
  ASSERT_TRUE(isNullResult(host.vpn("on")));
  ASSERT_TRUE(eventually([&] { return connected(host); })) << host.err();

  // The call goes on a connection of its own, and the extension never answers it.
  auto client = host.connect();
  const auto sent = std::chrono::steady_clock::now();
  client->sendCall(1, "com.lumaveil.app/vpn",
                   FlutterMethodCall{"set_rule", FlutterValue::stringMap({{"rules", "x"}})});
  std::optional<FlutterReply> reply = client->readReply(1);
  if (!reply) reply = client->readReply(1);
  EXPECT_TRUE(isNullResult(reply));
  // Null can only come from the channel time-out, so at least four seconds pass. The journal still
  // shows that the message was delivered.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 4s);
  EXPECT_EQ(lines(host.rootPath(kJournal)).back(),
            R"({"event":"message","text":"{\"cmd\": \"setrule\", \"rules\":\"x\"}"})");
}

TEST(PacketTunnelMode, AKilledExtensionTurnsGetStatFalse) {
  HostProcess host(packetTunnel());
  ASSERT_TRUE(host.ready()) << host.err();
  sendSettings(host);
  ASSERT_TRUE(isNullResult(host.vpn("on")));
  ASSERT_TRUE(eventually([&] { return connected(host); })) << host.err();
  const auto running = extensionsOf(host.pid());
  ASSERT_EQ(running.size(), 1u);

  ::kill(running[0], SIGKILL);
  EXPECT_TRUE(eventually([&] { return !connected(host); }));
  EXPECT_TRUE(eventually([&] { return extensionsOf(host.pid()).empty(); }));  // collected
  // It can be turned on again.
  ASSERT_TRUE(isNullResult(host.vpn("on")));
  EXPECT_TRUE(eventually([&] { return connected(host); })) << host.err();
}

}  // namespace
}  // namespace lumaveil::test
