/*
 * Turns a method call's arguments into a map from string to nullable string and reads keys from
 * it, treating an absent key and a null value alike.
 */
#include "vpn_channel/method_arguments.h"

namespace lumaveil {

std::optional<MethodArguments> MethodArguments::decode(const FlutterValue& arguments) {
  const auto* map = arguments.getIf<FlutterMap>();
  if (map == nullptr) return std::nullopt;
  MethodArguments decoded;
  for (const auto& [key, value] : *map) {
    const auto* name = key.getIf<std::string>();
    if (name == nullptr) return std::nullopt;
    // Null values are stored as entries, so a later duplicate key can replace an earlier string
    // with null.
    if (value.isNull()) {
      decoded.entries_.insert_or_assign(*name, std::nullopt);
    } else if (const auto* text = value.getIf<std::string>()) {
      decoded.entries_.insert_or_assign(*name, *text);
    } else {
      return std::nullopt;
    }
  }
  return decoded;
}

std::optional<std::string> MethodArguments::value(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> argumentValue(const std::optional<MethodArguments>& arguments,
                                         const std::string& key) {
  // Arguments that failed to decode read as absent for every key.
  return arguments ? arguments->value(key) : std::nullopt;
}

}  // namespace lumaveil
