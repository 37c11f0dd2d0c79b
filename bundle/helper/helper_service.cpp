/*
 * Checks and serves the helper's method calls. methods() is the declaration table. handle looks a
 * call up in it and journals it with that declaration's parameter names, or with none. It then
 * rejects unknown methods and argument lists whose count or types do not match, and only after
 * that dispatches by name. access loads a core library into core_, which getTunnelVersion reads,
 * so the version is empty until an access succeeds; vpnOn_ follows iosOn and iosOff.
 */
#include "bundle/helper/helper_service.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lumaveil {

namespace {

// The argument types a declaration can require; fits checks one value against one of them.
enum class Kind { string, boolean, int32 };

struct Parameter {
  const char* name;
  Kind kind;
};

struct Method {
  const char* name;
  std::vector<Parameter> parameters;
};

constexpr Kind S = Kind::string;

// The helper protocol in declaration order; "core" is the core library's path.
const std::vector<Method>& methods() {
  // Built once, on first use. The order of each parameter list is the order a caller's list must
  // follow and the order the journal uses to name positions.
  static const std::vector<Method> table{
      {"exitHelper", {}},
      {"getVersion", {}},
      {"access", {{"core", S}}},
      {"tunnelInit",
       {{"core", S},
        {"deviceApp", S},
        {"deviceName", S},
        {"deviceBrand", S},
        {"deviceModel", S},
        {"deviceOsVersion", S}}},
      {"getTunnelVersion", {{"core", S}}},
      {"iosOn", {{"core", S}, {"tlsMode", S}, {"dnsMode", S}, {"useProxy", Kind::boolean}}},
      {"iosOff", {{"core", S}}},
      {"setHive",
       {{"core", S},
        {"ip", S},
        {"port", S},
        {"hive", S},
        {"dnsProtocol", S},
        {"uploadSpeedLimit", S},
        {"downloadSpeedLimit", S},
        {"ipv6Enable", S}}},
      {"setToken",
       {{"core", S}, {"app", S}, {"uid", S}, {"token", S}, {"device", S}, {"version", S}}},
      {"setForce", {{"core", S}, {"state", S}}},
      {"setRule", {{"core", S}, {"rules", S}}},
      {"inAppUpdate", {{"path", S}, {"processID", Kind::int32}}},
  };
  return table;
}

const Method* findMethod(const std::string& name) {
  // A linear scan over the twelve entries by exact, case-sensitive name.
  for (const Method& method : methods()) {
    if (name == method.name) return &method;
  }
  return nullptr;
}

// An unknown method gives no names, so the journal redacts no positional argument for it.
std::vector<std::string> parameterNames(const Method* method) {
  std::vector<std::string> names;
  if (method != nullptr) {
    for (const Parameter& parameter : method->parameters) names.emplace_back(parameter.name);
  }
  return names;
}

// Types must match exactly: an int64 or a double never fits int32, and the string "true" never
// fits boolean.
bool fits(const FlutterValue& value, Kind kind) {
  switch (kind) {
    case Kind::string:
      return value.is<std::string>();
    case Kind::boolean:
      return value.is<bool>();
    case Kind::int32:
      return value.is<int32_t>();
  }
  // Reached only when kind holds a value outside the enum.
  return false;
}

// The arguments as a list that matches the declaration, or nothing.
const FlutterList* matchingArguments(const Method& method, const FlutterValue& arguments) {
  static const FlutterList kNone;
  // A null argument is accepted only for methods without parameters and is answered with a shared
  // empty list; an empty list also matches them below.
  if (arguments.isNull() && method.parameters.empty()) return &kNone;
  const auto* list = arguments.getIf<FlutterList>();
  // The count must be exact; for example, iosOn needs four values, so three or five are rejected.
  if (list == nullptr || list->size() != method.parameters.size()) return nullptr;
  for (size_t index = 0; index < list->size(); ++index) {
    if (!fits((*list)[index], method.parameters[index].kind)) return nullptr;
  }
  return list;
}

FlutterError badArguments(const Method& method) {
  // Joins the parameter names in order, for example "setForce takes (core, state)"; a method
  // without parameters gives "exitHelper takes ()".
  std::string signature;
  for (const Parameter& parameter : method.parameters) {
    if (!signature.empty()) signature += ", ";
    signature += parameter.name;
  }
  return FlutterError{"bad_arguments", std::string(method.name) + " takes (" + signature + ")",
                      nullptr};
}

// Used only at positions that matchingArguments has already checked to be strings.
const std::string& text(const FlutterList& arguments, size_t index) {
  return arguments[index].get<std::string>();
}

}  // namespace

