/*
 * Reads and writes the profile list, kept as a property-list array with one dictionary per
 * profile. Each load and each save reads the whole file and checks it: distinct non-empty
 * identifiers and well-typed keys. A save then updates or appends one entry and replaces the file
 * through a temporary file and a rename. A missing file counts as an empty list. Any other read,
 * parse or check failure becomes an error text, and the file is not written.
 */
#include "platform/linux/vpn/vpn_profile_store.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>

namespace lumaveil::linux_platform {

namespace {

using Plist = std::unique_ptr<void, void (*)(plist_t)>;

// Far beyond any real list of profiles; a larger file is not ours.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

constexpr const char* kIdentifier = "identifier";
constexpr const char* kServerAddress = "serverAddress";
constexpr const char* kDisconnectOnSleep = "disconnectOnSleep";
constexpr const char* kEnabled = "enabled";
constexpr const char* kLocalizedDescription = "localizedDescription";

std::string errnoText(int error) {
  return std::strerror(error);
}

// The file's bytes; nothing (and no error) when it does not exist.
std::optional<std::string> readFile(const std::string& path, std::optional<std::string>& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file is silent; permission and other errors are reported.
    if (errno != ENOENT) error = "cannot read " + path + ": " + errnoText(errno);
    return std::nullopt;
  }
  std::string contents;
  struct stat info {};
  // Checked on the open descriptor, so a directory, a device or an oversize file is refused before
  // any read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileSize) {
    error = path + " is not a regular file of a plausible size";
    ::close(fd);
    return std::nullopt;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      error = "cannot read " + path + ": " + errnoText(errno);
      ::close(fd);
      return std::nullopt;
    }
    contents.append(buffer, static_cast<size_t>(count));
  }
  ::close(fd);
  return contents;
}

bool hasType(plist_t node, plist_type type) {
  return node != nullptr && plist_get_node_type(node) == type;
}

std::string stringOf(plist_t node) {
  char* text = nullptr;
  plist_get_string_val(node, &text);
  // A null result gives an empty string; the copy the library returned is freed either way.
  std::string value = text != nullptr ? text : "";
  std::free(text);
  return value;
}

bool boolOf(plist_t node) {
  uint8_t value = 0;
  plist_get_bool_val(node, &value);
  return value != 0;
}

// What is wrong with one entry of the list, if anything.
std::optional<std::string> entryProblem(plist_t entry) {
  if (!hasType(entry, PLIST_DICT)) return "it is not a dictionary";
  plist_t identifier = plist_dict_get_item(entry, kIdentifier);
  if (!hasType(identifier, PLIST_STRING) || stringOf(identifier).empty()) {
    return "it has no identifier";
  }
  // Optional keys may be absent, but when present they must have the right type; unknown keys are
  // ignored.
  for (const char* key : {kServerAddress, kLocalizedDescription}) {
    plist_t value = plist_dict_get_item(entry, key);
    if (value != nullptr && !hasType(value, PLIST_STRING))
      return std::string(key) + " is not a string";
  }
  for (const char* key : {kDisconnectOnSleep, kEnabled}) {
    plist_t value = plist_dict_get_item(entry, key);
    if (value != nullptr && !hasType(value, PLIST_BOOLEAN)) {
      return std::string(key) + " is not a boolean";
    }
  }
  return std::nullopt;
}

// Checks that the document is a list of profiles with distinct identifiers.
std::optional<std::string> documentProblem(plist_t root) {
  if (!hasType(root, PLIST_ARRAY)) return "it is not an array of profiles";
  std::set<std::string> identifiers;
  const uint32_t count = plist_array_get_size(root);
  for (uint32_t i = 0; i < count; ++i) {
    plist_t entry = plist_array_get_item(root, i);
    if (auto problem = entryProblem(entry)) {
      // Indexes count from 0, so the third entry is reported as profile 2.
      return "profile " + std::to_string(i) + " is unusable: " + *problem;
    }
    // insert's second is false for an identifier already seen, so a repeat of entry 0 at entry 3
    // is reported as profile 3.
    if (!identifiers.insert(stringOf(plist_dict_get_item(entry, kIdentifier))).second) {
      return "profile " + std::to_string(i) + " repeats the identifier of an earlier one";
    }
  }
  return std::nullopt;
}

// The file as a checked document: an empty list when there is no file.
Plist readDocument(const std::string& path, std::optional<std::string>& error) {
  Plist none(nullptr, plist_free);
  auto contents = readFile(path, error);
  if (error) return none;
  // No file and no error: the save starts from an empty array, so the first save creates the file.
  if (!contents) return Plist(plist_new_array(), plist_free);
  plist_t root = nullptr;
  // An empty file is never parsed; root stays null and the file is reported as not a property
  // list.
  if (!contents->empty()) {
    plist_from_memory(contents->data(), static_cast<uint32_t>(contents->size()), &root);
  }
  // Owned from here on, so a document that parses but fails the checks is still freed.
  Plist document(root, plist_free);
  if (root == nullptr) {
    error = path + " is not a property list";
    return none;
  }
  if (auto problem = documentProblem(root)) {
    error = path + " is not a list of VPN profiles: " + *problem;
    return none;
  }
  return document;
}

