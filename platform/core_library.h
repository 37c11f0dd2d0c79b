#pragma once
// The core library's three functions, and the dynamic loader's last error.

#include <optional>
#include <string>

namespace lumaveil {

class CoreLibrary {
 public:
  virtual ~CoreLibrary() = default;
  // TunnelInit(deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion).
  virtual void TunnelInit(const char* deviceApp, const char* deviceName, const char* deviceBrand,
                          const char* deviceModel, const char* deviceOsVersion) = 0;
  // The library's answers, copied at once; absent when it returned a null pointer.
  virtual std::optional<std::string> TunnelProperty(const char* key) = 0;
  virtual std::optional<std::string> TunnelVersion() = 0;
};

class DynamicLoader {
 public:
  virtual ~DynamicLoader() = default;
  // dlerror(): the pending loader error of this thread, cleared by reading it.
  virtual std::optional<std::string> dlerror() = 0;
};

}  // namespace lumaveil
