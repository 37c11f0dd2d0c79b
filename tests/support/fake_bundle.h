/*
 * Provides three small fakes whose answers come from public fields or from a set the test edits;
 * only the file manager guards its state with a mutex.
 */
#pragma once
// A main bundle, file manager and process whose facts a test sets directly.

#include <mutex>
#include <set>

#include "platform/bundle.h"

namespace lumaveil::test {

class FakeBundle : public Bundle {
 public:
  std::optional<std::string> identifier = "com.lumaveil.mac";
  std::optional<std::string> frameworksPath = "/Applications/Lumaveil.app/Contents/Frameworks";
  std::optional<std::string> plugInsPath = "/Applications/Lumaveil.app/Contents/PlugIns";
  std::optional<InfoDictionary> info = InfoDictionary{};
  std::map<std::string, std::string> strings;  // the default localization table

  std::optional<std::string> bundleIdentifier() const override { return identifier; }
  std::optional<std::string> privateFrameworksPath() const override { return frameworksPath; }
  std::optional<std::string> builtInPlugInsPath() const override { return plugInsPath; }
  std::optional<InfoDictionary> infoDictionary() const override { return info; }
  // A table entry wins. Otherwise the given value is returned, or the key itself when the value is
  // empty, so key "title" with value "" and no entry returns "title".
  std::string localizedString(const std::string& key, const std::string& value) const override {
    auto it = strings.find(key);
    if (it != strings.end()) return it->second;
    return value.empty() ? key : value;
  }
};

class FakeFileManager : public FileManager {
 public:
  // Only paths that were added and not since removed exist; no directory or prefix matching is
  // done.
  bool fileExistsAtPath(const std::string& path) const override {
    std::lock_guard lock(mutex_);
    return files_.count(path) > 0;
  }
  void addFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.insert(path);
  }
  void removeFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> files_;
};

class FakeProcessInfo : public ProcessInfo {
 public:
  int32_t pid = 4242;
  int32_t processIdentifier() const override { return pid; }
};

}  // namespace lumaveil::test
