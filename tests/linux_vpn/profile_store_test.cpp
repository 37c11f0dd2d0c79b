// The profile store through the preferences: real files in a temporary system root.

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "tests/linux_vpn/vpn_preferences_fixture.h"

namespace lumaveil::test {
namespace {

using ProfileStoreTest = VPNPreferencesFixture;

// Reads the whole file in binary mode, so the text can be compared byte for byte with the contents
// a test seeded.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The result of stat is not checked. Masking with 07777 keeps the permission, setuid, setgid and
// sticky bits and drops the file type, so a regular file stored as 0100600 gives 0600.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The server address, absent when the profile has no protocol configuration.
std::optional<std::string> addressOf(const TunnelProviderManager& profile) {
  // The address is itself optional, so an entry whose protocol has no server address also gives
  // nullopt.
  const auto protocol = profile.protocolConfiguration();
  return protocol ? protocol->serverAddress : std::nullopt;
}

// The body is pasted in without escaping, so it must already be well-formed plist XML, such as key
// and value pairs.
std::string entry(const std::string& body) {
  return "<dict>" + body + "</dict>";
}

// Wraps the given dictionaries in a top-level array, the shape the store reads and writes.
std::string plistOf(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>" + entries +
         "</array></plist>\n";
}

// An empty address leaves out the serverAddress key entirely, which loads as a profile without a
// protocol configuration. The extra text is appended inside the dictionary, so it can carry keys
// the store does not model.
std::string profileEntry(const std::string& identifier, const std::string& address, bool enabled,
                         const std::string& extra = "") {
  return entry("<key>identifier</key><string>" + identifier + "</string>" +
               (address.empty() ? "" : "<key>serverAddress</key><string>" + address + "</string>") +
               "<key>disconnectOnSleep</key><false/><key>enabled</key>" +
               (enabled ? "<true/>" : "<false/>") +
               "<key>localizedDescription</key><string>Lumaveil</string>" + extra);
}

// The file's dictionaries as key -> value text ("true"/"false" for booleans).
std::vector<std::map<std::string, std::string>> storedEntries(const std::string& path) {
  // The file is parsed independently of the store with libplist, so the tests check what was
  // really written rather than what the store reads back.
  const std::string xml = readFile(path);
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  std::vector<std::map<std::string, std::string>> entries;
  // A file that fails to parse gives an empty list, which the callers' size assertions then
  // report.
  if (root == nullptr) return entries;
  for (uint32_t i = 0; i < plist_array_get_size(root); ++i) {
    plist_t dict = plist_array_get_item(root, i);
    std::map<std::string, std::string> values;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(dict, it, &key, &value);
      if (key == nullptr) break;
      // Booleans are turned into "true" or "false" so a whole entry can be compared as one map of
      // strings.
      if (plist_get_node_type(value) == PLIST_BOOLEAN) {
        uint8_t flag = 0;
        plist_get_bool_val(value, &flag);
        values[key] = flag ? "true" : "false";
      } else {
        // Non-string values leave the text null and are recorded as an empty string.
        char* text = nullptr;
        plist_get_string_val(value, &text);
        values[key] = text != nullptr ? text : "";
        // Each key and string value is copied into the map before its buffer is freed.
        std::free(text);
      }
      std::free(key);
    }
    std::free(it);
    entries.push_back(values);
  }
  plist_free(root);
  return entries;
}

// Loading from a missing file succeeds with no profiles and does not create the file.
TEST_F(ProfileStoreTest, MissingFileHoldsNoProfiles) {
  const auto loaded = load();
  EXPECT_FALSE(loaded.error);
  EXPECT_TRUE(loaded.profiles.empty());
  EXPECT_FALSE(std::filesystem::exists(storePath()));
}

// The first profile has a protocol whose second field is checked below as disconnectOnSleep. The
// second is never enabled and has no protocol, so both absent cases are written.
TEST_F(ProfileStoreTest, SavedProfilesReadBackFromAPrivateXmlPlist) {
  auto marker = preferences_->makeManager();
  marker->setProtocolConfiguration(TunnelProviderProtocol{"Lumaveil", true});
  marker->setEnabled(true);
  marker->setLocalizedDescription("Lumaveil VPN");
  auto bare = preferences_->makeManager();
  bare->setLocalizedDescription("no protocol");

  const auto first = save(*marker);
  const auto second = save(*bare);
  ASSERT_FALSE(first.error);
  ASSERT_FALSE(second.error);
  const auto loaded = load();
  ASSERT_FALSE(loaded.error);

  // Completions run on the preferences' own queue: one thread, neither main nor the caller.
  EXPECT_EQ(first.thread, second.thread);
  EXPECT_EQ(first.thread, loaded.thread);
  EXPECT_NE(first.thread, std::this_thread::get_id());
  EXPECT_NE(first.thread, mainThread());

  // The profiles load in the order they were saved, so index 0 is the marker profile.
  ASSERT_EQ(loaded.profiles.size(), 2u);
  EXPECT_EQ(addressOf(*loaded.profiles[0]), "Lumaveil");
  EXPECT_TRUE(loaded.profiles[0]->protocolConfiguration()->disconnectOnSleep);
  EXPECT_TRUE(loaded.profiles[0]->isEnabled());
  EXPECT_EQ(loaded.profiles[0]->localizedDescription(), "Lumaveil VPN");
  EXPECT_FALSE(loaded.profiles[1]->protocolConfiguration());
  EXPECT_FALSE(loaded.profiles[1]->isEnabled());

  // The expected mode is 0600 for a new file, whatever the process umask allows.
  EXPECT_EQ(modeOf(storePath()), 0600u);
  // rfind from position 0 only matches a prefix, so this passes only for the XML form of a
  // property list.
  EXPECT_EQ(readFile(storePath()).rfind("<?xml", 0), 0u);
  const auto entries = storedEntries(storePath());
  ASSERT_EQ(entries.size(), 2u);
  // Matches an uppercase version-4 UUID: the third group starts with 4 and the fourth with 8, 9, A
  // or B.
  const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match(entries[0].at("identifier"), uuid)) << entries[0].at("identifier");
  EXPECT_NE(entries[0].at("identifier"), entries[1].at("identifier"));
  // Comparing the whole map also proves that no keys beyond these five were written.
  EXPECT_EQ(entries[0],
            (std::map<std::string, std::string>{{"identifier", entries[0].at("identifier")},
                                                {"serverAddress", "Lumaveil"},
                                                {"disconnectOnSleep", "true"},
                                                {"enabled", "true"},
                                                {"localizedDescription", "Lumaveil VPN"}}));
  EXPECT_EQ(entries[1].count("serverAddress"), 0u);
}

