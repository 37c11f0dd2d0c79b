/*
 * Implements FuzzInput's reads. Numbers are built little-endian from single bytes, and a read past
 * the end gives a zero byte or a shorter slice instead of failing.
 */
#include "fuzz/fuzz_input.h"

#include <algorithm>

namespace lumaveil::test {

uint8_t FuzzInput::takeByte() {
  return empty() ? 0 : bytes_[at_++];
}

uint16_t FuzzInput::takeU16() {
  const uint16_t low = takeByte();
  // The low byte is taken first, so the bytes 0x34 0x12 give 0x1234.
  return static_cast<uint16_t>(low | (takeByte() << 8));
}

uint32_t FuzzInput::takeU32() {
  const uint32_t low = takeU16();
  return low | (static_cast<uint32_t>(takeU16()) << 16);
}

std::span<const uint8_t> FuzzInput::take(size_t count) {
  count = std::min(count, remaining());
  auto slice = bytes_.subspan(at_, count);
  at_ += count;
  return slice;
}

}  // namespace lumaveil::test
