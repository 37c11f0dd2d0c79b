#pragma once
// The core library loaded with dlopen when the host starts, and the process's dynamic loader.

#include <memory>
#include <string>

#include "platform/core_library.h"

namespace lumaveil::linux_platform {

class LinuxCoreLibrary : public CoreLibrary {
 public:
  // Loads the library and looks up its three functions; null with a message naming the file or
  // the missing symbol on failure.
  static std::unique_ptr<LinuxCoreLibrary> load(const std::string& path, std::string* error);
  ~LinuxCoreLibrary() override;

  void TunnelInit(const char* deviceApp, const char* deviceName, const char* deviceBrand,
                  const char* deviceModel, const char* deviceOsVersion) override;
  std::optional<std::string> TunnelProperty(const char* key) override;
  std::optional<std::string> TunnelVersion() override;

 private:
  using InitFn = void (*)(const char*, const char*, const char*, const char*, const char*);
  using PropertyFn = const char* (*)(const char*);
  using VersionFn = const char* (*)();

  LinuxCoreLibrary() = default;
  void* handle_ = nullptr;
  InitFn init_ = nullptr;
  PropertyFn property_ = nullptr;
  VersionFn version_ = nullptr;
};

class LinuxDynamicLoader : public DynamicLoader {
 public:
  std::optional<std::string> dlerror() override;
};

}  // namespace lumaveil::linux_platform
