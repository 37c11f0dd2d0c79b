// A core library that lacks TunnelVersion, for the helper's "access" check.

extern "C" {

__attribute__((visibility("default"))) void TunnelInit(const char*, const char*, const char*,
                                                       const char*, const char*) {}

__attribute__((visibility("default"))) const char* TunnelProperty(const char*) {
  return "";
}

}  // extern "C"
