#include "tunnel/provider_message.h"

#include <array>

namespace lumaveil {
namespace {

// What an absent value reads as in a message, the way the platform prints a missing object.
constexpr std::string_view kAbsentValue = "(null)";

// The two-character escapes JSON defines; other control characters are written as \u00XX.
constexpr std::array<std::pair<char, std::string_view>, 7> kShortEscapes = {{
    {'"', "\\\""},
    {'\\', "\\\\"},
    {'\b', "\\b"},
    {'\f', "\\f"},
    {'\n', "\\n"},
    {'\r', "\\r"},
    {'\t', "\\t"},
}};

void appendEscaped(std::string& out, char c) {
  for (const auto& [raw, escaped] : kShortEscapes) {
    if (c == raw) {
      out += escaped;
      return;
    }
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20) {
    out += c;
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0f];
}

// Appends the text as a JSON string, quotation marks included.
void appendString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) appendEscaped(out, c);
  out += '"';
}

}  // namespace

std::string ProviderMessage::compose(std::string_view command, const std::vector<Member>& members) {
  std::string out = "{\"cmd\": ";
  appendString(out, command);
  for (const auto& [name, value] : members) {
    out += ", ";
    appendString(out, name);
    out += ':';
    appendString(out, value ? std::string_view(*value) : kAbsentValue);
  }
  out += '}';
  return out;
}

}  // namespace lumaveil
