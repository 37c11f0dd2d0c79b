/*
 * Parses the notation that the codec vector table uses for expected values, loads that table's
 * rows, and renders values back as canonical text for comparison. A NotationParser walks one
 * string with a single position, tries fixed prefixes in turn and recurses for lists and maps;
 * parseValue and parseExpected require the whole string to be consumed. loadVectorRows splits
 * tab-separated rows and carries the id from the latest comment line down to the rows under it.
 * The canonical renderers write doubles with their exact bits, sort map entries, and hand every
 * other kind of value to toDebugString.
 */
#include "tests/linux/vector_notation.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace lumaveil::test {

namespace {

// Holds a reference to the text, not a copy, so the string must outlive the parser; each step
// advances pos_ and throws std::invalid_argument naming the offset where it stopped.
class NotationParser {
 public:
  explicit NotationParser(const std::string& text) : text_(text) {}

  // Tries the prefixes in this order and takes the first that matches; a typed scalar needs its
  // colon form, as in i32:5, and a typed array its bracket form, as in i32[1 2].
  FlutterValue value() {
    if (take("null")) return FlutterValue();
    if (take("true")) return FlutterValue(true);
    if (take("false")) return FlutterValue(false);
    if (take("i32:")) return FlutterValue(integer<int32_t>());
    if (take("i64:")) return FlutterValue(integer<int64_t>());
    if (take("f64:")) return FlutterValue(real<double>());
    if (take("u8[")) return FlutterValue(bytes());
    if (take("i32[")) return FlutterValue(numbers<int32_t>());
    if (take("i64[")) return FlutterValue(numbers<int64_t>());
    if (take("f32[")) return FlutterValue(numbers<float>());
    if (take("f64[")) return FlutterValue(numbers<double>());
    if (peek() == '"') return FlutterValue(string());
    if (take("[")) return FlutterValue(list());
    if (take("{")) return FlutterValue(map());
    throw error("a value");
  }

  // A backslash takes the next character literally, except \x, which reads exactly two hex digits
  // as one byte, so "a\x41" gives the character a followed by the byte 0x41.
  std::string string() {
    expect("\"");
    std::string out;
    while (peek() != '"') {
      if (atEnd()) throw error("the end of a string");
      char c = text_[pos_++];
      if (c == '\\') {
        if (take("x")) {
          out += static_cast<char>(std::stoi(text_.substr(pos_, 2), nullptr, 16));
          pos_ += 2;
          continue;
        }
        c = text_[pos_++];
      }
      out += c;
    }
    // Steps past the closing quote that ended the loop.
    ++pos_;
    return out;
  }

  // Matches only at the current position, with nothing skipped first, so separators such as ", "
  // must match exactly.
  bool take(std::string_view word) {
    if (text_.compare(pos_, word.size(), word) != 0) return false;
    pos_ += word.size();
    return true;
  }
  void expect(std::string_view word) {
    if (!take(word)) throw error("\"" + std::string(word) + "\"");
  }
  // Only plain spaces are skipped, not tabs.
  void skipSpaces() {
    while (peek() == ' ') ++pos_;
  }
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }
  // Returns the exception instead of throwing it, so callers write throw error(...); the message
  // quotes at most the first 120 characters of the text.
  std::invalid_argument error(const std::string& wanted) const {
    return std::invalid_argument("expected " + wanted + " at " + std::to_string(pos_) + " in " +
                                 text_.substr(0, 120));
  }

