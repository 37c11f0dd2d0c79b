#pragma once
// How lumaveil-ctl shows channel values as JSON and reads call arguments from JSON.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/flutter_types.h"

namespace lumaveil {

using Json = nlohmann::ordered_json;

// null, booleans, numbers, strings and lists as themselves; typed lists (bytes too) as arrays of
// numbers; maps as objects, a key that is not a string shown as its debug rendering.
Json toJson(const FlutterValue& value);
// {"result": …}, {"error": {"code", "message", "details"}} or {"notImplemented": true}.
Json replyToJson(const FlutterReply& reply);
// Integers that fit 32 bits become int32, larger ones int64, other numbers doubles; objects
// become maps with string keys. Nothing, and `error` says why, for integers beyond 64 bits or
// nesting deeper than the codec carries.
std::optional<FlutterValue> fromJson(const Json& json, std::string* error);

// One line of output: compact, invalid UTF-8 in strings replaced rather than refused.
std::string dumpLine(const Json& json);

}  // namespace lumaveil
