#pragma once
// Reads the codec vector table (kind, hex, value per row; ids in the comment lines) and the
// value notation it is written in, and renders values canonically for comparison.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flutter_types.h"

namespace lumaveil::test {

struct VectorRow {
  std::string id;
  std::string kind;    // "msg", "call" or "env"
  bool exact = false;  // the kind ended in '=': an encoder reproduces the bytes exactly
  std::vector<uint8_t> bytes;
  std::string value;     // the notation, without the ";!" remark
  bool lenient = false;  // ";!": bytes that only a lenient decoder accepts as shown
};

std::vector<VectorRow> loadVectorRows(const std::string& path);

// What a row says its bytes are. Throws std::invalid_argument on notation it cannot read.
struct Expected {
  enum class What { value, call, reply, invalid } what = What::invalid;
  FlutterValue value;
  FlutterMethodCall call;
  FlutterReply reply;
};
Expected parseExpected(const std::string& kind, const std::string& notation);
FlutterValue parseValue(const std::string& notation);

// A rendering in which doubles are compared bit for bit and map entries in a fixed order, so that
// two values are the same value exactly when their renderings are equal.
std::string canonical(const FlutterValue& value);
std::string canonical(const FlutterMethodCall& call);
std::string canonical(const FlutterReply& reply);

// Spaces between the digits are ignored.
std::vector<uint8_t> fromHex(std::string_view hex);
std::string toHex(const std::vector<uint8_t>& bytes);

}  // namespace lumaveil::test