 private:
  template <class T>
  T integer() {
    T out{};
    // from_chars reads an optional minus sign and decimal digits, with no leading space or plus
    // sign, and reports a value that does not fit T as an error, so i32:2147483648 is rejected.
    auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), out);
    if (ec != std::errc()) throw error("an integer");
    pos_ = static_cast<size_t>(end - text_.data());
    return out;
  }

  template <class T>
  T real() {
    const char* start = text_.c_str() + pos_;
    char* end = nullptr;
    // strtof for f32, strtod otherwise; both also accept leading whitespace, inf, nan and
    // hexadecimal forms, and a failed parse leaves end at start.
    T out = std::is_same_v<T, float> ? std::strtof(start, &end) : std::strtod(start, &end);
    if (end == start) throw error("a number");
    pos_ += static_cast<size_t>(end - start);
    return out;
  }

  // The bytes run up to the next ']' and go through fromHex, so spaces inside are allowed: u8[0a
  // 0b] gives two bytes.
  std::vector<uint8_t> bytes() {
    const size_t close = text_.find(']', pos_);
    if (close == std::string::npos) throw error("\"]\"");
    auto out = fromHex(std::string_view(text_).substr(pos_, close - pos_));
    pos_ = close + 1;
    return out;
  }

  template <class T>
  std::vector<T> numbers() {
    std::vector<T> out;
    // Reads items until ']', skipping spaces before each one, so i32[1 2] yields 1 and 2.
    while (!take("]")) {
      skipSpaces();
      if constexpr (std::is_floating_point_v<T>) {
        out.push_back(real<T>());
      } else {
        out.push_back(integer<T>());
      }
    }
    return out;
  }

  FlutterList list() {
    FlutterList out;
    while (!take("]")) {
      // Every item after the first must be preceded by exactly ", ", and an empty list is written
      // [].
      if (!out.empty()) expect(", ");
      out.push_back(value());
    }
    return out;
  }

  // Keys are full values, not only strings, and entries are appended in the order written,
  // separated by exactly ": " and ", ".
  FlutterMap map() {
    FlutterMap out;
    while (!take("}")) {
      if (!out.empty()) expect(", ");
      FlutterValue key = value();
      expect(": ");
      out.emplace_back(std::move(key), value());
    }
    return out;
  }

  const std::string& text_;
  size_t pos_ = 0;
};

// Trailing characters after the value are an error, not ignored.
FlutterValue parseWhole(NotationParser& parser) {
  FlutterValue value = parser.value();
  if (!parser.atEnd()) throw parser.error("the end");
  return value;
}

// The table shows error envelopes as the C++ client wrapper sees them, where a null message is an
// empty string: every "" message in it is null on the wire.
FlutterReply parseError(NotationParser& parser) {
  FlutterError error;
  error.code = parser.string();
  // Code, message and details are separated by single spaces, and the details must end the text.
  parser.expect(" ");
  std::string message = parser.string();
  if (!message.empty()) error.message = std::move(message);
  parser.expect(" ");
  error.details = parseWhole(parser);
  return error;
}

// Renders with %.17g, which is enough digits to tell any two doubles apart, and then the raw 64
// bits. So 0.0 gives f64:0#0000000000000000 and -0.0 gives f64:-0#8000000000000000, and NaNs with
// different bits stay distinct.
std::string renderDouble(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  char text[48];
  std::snprintf(text, sizeof text, "f64:%.17g#%016llx", value,
                static_cast<unsigned long long>(bits));
  return text;
}

// The float form uses %.9g and 32 bits, and carries no f64: tag.
std::string renderFloat(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  char text[40];
  std::snprintf(text, sizeof text, "%.9g#%08x", static_cast<double>(value), bits);
  return text;
}

// Each item is followed by one space, so an i32 list of 1 and 2 renders as i32[1 2 ].
template <class T>
std::string renderNumbers(const char* tag, const std::vector<T>& items) {
  std::string out = tag;
  out += '[';
  for (const T& item : items) {
    if constexpr (std::is_same_v<T, float>) {
      out += renderFloat(item);
    } else if constexpr (std::is_same_v<T, double>) {
      out += renderDouble(item);
    } else {
      out += std::to_string(item);
    }
    out += ' ';
  }
  return out + ']';
}

}  // namespace

// Only spaces are dropped, and every other character must pair up into a hex byte. The end check
// rejects a pair whose second character is not a hex digit, such as 0g, which from_chars would
// otherwise read as just 0.
std::vector<uint8_t> fromHex(std::string_view hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  if (digits.size() % 2) throw std::invalid_argument("odd hex length");
  std::vector<uint8_t> out;
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    uint8_t byte = 0;
    auto [end, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != digits.data() + i + 2) {
      throw std::invalid_argument("bad hex: " + digits.substr(i, 2));
    }
    out.push_back(byte);
  }
  return out;
}

// Lowercase, two digits per byte and no separators; the frame tests pass both sides through
// fromHex and toHex, so spacing in the expected text does not matter.
std::string toHex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char pair[3];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

