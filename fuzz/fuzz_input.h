#pragma once
// Reads a fuzzer's input as a small program: bytes, little-endian numbers and length-prefixed
// slices taken from the front. Running out is not an error: every read then gives zeros or an
// empty slice, so a target never needs to check before reading.

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumaveil::test {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : bytes_(data, size) {}

  bool empty() const { return at_ == bytes_.size(); }
  size_t remaining() const { return bytes_.size() - at_; }

  uint8_t takeByte();
  uint16_t takeU16();
  uint32_t takeU32();
  // At most `count` bytes: fewer when the input ends first.
  std::span<const uint8_t> take(size_t count);
  // A slice whose length comes first as a u16.
  std::span<const uint8_t> takePrefixed() { return take(takeU16()); }
  std::span<const uint8_t> rest() { return take(remaining()); }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

}  // namespace lumaveil::test
