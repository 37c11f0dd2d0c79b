/*
 * Works out lumaveil-ctl's default socket path, expands channel short forms and turns KEY=VALUE
 * words into a map.
 */
#include "tools/ctl_options.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace lumaveil {

namespace {

// HOME wins when it is set and non-empty, else the password entry's folder; with neither, the
// result is empty and the state folder becomes /.local/state.
std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string stateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return state;
  return homeFolder() + "/.local/state";
}

}  // namespace

std::string defaultSocketPath() {
  return stateFolder() + "/lumaveil/system/var/run/lumaveil-host.sock";
}

std::string resolveChannel(const std::string& channel) {
  if (channel == "vpn") return "com.lumaveil.app/vpn";
  if (channel == "update") return "com.lumaveil.app/inAppUpdate";
  if (channel == "app") return "lumaveil.platform/application";
  return channel;
}

std::optional<FlutterValue> pairsToMap(const std::vector<std::string>& pairs, std::string* error) {
  FlutterMap map;
  for (const std::string& pair : pairs) {
    // Splits at the first '=': "a=b=c" gives key a and value b=c, and "=x" gives an empty key. A
    // repeated key is overwritten in place and keeps its first position; no words at all give an
    // empty map.
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) {
      if (error) *error = "expected KEY=VALUE, got \"" + pair + "\"";
      return std::nullopt;
    }
    FlutterValue key(pair.substr(0, equals));
    FlutterValue value(pair.substr(equals + 1));
    auto same = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == key; });
    if (same != map.end()) {
      same->second = std::move(value);
    } else {
      map.emplace_back(std::move(key), std::move(value));
    }
  }
  return FlutterValue(std::move(map));
}

}  // namespace lumaveil
