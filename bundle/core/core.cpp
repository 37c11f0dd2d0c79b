// The core library stand-in shipped as Contents/Frameworks/core.dylib. It keeps the device values
// it was initialised with and answers property and version queries with strings it owns.

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex gMutex;
std::map<std::string, std::string>& properties() {
  static std::map<std::string, std::string> values{{"status", "idle"}};
  return values;
}
// Answers stay valid until the next call on the same thread, long enough for the caller's copy.
thread_local std::string gAnswer;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void TunnelInit(const char* deviceApp,
                                                       const char* deviceName,
                                                       const char* deviceBrand,
                                                       const char* deviceModel,
                                                       const char* deviceOsVersion) {
  std::lock_guard lock(gMutex);
  auto& values = properties();
  values["deviceApp"] = deviceApp ? deviceApp : "";
  values["deviceName"] = deviceName ? deviceName : "";
  values["deviceBrand"] = deviceBrand ? deviceBrand : "";
  values["deviceModel"] = deviceModel ? deviceModel : "";
  values["deviceOsVersion"] = deviceOsVersion ? deviceOsVersion : "";
  values["status"] = "initialised";
}

__attribute__((visibility("default"))) const char* TunnelProperty(const char* key) {
  std::lock_guard lock(gMutex);
  auto it = properties().find(key ? key : "");
  gAnswer = it == properties().end() ? std::string() : it->second;
  return gAnswer.c_str();
}

__attribute__((visibility("default"))) const char* TunnelVersion() {
  return LUMAVEIL_CORE_VERSION;
}

}  // extern "C"
