#pragma once
// The type bytes of the standard message codec.

#include <cstdint>

namespace lumaveil::codec {

enum class CodecType : uint8_t {
  null = 0,
  trueValue = 1,
  falseValue = 2,
  int32 = 3,
  int64 = 4,
  largeInt = 5,  // a hexadecimal string; read as a string, never written
  float64 = 6,
  string = 7,
  uint8List = 8,
  int32List = 9,
  int64List = 10,
  float64List = 11,
  list = 12,
  map = 13,
  float32List = 14,
};

}  // namespace lumaveil::codec