std::vector<VectorRow> loadVectorRows(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<VectorRow> rows;
  std::string line, id;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // A line starting with # sets the id for the rows below it: the leading # and spaces are
    // dropped, and the id ends at the first tab. Rows before any such line get an empty id.
    if (line[0] == '#') {
      id = line.substr(line.find_first_not_of("# "));
      id = id.substr(0, id.find('\t'));
      continue;
    }
    // Columns are kind, hex and value, split at the first two tabs. Worked example: the row env=
    // TAB - TAB not-implemented ;!x gives kind env with exact set, no bytes, the value
    // not-implemented and lenient set.
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    VectorRow row;
    row.id = id;
    row.kind = line.substr(0, tab1);
    if (row.kind.back() == '=') {
      row.exact = true;
      row.kind.pop_back();
    }
    const std::string hex = line.substr(tab1 + 1, tab2 - tab1 - 1);
    // A hex column of - means the row has no bytes.
    if (hex != "-") row.bytes = fromHex(hex);
    row.value = line.substr(tab2 + 1);
    if (const size_t remark = row.value.find(" ;!"); remark != std::string::npos) {
      row.lenient = true;
      row.value.resize(remark);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

FlutterValue parseValue(const std::string& notation) {
  NotationParser parser(notation);
  return parseWhole(parser);
}

Expected parseExpected(const std::string& kind, const std::string& notation) {
  Expected expected;
  NotationParser parser(notation);
  // A notation starting with invalid- yields What::invalid with every other field left at its
  // default, whatever the kind, and the rest of the text is not read.
  if (parser.take("invalid-")) return expected;
  if (kind == "msg") {
    expected.what = Expected::What::value;
    expected.value = parseWhole(parser);
  } else if (kind == "call") {
    expected.what = Expected::What::call;
    parser.expect("call ");
    expected.call.method = parser.string();
    parser.expect(" ");
    expected.call.arguments = parseWhole(parser);
  } else if (kind == "env") {
    expected.what = Expected::What::reply;
    // An envelope is not-implemented, or success followed by a value, or error followed by code,
    // message and details.
    if (parser.take("not-implemented")) {
      expected.reply = FlutterMethodNotImplemented;
    } else if (parser.take("success ")) {
      expected.reply = parseWhole(parser);
    } else {
      parser.expect("error ");
      expected.reply = parseError(parser);
    }
  } else {
    throw std::invalid_argument("unknown kind " + kind);
  }
  return expected;
}

// Doubles and the float and double arrays go through the bit-exact renderers, and lists and maps
// recurse so that nested doubles are exact too; every other alternative uses toDebugString of the
// whole value.
std::string canonical(const FlutterValue& value) {
  return std::visit(
      [&value](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          return renderDouble(v);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          return renderNumbers("f32", v);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          return renderNumbers("f64", v);
        } else if constexpr (std::is_same_v<T, FlutterList>) {
          // Each item is followed by ", ", the last one included.
          std::string out = "[";
          for (const auto& item : v) out += canonical(item) + ", ";
          return out + "]";
        } else if constexpr (std::is_same_v<T, FlutterMap>) {
          std::vector<std::string> entries;
          for (const auto& [key, item] : v)
            entries.push_back(canonical(key) + ": " + canonical(item));
          // Entries are sorted as rendered text, so two maps holding the same entries in different
          // orders render alike.
          std::sort(entries.begin(), entries.end());
          std::string out = "{";
          for (const auto& entry : entries) out += entry + ", ";
          return out + "}";
        } else {
          return toDebugString(value);
        }
      },
      value.variant());
}

std::string canonical(const FlutterMethodCall& call) {
  return "call " + toDebugString(FlutterValue(call.method)) + " " + canonical(call.arguments);
}

std::string canonical(const FlutterReply& reply) {
  if (const auto* value = std::get_if<FlutterValue>(&reply)) return "success " + canonical(*value);
  if (const auto* error = std::get_if<FlutterError>(&reply)) {
    // An unset message renders as null, which stays distinct from an empty message rendered as a
    // string.
    return "error " + toDebugString(FlutterValue(error->code)) + " " +
           (error->message ? toDebugString(FlutterValue(*error->message)) : "null") + " " +
           canonical(error->details);
  }
  return "not-implemented";
}

}  // namespace lumaveil::test
