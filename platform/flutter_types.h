#pragma once
// Method calls, replies and the result callback of a Flutter method channel.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/flutter_value.h"

namespace lumaveil {

struct FlutterMethodCall {
  std::string method;
  FlutterValue arguments;  // null when the call carries none
};

struct FlutterError {
  std::string code;
  std::optional<std::string> message;
  FlutterValue details;
  friend bool operator==(const FlutterError&, const FlutterError&) = default;
};

// The reply for a method the channel does not know.
struct FlutterMethodNotImplementedReply {
  friend bool operator==(const FlutterMethodNotImplementedReply&,
                         const FlutterMethodNotImplementedReply&) = default;
};
inline constexpr FlutterMethodNotImplementedReply FlutterMethodNotImplemented{};

// What a result callback is given: a success value, an error, or "not implemented".
using FlutterReply = std::variant<FlutterValue, FlutterError, FlutterMethodNotImplementedReply>;
using FlutterResult = std::function<void(FlutterReply)>;

std::string toDebugString(const FlutterReply& reply);

}  // namespace lumaveil
