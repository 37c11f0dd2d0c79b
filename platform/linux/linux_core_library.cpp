/*
 * Opens the core library with dlopen and binds its three entry points, returning their C strings
 * as copied optionals. load must succeed before any call is made, and the handle is closed when
 * the object is destroyed.
 */
#include "platform/linux/linux_core_library.h"

#include <dlfcn.h>

namespace lumaveil::linux_platform {

namespace {

template <class Fn>
bool lookUp(void* handle, const char* name, Fn& fn, const std::string& path, std::string* error) {
  ::dlerror();
  // Any stale error was cleared just above; a symbol that resolves to null is treated as missing.
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    if (error) *error = "the core library " + path + " has no symbol " + name;
    return false;
  }
  fn = reinterpret_cast<Fn>(symbol);
  return true;
}

// The text is copied at once, so the result does not depend on how long the library keeps its
// buffer.
std::optional<std::string> copied(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::unique_ptr<LinuxCoreLibrary> LinuxCoreLibrary::load(const std::string& path,
                                                         std::string* error) {
  // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here rather
  // than in the middle of a call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    if (error) *error = "cannot load the core library " + path + ": " + (why ? why : "unknown");
    return nullptr;
  }
  std::unique_ptr<LinuxCoreLibrary> library(new LinuxCoreLibrary());
  // The handle is set before the lookups, so when a lookup fails and null is returned, the
  // destructor still closes it.
  library->handle_ = handle;
  if (!lookUp(handle, "TunnelInit", library->init_, path, error) ||
      !lookUp(handle, "TunnelProperty", library->property_, path, error) ||
      !lookUp(handle, "TunnelVersion", library->version_, path, error)) {
    return nullptr;
  }
  return library;
}

LinuxCoreLibrary::~LinuxCoreLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void LinuxCoreLibrary::TunnelInit(const char* deviceApp, const char* deviceName,
                                  const char* deviceBrand, const char* deviceModel,
                                  const char* deviceOsVersion) {
  init_(deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion);
}

std::optional<std::string> LinuxCoreLibrary::TunnelProperty(const char* key) {
  return copied(property_(key));
}

std::optional<std::string> LinuxCoreLibrary::TunnelVersion() { return copied(version_()); }

// Reports and clears the loader's last error, and gives nothing when none is pending.
std::optional<std::string> LinuxDynamicLoader::dlerror() { return copied(::dlerror()); }

}  // namespace lumaveil::linux_platform