TEST_F(ProfileStoreTest, SaveReplacesTheWholeFileAndKeepsTheOtherProfiles) {
  // The note key is unknown to the store and must survive a save of entry B.
  seedStore(plistOf(profileEntry("A", "Other", true) +
                    profileEntry("B", "Lumaveil", false, "<key>note</key><string>kept</string>")));
  ::chmod(storePath().c_str(), 0644);
  struct stat before {};
  ::stat(storePath().c_str(), &before);

  auto loaded = load();
  ASSERT_EQ(loaded.profiles.size(), 2u);
  // Only B is changed and saved. A was seeded as enabled and must stay untouched.
  loaded.profiles[1]->setEnabled(true);
  ASSERT_FALSE(save(*loaded.profiles[1]).error);

  struct stat after {};
  ::stat(storePath().c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed into place
  EXPECT_EQ(modeOf(storePath()), 0600u);
  const auto entries = storedEntries(storePath());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].at("identifier"), "A");
  EXPECT_EQ(entries[0].at("enabled"), "true");
  EXPECT_EQ(entries[1].at("identifier"), "B");
  EXPECT_EQ(entries[1].at("enabled"), "true");
  EXPECT_EQ(entries[1].at("note"), "kept");
  // Nothing left behind beside the store.
  std::vector<std::string> files;
  // Listing the folder shows that no temporary file is left over from writing beside the store.
  for (const auto& file :
       std::filesystem::directory_iterator(root_.path() + "/Library/Preferences")) {
    files.push_back(file.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"vpn-profiles.plist"});
}

TEST_F(ProfileStoreTest, SeededProfilesReadBackInTheirOrder) {
  // The six entries trace to the expected values below. "foreign" keeps its lowercase address as
  // written. "bare" has no address, so it has no protocol, yet it stays enabled. "minimal" has
  // only an identifier, so it loads as disabled with an empty description.
  seedStore(plistOf(
      profileEntry("disabled", "Lumaveil", false) + profileEntry("first", "Lumaveil", true) +
      profileEntry("second", "Lumaveil", true) + profileEntry("foreign", "lumaveil", true) +
      profileEntry("bare", "", true) + entry("<key>identifier</key><string>minimal</string>")));
  const auto loaded = load();
  ASSERT_FALSE(loaded.error);
  ASSERT_EQ(loaded.profiles.size(), 6u);
  const std::vector<std::optional<std::string>> addresses = {
      "Lumaveil", "Lumaveil", "Lumaveil", "lumaveil", std::nullopt, std::nullopt};
  const std::vector<bool> enabled = {false, true, true, true, true, false};
  for (size_t i = 0; i < loaded.profiles.size(); ++i) {
    EXPECT_EQ(addressOf(*loaded.profiles[i]), addresses[i]) << i;
    EXPECT_EQ(loaded.profiles[i]->isEnabled(), enabled[i]) << i;
  }
  EXPECT_EQ(loaded.profiles[5]->localizedDescription(), "");
  // Duplicates are two profiles: two connections.
  EXPECT_NE(loaded.profiles[1]->connection(), loaded.profiles[2]->connection());
}

