#pragma once
// A core library the helper has loaded on request: the shared object opened with dlopen and its
// three functions looked up. It stays loaded until another one replaces it.

#include <memory>
#include <string>
#include <variant>

namespace lumaveil {

class LoadedCore {
 public:
  // Why a library could not be used: a code and, for a missing function, its name.
  struct Failure {
    std::string code;
    std::string symbol;
    std::string detail;
  };
  static constexpr const char* kLoadFailed = "DLOPEN_FAILED";
  static constexpr const char* kSymbolMissing = "DLSYM_FAILED";

  static std::variant<std::unique_ptr<LoadedCore>, Failure> load(const std::string& path);
  ~LoadedCore();
  LoadedCore(const LoadedCore&) = delete;
  LoadedCore& operator=(const LoadedCore&) = delete;

  const std::string& path() const { return path_; }
  // TunnelVersion(), empty when the library answers with a null pointer.
  std::string version() const;

 private:
  using VersionFn = const char* (*)();
  LoadedCore(std::string path, void* handle, VersionFn version)
      : path_(std::move(path)), handle_(handle), version_(version) {}

  std::string path_;
  void* handle_;
  VersionFn version_;
};

}  // namespace lumaveil
