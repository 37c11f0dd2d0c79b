/*
 * Maps macOS-style system paths into a private root folder and creates folders there. map adds the
 * root only to paths under /Library/ or /var/, and makeFolder maps the path first, then creates it
 * one component at a time.
 */
#include "platform/linux/system_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace lumaveil::linux_platform {

std::string SystemRoot::defaultRoot() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != '\0') {
    return std::string(state) + "/lumaveil/system";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/state/lumaveil/system";
}

std::string SystemRoot::map(const std::string& systemPath) const {
  static constexpr const char* kSystemPrefixes[] = {"/Library/", "/var/"};
  for (const char* prefix : kSystemPrefixes) {
    // rfind at position 0 tests only for a prefix: /Library/X becomes root + /Library/X, while
    // /Libraryx stays unchanged.
    if (systemPath.rfind(prefix, 0) == 0) return root_ + systemPath;
  }
  return systemPath;
}

bool SystemRoot::makeFolder(const std::string& systemPath, unsigned mode,
                            std::string* error) const {
  const std::string full = map(systemPath);
  // Create each component in turn; existing folders are fine.
  std::string current;
  size_t start = 0;
  while (start < full.size()) {
    size_t next = full.find('/', start + 1);
    current = full.substr(0, next == std::string::npos ? full.size() : next);
    // Only the last component gets the requested mode; the parents get 0755.
    if (!current.empty() && ::mkdir(current.c_str(), current == full ? mode : 0755) != 0 &&
        errno != EEXIST) {
      if (error) *error = "cannot create " + current + ": " + std::strerror(errno);
      return false;
    }
    if (next == std::string::npos) break;
    start = next;
  }
  // chmod sets the mode even on a folder that already existed, and it overrides the umask that
  // limits the mode given to mkdir.
  if (::chmod(full.c_str(), mode) != 0) {
    if (error) *error = "cannot set the mode of " + full + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace lumaveil::linux_platform
