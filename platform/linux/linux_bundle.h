#pragma once
// The main bundle on Linux: a macOS-shaped folder (Lumaveil.app/Contents/...) whose Info.plist and
// localized strings are read with libplist when the host starts.

#include <map>
#include <string>

#include "platform/bundle.h"

namespace lumaveil::linux_platform {

class LinuxBundle : public Bundle {
 public:
  // Reads Contents/Info.plist (required) and Contents/Resources/en.lproj/Localizable.strings
  // (optional, an XML or binary plist dictionary of strings). False with a message naming the
  // file when the bundle cannot be used.
  bool load(const std::string& bundlePath, std::string* error);
  // The bundle holding an executable at <bundle>/Contents/MacOS/<name>.
  static std::string bundleOfExecutable(const std::string& executablePath);

  const std::string& bundlePath() const { return path_; }
  std::optional<std::string> bundleIdentifier() const override;
  std::optional<std::string> privateFrameworksPath() const override;
  std::optional<std::string> builtInPlugInsPath() const override;
  std::optional<InfoDictionary> infoDictionary() const override { return info_; }
  std::string localizedString(const std::string& key, const std::string& value) const override;

 private:
  std::string path_;
  InfoDictionary info_;
  std::map<std::string, std::string> strings_;
};

}  // namespace lumaveil::linux_platform
