#pragma once
// lumaveil-ctl's defaults and the short forms its command line accepts.

#include <optional>
#include <string>
#include <vector>

#include "platform/flutter_value.h"

namespace lumaveil {

// $XDG_STATE_HOME/lumaveil/system/var/run/lumaveil-host.sock, or the same under
// ~/.local/state when XDG_STATE_HOME is unset, empty or not absolute.
std::string defaultSocketPath();
// `vpn`, `update` and `app` stand for the host's channels; any other name is taken as it is.
std::string resolveChannel(const std::string& channel);
// KEY=VALUE words as a string-to-string map (a repeated key keeps its last value); nothing, and
// `error` says why, when a word has no '='.
std::optional<FlutterValue> pairsToMap(const std::vector<std::string>& pairs, std::string* error);

}  // namespace lumaveil
