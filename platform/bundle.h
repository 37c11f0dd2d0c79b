#pragma once
// The main bundle, the file manager and the process facts the logic reads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace lumaveil {

// An Info.plist value as far as the logic looks at it: text, or something else.
struct InfoOtherValue {
  friend bool operator==(const InfoOtherValue&, const InfoOtherValue&) = default;
};
using InfoValue = std::variant<std::string, InfoOtherValue>;
using InfoDictionary = std::map<std::string, InfoValue>;

class Bundle {
 public:
  virtual ~Bundle() = default;
  virtual std::optional<std::string> bundleIdentifier() const = 0;
  virtual std::optional<std::string> privateFrameworksPath() const = 0;
  virtual std::optional<std::string> builtInPlugInsPath() const = 0;
  virtual std::optional<InfoDictionary> infoDictionary() const = 0;
  // localizedStringForKey:value:table: with the default table.
  virtual std::string localizedString(const std::string& key, const std::string& value) const = 0;
};

class FileManager {
 public:
  virtual ~FileManager() = default;
  virtual bool fileExistsAtPath(const std::string& path) const = 0;
};

class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  virtual int32_t processIdentifier() const = 0;
};

}  // namespace lumaveil
