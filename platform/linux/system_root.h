#pragma once
// The folder that stands for the machine's system locations. macOS system paths the logic names
// ("/Library/PrivilegedHelperTools/...") live below it, so a test can run a whole system in a
// temporary folder.

#include <string>

namespace lumaveil::linux_platform {

class SystemRoot {
 public:
  explicit SystemRoot(std::string root) : root_(std::move(root)) {}
  // $XDG_STATE_HOME/lumaveil/system, else ~/.local/state/lumaveil/system.
  static std::string defaultRoot();

  const std::string& path() const { return root_; }
  // A system path ("/Library/...", "/var/...") below the root; other paths unchanged.
  std::string map(const std::string& systemPath) const;
  // Creates a folder below the root (and its parents) with the given mode.
  bool makeFolder(const std::string& systemPath, unsigned mode, std::string* error) const;

 private:
  std::string root_;
};

}  // namespace lumaveil::linux_platform
