/*
 * Converts channel values to JSON and back for lumaveil-ctl. toJson recurses through lists and
 * maps, using objectOf for maps and arrayOf for typed lists. fromJson runs convert, which switches
 * on the JSON type and passes arrays and objects to convertContainer one level deeper. Any failure
 * writes its reason through the optional error pointer and ends the whole conversion.
 */
#include "tools/ctl_json.h"

#include <limits>

#include "platform/linux/standard_codec.h"

namespace lumaveil {

namespace {

template <class T>
Json arrayOf(const std::vector<T>& items) {
  Json array = Json::array();
  for (const T& item : items) array.push_back(item);
  return array;
}

// Keys go in through operator[], so two keys that render alike become one member holding the later
// value, at the first one's position.
Json objectOf(const FlutterMap& map) {
  Json object = Json::object();
  for (const auto& [key, value] : map) {
    const std::string* text = key.getIf<std::string>();
    object[text ? *text : toDebugString(key)] = toJson(value);
  }
  return object;
}

// Picks the narrower integer type: -5 and 2147483647 become int32, while 2147483648 becomes int64.
FlutterValue integerFrom(int64_t value) {
  if (value >= std::numeric_limits<int32_t>::min() &&
      value <= std::numeric_limits<int32_t>::max()) {
    return FlutterValue(static_cast<int32_t>(value));
  }
  return FlutterValue(value);
}

bool convert(const Json& json, size_t depth, FlutterValue& out, std::string* error);

// The outermost container is at depth 0 and each inner one is a level deeper, so the first
// container at depth kMaxNesting fails; scalars are never checked. Were the limit 2, [[1]] would
// pass and [[[1]]] would fail.
bool convertContainer(const Json& json, size_t depth, FlutterValue& out, std::string* error) {
  if (depth >= codec::kMaxNesting) {
    if (error) *error = "nested deeper than " + std::to_string(codec::kMaxNesting) + " levels";
    return false;
  }
  if (json.is_array()) {
    // Elements are converted in place, and out is assigned only once all of them succeed, so a
    // failure leaves it untouched.
    FlutterList list(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
      if (!convert(json[i], depth + 1, list[i], error)) return false;
    }
    out = FlutterValue(std::move(list));
    return true;
  }
  FlutterMap map;
  map.reserve(json.size());
  for (const auto& [key, item] : json.items()) {
    auto& entry = map.emplace_back(FlutterValue(key), FlutterValue());
    if (!convert(item, depth + 1, entry.second, error)) return false;
  }
  out = FlutterValue(std::move(map));
  return true;
}

bool convert(const Json& json, size_t depth, FlutterValue& out, std::string* error) {
  switch (json.type()) {
    case Json::value_t::null:
      out = FlutterValue();
      return true;
    case Json::value_t::boolean:
      out = FlutterValue(json.get<bool>());
      return true;
    case Json::value_t::number_integer:
      out = integerFrom(json.get<int64_t>());
      return true;
    // The parser stores non-negative integers as unsigned: 9223372036854775807 still converts, but
    // 9223372036854775808 is refused.
    case Json::value_t::number_unsigned:
      if (json.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        if (error) *error = "the integer " + json.dump() + " does not fit 64 bits";
        return false;
      }
      out = integerFrom(json.get<int64_t>());
      return true;
    case Json::value_t::number_float:
      out = FlutterValue(json.get<double>());
      return true;
    case Json::value_t::string:
      out = FlutterValue(json.get<std::string>());
      return true;
    case Json::value_t::array:
    case Json::value_t::object:
      return convertContainer(json, depth, out, error);
    default:
      if (error) *error = "binary JSON values are not supported";
      return false;
  }
}

}  // namespace

Json toJson(const FlutterValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, FlutterList>) {
          Json array = Json::array();
          for (const FlutterValue& item : v) array.push_back(toJson(item));
          return array;
        } else if constexpr (std::is_same_v<T, FlutterMap>) {
          return objectOf(v);
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>> ||
                             std::is_same_v<T, std::vector<int32_t>> ||
                             std::is_same_v<T, std::vector<int64_t>> ||
                             std::is_same_v<T, std::vector<float>> ||
                             std::is_same_v<T, std::vector<double>>) {
          return arrayOf(v);
        } else {
          return v;
        }
      },
      value.variant());
}

Json replyToJson(const FlutterReply& reply) {
  if (const auto* value = std::get_if<FlutterValue>(&reply))
    return Json{{"result", toJson(*value)}};
  if (const auto* error = std::get_if<FlutterError>(&reply)) {
    // An absent message becomes JSON null, not an empty string.
    Json message = error->message ? Json(*error->message) : Json(nullptr);
    return Json{
        {"error",
         {{"code", error->code}, {"message", message}, {"details", toJson(error->details)}}}};
  }
  return Json{{"notImplemented", true}};
}

std::optional<FlutterValue> fromJson(const Json& json, std::string* error) {
  FlutterValue value;
  if (!convert(json, 0, value, error)) return std::nullopt;
  return value;
}

std::string dumpLine(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace lumaveil
