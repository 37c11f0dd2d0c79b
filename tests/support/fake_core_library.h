/*
 * Serves both the core library interface and the dynamic loader interface from public fields that
 * the test sets and inspects.
 */
#pragma once
// A core library that records TunnelInit calls and answers what a test configures.

#include <array>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core_library.h"

namespace lumaveil::test {

class FakeCoreLibrary : public CoreLibrary, public DynamicLoader {
 public:
  std::optional<std::string> version = "core 1.0.0";
  std::map<std::string, std::string> properties;
  std::vector<std::array<std::string, 5>> initCalls;
  std::vector<std::string> propertyKeys;
  std::optional<std::string> pendingLoaderError;

  // Each pointer is copied into a std::string, so all five must be non-null.
  void TunnelInit(const char* a, const char* b, const char* c, const char* d,
                  const char* e) override {
    std::lock_guard lock(mutex_);
    initCalls.push_back({a, b, c, d, e});
  }
  std::optional<std::string> TunnelProperty(const char* key) override {
    std::lock_guard lock(mutex_);
    // Every key asked for is recorded, including those with no configured property.
    propertyKeys.emplace_back(key);
    auto it = properties.find(key);
    if (it == properties.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> TunnelVersion() override { return version; }
  std::optional<std::string> dlerror() override {
    // Moving out of an optional leaves it engaged, so the reset is needed for the error to be
    // reported only once.
    auto e = std::move(pendingLoaderError);
    pendingLoaderError.reset();
    return e;
  }

 private:
  std::mutex mutex_;
};

}  // namespace lumaveil::test
