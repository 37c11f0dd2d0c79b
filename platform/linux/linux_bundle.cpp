/*
 * Loads a bundle's Info.plist and its optional English Localizable.strings through libplist into
 * in-memory maps, then answers identifier, path and localized-string queries from them. readFile
 * pulls in a whole file, parseDictionary turns it into an owned plist whose root must be a
 * dictionary, and forEachEntry with stringOf copies the top-level entries out. The maps are filled
 * only by load, so every query reflects the last load.
 */
#include "platform/linux/linux_bundle.h"

#include <plist/plist.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace lumaveil::linux_platform {

namespace {

using PlistPtr = std::unique_ptr<void, void (*)(plist_t)>;

bool readFile(const std::string& path, std::string& contents) {
  std::ifstream in(path, std::ios::binary);
  // Only a failure to open is reported; a read error after opening just leaves the contents short.
  if (!in) return false;
  contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Parses an XML or binary plist whose root is a dictionary.
PlistPtr parseDictionary(const std::string& contents) {
  plist_t root = nullptr;
  // The binary check picks the parser, and anything that is not binary is tried as XML.
  if (plist_is_binary(contents.data(), static_cast<uint32_t>(contents.size()))) {
    plist_from_bin(contents.data(), static_cast<uint32_t>(contents.size()), &root);
  } else {
    plist_from_xml(contents.data(), static_cast<uint32_t>(contents.size()), &root);
  }
  // Ownership is taken before the type check, so a root that is not a dictionary is still freed
  // when null is returned.
  PlistPtr owned(root, plist_free);
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return PlistPtr(nullptr, plist_free);
  return owned;
}

template <class Visit>
void forEachEntry(plist_t dict, Visit visit) {
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, it, &key, &value);
    // A null key marks the end of the dictionary.
    if (key == nullptr) break;
    visit(std::string(key), value);
    std::free(key);
  }
  std::free(it);
}

std::optional<std::string> stringOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* text = nullptr;
  plist_get_string_val(node, &text);
  std::string value = text != nullptr ? text : "";
  std::free(text);
  return value;
}

}  // namespace

std::string LinuxBundle::bundleOfExecutable(const std::string& executablePath) {
  std::string path = executablePath;
  // Drops three trailing components, so /opt/L.app/Contents/MacOS/host becomes /opt/L.app. A path
  // with no slash, including an empty one, collapses to ".", and "/x" becomes "" and then ".".
  for (int i = 0; i < 3; ++i) {
    auto slash = path.rfind('/');
    path = slash == std::string::npos ? "." : path.substr(0, slash);
  }
  return path;
}

bool LinuxBundle::load(const std::string& bundlePath, std::string* error) {
  // The path is kept even when loading fails, and info_ keeps its previous entries when Info.plist
  // cannot be read or parsed.
  path_ = bundlePath;
  const std::string infoPath = bundlePath + "/Contents/Info.plist";
  std::string contents;
  if (!readFile(infoPath, contents)) {
    if (error) *error = "missing bundle file " + infoPath;
    return false;
  }
  PlistPtr info = parseDictionary(contents);
  if (!info) {
    if (error) *error = "unreadable bundle file " + infoPath + " (not a plist dictionary)";
    return false;
  }
  info_.clear();
  forEachEntry(info.get(), [this](const std::string& key, plist_t value) {
    if (auto text = stringOf(value)) {
      info_.emplace(key, *text);
    } else {
      // Non-string values keep their key with a placeholder, so bundleIdentifier answers nothing
      // for a CFBundleIdentifier of another type.
      info_.emplace(key, InfoOtherValue{});
    }
  });
  strings_.clear();
  // A missing or unparsable strings file is not an error: strings_ stays empty, and non-string
  // entries in it are skipped.
  if (readFile(bundlePath + "/Contents/Resources/en.lproj/Localizable.strings", contents)) {
    if (PlistPtr strings = parseDictionary(contents)) {
      forEachEntry(strings.get(), [this](const std::string& key, plist_t value) {
        if (auto text = stringOf(value)) strings_.emplace(key, *text);
      });
    }
  }
  return true;
}

std::optional<std::string> LinuxBundle::bundleIdentifier() const {
  auto it = info_.find("CFBundleIdentifier");
  if (it == info_.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
  return std::nullopt;
}

std::optional<std::string> LinuxBundle::privateFrameworksPath() const {
  // Always returns a value, built from the bundle path without checking that the folder exists.
  return path_ + "/Contents/Frameworks";
}

std::optional<std::string> LinuxBundle::builtInPlugInsPath() const {
  return path_ + "/Contents/PlugIns";
}

std::string LinuxBundle::localizedString(const std::string& key, const std::string& value) const {
  auto it = strings_.find(key);
  if (it != strings_.end()) return it->second;
  // Example: an unknown key "Quit" with value "" yields "Quit"; with value "Exit" it yields
  // "Exit".
  return value.empty() ? key : value;
}

}  // namespace lumaveil::linux_platform
