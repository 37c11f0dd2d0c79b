/*
 * Renders a channel reply as one line of diagnostic text: "success" and its value, "error" with
 * code, message (or null) and details, or "not-implemented".
 */
#include "platform/flutter_types.h"

namespace lumaveil {

std::string toDebugString(const FlutterReply& reply) {
  if (const auto* v = std::get_if<FlutterValue>(&reply)) return "success " + toDebugString(*v);
  if (const auto* e = std::get_if<FlutterError>(&reply)) {
    return "error " + toDebugString(FlutterValue(e->code)) + " " +
           (e->message ? toDebugString(FlutterValue(*e->message)) : "null") + " " +
           toDebugString(e->details);
  }
  return "not-implemented";
}

}  // namespace lumaveil
