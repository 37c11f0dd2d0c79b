/*
 * Opens a core library and hands out a LoadedCore only when all three tunnel functions resolve.
 * Otherwise the handle is closed again, and a Failure carries the code, the missing name and the
 * loader's text.
 */
#include "bundle/helper/loaded_core.h"

#include <dlfcn.h>

namespace lumaveil {

namespace {

std::string loaderError() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

std::variant<std::unique_ptr<LoadedCore>, LoadedCore::Failure> LoadedCore::load(
    const std::string& path) {
  // RTLD_NOW resolves every symbol at open, so a library with unresolved references fails here
  // rather than on a later call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Failure{kLoadFailed, "", loaderError()};
  void* version = nullptr;
  for (const char* name : {"TunnelInit", "TunnelProperty", "TunnelVersion"}) {
    ::dlerror();
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
      // Built before dlclose, which may replace the pending dlerror text.
      Failure failure{kSymbolMissing, name, loaderError()};
      ::dlclose(handle);
      return failure;
    }
    // TunnelVersion comes last in the list, so after a full pass this holds its address.
    version = symbol;
  }
  return std::unique_ptr<LoadedCore>(
      new LoadedCore(path, handle, reinterpret_cast<VersionFn>(version)));
}

LoadedCore::~LoadedCore() {
  ::dlclose(handle_);
}

std::string LoadedCore::version() const {
  const char* text = version_();
  return text != nullptr ? text : "";
}

}  // namespace lumaveil
