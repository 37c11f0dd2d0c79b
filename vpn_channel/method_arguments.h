#pragma once
// The VPN channel's view of a call's arguments: a map from string to optional string, or no map
// at all when the arguments have any other shape.

#include <map>
#include <optional>
#include <string>

#include "platform/flutter_value.h"

namespace lumaveil {

class MethodArguments {
 public:
  // Succeeds only for a map whose keys are all strings and whose values are all strings or null;
  // one entry of another kind, read by the method or not, spoils the whole map. When a key occurs
  // twice the later entry wins, as it would in a dictionary built from the message.
  static std::optional<MethodArguments> decode(const FlutterValue& arguments);

  // The key's value when present and not null.
  std::optional<std::string> value(const std::string& key) const;

 private:
  std::map<std::string, std::optional<std::string>, std::less<>> entries_;
};

// The value of a key in arguments that may have decoded to no map.
std::optional<std::string> argumentValue(const std::optional<MethodArguments>& arguments,
                                         const std::string& key);

}  // namespace lumaveil