HelperService::Outcome HelperService::handle(const FlutterMethodCall& call) {
  const Method* method = findMethod(call.method);
  // Every call is journaled before it is checked, so unknown and malformed calls are recorded too.
  journal_.record(call.method, call.arguments, parameterNames(method));
  if (method == nullptr) return {FlutterReply(FlutterMethodNotImplemented)};
  const FlutterList* arguments = matchingArguments(*method, call.arguments);
  if (arguments == nullptr) return {FlutterReply(badArguments(*method))};

  const std::string& name = call.method;
  // exitHelper gets no reply and asks the daemon to stop.
  if (name == "exitHelper") return {std::nullopt, true};
  if (name == "getVersion") {
    // The version is sent as a two-element list: the short version, then the build.
    return {FlutterReply(FlutterValue(FlutterList{version_.shortVersion, version_.build}))};
  }
  if (name == "access") return {FlutterReply(FlutterValue(access(text(*arguments, 0))))};
  if (name == "getTunnelVersion") return {FlutterReply(FlutterValue(getTunnelVersion()))};
  if (name == "inAppUpdate") {
    return {FlutterReply(
        FlutterValue(inAppUpdate(text(*arguments, 0), (*arguments)[1].get<int32_t>())))};
  }
  // iosOn and iosOff only set vpnOn_ and then share the empty-list reply below.
  if (name == "iosOn") vpnOn_ = true;
  if (name == "iosOff") vpnOn_ = false;
  // tunnelInit, setHive, setToken, setForce, setRule: taken note of; the reply means done.
  return {FlutterReply(FlutterValue(FlutterList{}))};
}

FlutterList HelperService::access(const std::string& core) {
  // load gives either a Failure or the loaded library.
  auto loaded = LoadedCore::load(core);
  if (auto* failure = std::get_if<LoadedCore::Failure>(&loaded)) {
    std::fprintf(stderr, "com.lumaveil.mac.helper: cannot use the core library %s: %s\n",
                 core.c_str(), failure->detail.c_str());
    // A failed load leaves any earlier core_ in place and replies false with the failure's code
    // and symbol.
    return FlutterList{false, failure->code, failure->symbol};
  }
  // A successful load replaces the earlier library, which is released with the old unique_ptr.
  core_ = std::move(std::get<std::unique_ptr<LoadedCore>>(loaded));
  // Success is sent as true with two empty strings, so the list has the same shape as on failure.
  return FlutterList{true, "", ""};
}

FlutterList HelperService::getTunnelVersion() const {
  // Before any successful access, the reply is a list holding one empty string.
  return FlutterList{core_ ? core_->version() : std::string()};
}

// The stand-in installs nothing; it checks what an installer would need.
FlutterList HelperService::inAppUpdate(const std::string& path, int32_t processID) const {
  struct stat info {};
  std::string error;
  // Checks in order that the path is absolute, can be read by stat and names a regular file; the
  // first check that fails gives the message, so a relative path such as "a/b" fails as not
  // absolute.
  if (path.empty() || path.front() != '/') {
    error = "The installer path is not an absolute path: \"" + path + "\"";
  } else if (::stat(path.c_str(), &info) != 0) {
    error = "The installer " + path + " cannot be read: " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = "The installer " + path + " is not a regular file";
  }
  // The reply is a one-element list: the error text, or null when every check passed.
  if (!error.empty()) return FlutterList{error};
  std::fprintf(stderr, "com.lumaveil.mac.helper: would install %s for process %d\n", path.c_str(),
               processID);
  return FlutterList{nullptr};
}

}  // namespace lumaveil