TEST_F(ProfileStoreTest, LoadsGiveFreshObjectsThatShareTheProfilesConnection) {
  auto created = preferences_->makeManager();
  // The connection exists before the profile is ever stored, and the checks below show that
  // loading maps the stored profile back to this same connection.
  const auto early = created->connection();  // asked for before the first save
  created->setProtocolConfiguration(TunnelProviderProtocol{"Lumaveil", false});
  created->setEnabled(true);
  ASSERT_FALSE(save(*created).error);

  auto first = load();
  auto second = load();
  ASSERT_EQ(first.profiles.size(), 1u);
  ASSERT_EQ(second.profiles.size(), 1u);
  // Each load builds new objects, so the pointers differ while the connection is shared.
  EXPECT_NE(first.profiles[0], second.profiles[0]);
  EXPECT_EQ(first.profiles[0]->connection(), second.profiles[0]->connection());
  EXPECT_EQ(first.profiles[0]->connection(), early);

  // An unsaved change stays in its object.
  first.profiles[0]->setEnabled(false);
  EXPECT_TRUE(second.profiles[0]->isEnabled());
  // A fresh load reads the file, which still holds the saved enabled value.
  EXPECT_TRUE(load().profiles[0]->isEnabled());

  // The connection's profile is the stored one.
  const auto owner = early->manager();
  ASSERT_TRUE(owner);
  EXPECT_EQ(addressOf(*owner), "Lumaveil");
  EXPECT_EQ(owner->connection(), early);
}

TEST_F(ProfileStoreTest, ANewProfilesConnectionBelongsToOneStoredProfile) {
  // Two unsaved objects with one connection (the second made from the connection's profile)
  // become two stored profiles, each with a connection of its own.
  auto first = preferences_->makeManager();
  // The second object comes from the first one's connection, so before saving the two share a
  // connection.
  auto second = first->connection()->manager();
  ASSERT_TRUE(second);
  ASSERT_FALSE(save(*first).error);
  ASSERT_FALSE(save(*second).error);
  const auto loaded = load();
  ASSERT_EQ(loaded.profiles.size(), 2u);
  EXPECT_EQ(loaded.profiles[0]->connection(), first->connection());
  EXPECT_NE(loaded.profiles[1]->connection(), loaded.profiles[0]->connection());
  // After both saves, the second object's connection has changed to the one the store gave its own
  // profile.
  EXPECT_EQ(loaded.profiles[1]->connection(), second->connection());
}

// One failing case for the store: its name for the trace and the bytes to seed.
struct UnusableStore {
  const char* name;
  std::string contents;  // empty: a folder stands where the file should be
};

TEST_F(ProfileStoreTest, UnusableStoreFailsLoadsAndSavesAndIsLeftAsItIs) {
  // The cases cover unparsable text, a cut-off file (the first 80 bytes of a valid one), a wrong
  // root type, a non-dictionary entry, a missing identifier, a repeated identifier, a non-boolean
  // enabled value and a directory in place of the file.
  const std::vector<UnusableStore> cases = {
      {"garbage", "this is not a property list"},
      {"truncated", plistOf(profileEntry("A", "Lumaveil", true)).substr(0, 80)},
      {"not an array", "<plist version=\"1.0\"><dict/></plist>"},
      {"entry not a dictionary", plistOf("<string>A</string>")},
      {"no identifier", plistOf(entry("<key>enabled</key><true/>"))},
      {"repeated identifier",
       plistOf(profileEntry("A", "Lumaveil", true) + profileEntry("A", "Other", true))},
      {"enabled not a boolean",
       plistOf(
           entry("<key>identifier</key><string>A</string><key>enabled</key><string>yes</string>"))},
      {"folder in its place", ""},
  };
  for (const auto& unusable : cases) {
    SCOPED_TRACE(unusable.name);
    // Clears whatever the previous case left, file or folder, so each case starts from its own
    // contents.
    std::filesystem::remove_all(storePath());
    if (unusable.contents.empty()) {
      std::filesystem::create_directories(storePath());
    } else {
      seedStore(unusable.contents);
    }

    // Both calls run under one capture, so exactly two lines are expected: one from the load and
    // one from the save.
    testing::internal::CaptureStderr();
    const auto loaded = load();
    // Even a brand-new profile cannot be saved, because saving would replace the unreadable file.
    // The final checks confirm it is left byte for byte as seeded.
    auto profile = preferences_->makeManager();
    profile->setEnabled(true);
    const auto saved = save(*profile);
    const std::string stderrText = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(loaded.error);
    EXPECT_TRUE(loaded.profiles.empty());
    EXPECT_EQ(loaded.error->domain, "NEVPNErrorDomain");
    EXPECT_EQ(loaded.error->code, 5);
    EXPECT_NE(loaded.error->localizedDescription().find(storePath()), std::string::npos)
        << loaded.error->localizedDescription();
    ASSERT_TRUE(saved.error);
    EXPECT_EQ(saved.error->code, 5);
    EXPECT_EQ(std::count(stderrText.begin(), stderrText.end(), '\n'), 2) << stderrText;
    EXPECT_NE(stderrText.find("cannot load the VPN preferences"), std::string::npos);
    EXPECT_NE(stderrText.find("cannot save the VPN preferences"), std::string::npos);
    if (unusable.contents.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(storePath()));
    } else {
      EXPECT_EQ(readFile(storePath()), unusable.contents);
    }
  }
}

}  // namespace
}  // namespace lumaveil::test
