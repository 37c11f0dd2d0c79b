#pragma once
// The file that holds the application's VPN profiles: an XML plist, an array of dictionaries with
// "identifier", "serverAddress" (absent when the profile has no protocol configuration),
// "disconnectOnSleep", "enabled" and "localizedDescription". A missing file holds no profiles.
//
// The file is replaced as a whole (a private temporary file beside it, synced, then renamed), so a
// reader never sees half of it. A file that cannot be read or is not such a list is never written
// over: loads and saves fail and the file stays as it is for someone to look at. A save keeps
// every other profile, and every key of the saved profile that this store does not know, as it
// found them. A protocol configuration without a server address is stored like none at all.
//
// Not safe for concurrent use; the preferences run it on their own queue.

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/vpn/stored_profile.h"

namespace lumaveil::linux_platform {

class VPNProfileStore {
 public:
  struct Loaded {
    std::vector<StoredProfile> profiles;
    std::optional<std::string> error;  // why the file cannot be used
  };
  struct Saved {
    std::string identifier;  // the profile's, new when it had none
    std::optional<std::string> error;
  };

  explicit VPNProfileStore(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  Loaded load() const;
  // Replaces the profile with the same identifier, or appends it (with a new identifier when it
  // has none).
  Saved save(const StoredProfile& profile) const;

 private:
  std::string path_;
};

}  // namespace lumaveil::linux_platform