StoredProfile profileOf(plist_t entry) {
  StoredProfile profile;
  profile.identifier = stringOf(plist_dict_get_item(entry, kIdentifier));
  // The protocol exists only when serverAddress is present; disconnectOnSleep alone does not make
  // one.
  if (plist_t address = plist_dict_get_item(entry, kServerAddress)) {
    TunnelProviderProtocol protocol;
    protocol.serverAddress = stringOf(address);
    if (plist_t sleep = plist_dict_get_item(entry, kDisconnectOnSleep)) {
      protocol.disconnectOnSleep = boolOf(sleep);
    }
    profile.protocol = protocol;
  }
  if (plist_t enabled = plist_dict_get_item(entry, kEnabled)) profile.enabled = boolOf(enabled);
  if (plist_t text = plist_dict_get_item(entry, kLocalizedDescription)) {
    profile.localizedDescription = stringOf(text);
  }
  return profile;
}

void fillEntry(plist_t entry, const StoredProfile& profile) {
  // Only these five keys are set; any other key of an existing entry is kept.
  plist_dict_set_item(entry, kIdentifier, plist_new_string(profile.identifier.c_str()));
  // serverAddress is optional inside the protocol, so both levels are checked before it is read.
  const bool hasAddress = profile.protocol && profile.protocol->serverAddress;
  if (hasAddress) {
    plist_dict_set_item(entry, kServerAddress,
                        plist_new_string(profile.protocol->serverAddress->c_str()));
  } else if (plist_dict_get_item(entry, kServerAddress) != nullptr) {
    // A profile saved without an address loses the key, so it loads back with no protocol.
    plist_dict_remove_item(entry, kServerAddress);
  }
  // Always written, and false when there is no address.
  plist_dict_set_item(entry, kDisconnectOnSleep,
                      plist_new_bool(hasAddress && profile.protocol->disconnectOnSleep));
  plist_dict_set_item(entry, kEnabled, plist_new_bool(profile.enabled));
  plist_dict_set_item(entry, kLocalizedDescription,
                      plist_new_string(profile.localizedDescription.c_str()));
}

plist_t findEntry(plist_t root, const std::string& identifier) {
  const uint32_t count = plist_array_get_size(root);
  for (uint32_t i = 0; i < count; ++i) {
    plist_t entry = plist_array_get_item(root, i);
    if (stringOf(plist_dict_get_item(entry, kIdentifier)) == identifier) return entry;
  }
  return nullptr;
}

// A random (version 4) UUID in the system's upper-case form.
std::string newIdentifier() {
  std::random_device random;
  unsigned char bytes[16];
  // Each draw keeps only its low eight bits.
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random() & 0xff);
  // Sets the version field to 4 and, on the next line, the top two variant bits to binary 10.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating zero fill the 37 bytes.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked for; the loop resumes after them and retries on EINTR.
    const ssize_t count = ::write(fd, data, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

// Makes the rename itself durable.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // If the folder cannot be opened, only the sync is skipped; the file is already in place.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::optional<std::string> replaceFile(const std::string& path, const std::string& contents) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return "cannot create " + folder + ": " + made.message();
  // The temporary file sits next to the target, so the rename stays within one file system and
  // replaces the target in a single step.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return "cannot create a file in " + folder + ": " + errnoText(errno);
  // Evaluation stops at the first failing step, leaving that step's errno; the chmod to 0600 comes
  // before any byte is written.
  const bool written =
      ::fchmod(fd, 0600) == 0 && writeAll(fd, contents.data(), contents.size()) && ::fsync(fd) == 0;
  const int writeError = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    // A failed write reports its saved errno, a failed close the errno that close set; the old
    // file is untouched either way.
    return "cannot write " + temporary + ": " + errnoText(written ? errno : writeError);
  }
  // The fsync above makes the new contents durable before they replace the old file.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int renameError = errno;
    ::unlink(temporary.c_str());
    return "cannot replace " + path + ": " + errnoText(renameError);
  }
  syncFolder(folder);
  return std::nullopt;
}

std::string xmlOf(plist_t root) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  // Exactly length bytes are copied, so the text does not depend on a terminator.
  std::string text = xml != nullptr ? std::string(xml, length) : std::string();
  plist_to_xml_free(xml);
  return text;
}

}  // namespace

VPNProfileStore::Loaded VPNProfileStore::load() const {
  Loaded loaded;
  Plist document = readDocument(path_, loaded.error);
  // On any read or check error, the error is set and no profiles are returned.
  if (!document) return loaded;
  const uint32_t count = plist_array_get_size(document.get());
  for (uint32_t i = 0; i < count; ++i) {
    // Profiles come in file order; the entries are already checked, so profileOf needs no type
    // tests.
    loaded.profiles.push_back(profileOf(plist_array_get_item(document.get(), i)));
  }
  return loaded;
}

VPNProfileStore::Saved VPNProfileStore::save(const StoredProfile& profile) const {
  Saved saved;
  Plist document = readDocument(path_, saved.error);
  if (!document) return saved;
  StoredProfile stored = profile;
  // A never-saved profile gets a fresh identifier here and, finding no entry, is appended.
  if (stored.identifier.empty()) stored.identifier = newIdentifier();
  plist_t entry = findEntry(document.get(), stored.identifier);
  if (entry == nullptr) {
    entry = plist_new_dict();
    // The array takes in the new dictionary, so fillEntry writes into the document itself.
    plist_array_append_item(document.get(), entry);
  }
  fillEntry(entry, stored);
  saved.error = replaceFile(path_, xmlOf(document.get()));
  // The identifier is returned only when the file was replaced.
  if (!saved.error) saved.identifier = stored.identifier;
  return saved;
}

}  // namespace lumaveil::linux_platform
