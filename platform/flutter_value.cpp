/*
 * Builds string-keyed maps and renders any FlutterValue as compact tagged text for logs and test
 * failures. render visits the variant and writes one form per alternative, recursing into lists
 * and maps, while quote escapes strings and typedList writes numeric arrays. toDebugString and
 * PrintTo both go through render, so logs and test output share one format.
 */
#include "platform/flutter_value.h"

#include <cstdio>
#include <ostream>

namespace lumaveil {

// Keys and values both become string values in the order given; duplicate keys are kept, since a
// FlutterMap is a list of pairs.
FlutterValue FlutterValue::stringMap(
    std::initializer_list<std::pair<std::string, std::string>> entries) {
  FlutterMap map;
  map.reserve(entries.size());
  for (const auto& [k, v] : entries) map.emplace_back(FlutterValue(k), FlutterValue(v));
  return FlutterValue(std::move(map));
}

namespace {

void quote(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// std::to_string prints floats and doubles with six decimals, so an f32 entry of 1.5 reads as
// 1.500000.
template <class T>
void typedList(std::string& out, const char* tag, const std::vector<T>& v) {
  out += tag;
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    out += std::to_string(v[i]);
  }
  out += ']';
}

void render(std::string& out, const FlutterValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int32_t>) {
          out += "i32:" + std::to_string(v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += "i64:" + std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          char buf[40];
          // %.17g prints enough digits to read the same double back, e.g. 0.1 renders as
          // f64:0.10000000000000001.
          std::snprintf(buf, sizeof buf, "f64:%.17g", v);
          out += buf;
        } else if constexpr (std::is_same_v<T, std::string>) {
          quote(out, v);
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          out += "u8[";
          for (uint8_t b : v) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02x", b);
            out += buf;
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          typedList(out, "i32", v);
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          typedList(out, "i64", v);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          typedList(out, "f32", v);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          typedList(out, "f64", v);
        } else if constexpr (std::is_same_v<T, FlutterList>) {
          out += '[';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            render(out, v[i]);
          }
          out += ']';
        } else {
          out += '{';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            render(out, v[i].first);
            out += ": ";
            render(out, v[i].second);
          }
          out += '}';
        }
      },
      value.variant());
}

}  // namespace

std::string toDebugString(const FlutterValue& value) {
  std::string out;
  render(out, value);
  return out;
}

void PrintTo(const FlutterValue& value, std::ostream* os) { *os << toDebugString(value); }

}  // namespace lumaveil
