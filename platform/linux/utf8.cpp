#include "platform/linux/utf8.h"

#include <cstdint>

namespace lumaveil {

namespace {

// Length of the sequence a lead byte starts, with the allowed range of its second byte (which is
// where overlong forms, surrogates and values past U+10FFFF are ruled out); 0 for a bad lead.
struct Lead {
  int length;
  uint8_t low;
  uint8_t high;
};

Lead leadOf(uint8_t c) {
  if (c < 0x80) return {1, 0, 0};
  if (c >= 0xc2 && c <= 0xdf) return {2, 0x80, 0xbf};
  if (c == 0xe0) return {3, 0xa0, 0xbf};
  if (c == 0xed) return {3, 0x80, 0x9f};
  if (c >= 0xe1 && c <= 0xef) return {3, 0x80, 0xbf};
  if (c == 0xf0) return {4, 0x90, 0xbf};
  if (c >= 0xf1 && c <= 0xf3) return {4, 0x80, 0xbf};
  if (c == 0xf4) return {4, 0x80, 0x8f};
  return {0, 0, 0};
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const Lead lead = leadOf(p[i]);
    if (lead.length == 0) return false;
    if (lead.length == 1) {
      ++i;
      continue;
    }
    if (size - i < static_cast<size_t>(lead.length)) return false;
    if (p[i + 1] < lead.low || p[i + 1] > lead.high) return false;
    for (int k = 2; k < lead.length; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
    }
    i += static_cast<size_t>(lead.length);
  }
  return true;
}

}  // namespace lumaveil
