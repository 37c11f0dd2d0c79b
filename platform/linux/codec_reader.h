#pragma once
// Reads standard-codec values from one whole message. Every length is checked against the bytes
// that remain before anything is allocated; alignment is measured from the start of the view.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/flutter_value.h"
#include "platform/linux/codec_type.h"

namespace lumaveil::codec {

class CodecReader {
 public:
  explicit CodecReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // False on failure; error() then says what was wrong and where.
  bool readValue(FlutterValue& out) { return readValue(out, 0); }
  bool readByte(uint8_t& out);
  // Fails when bytes remain after the last value.
  bool expectEnd();
  bool atEnd() const { return pos_ == bytes_.size(); }
  size_t offset() const { return pos_; }

  bool fail(std::string why);
  const std::string& error() const { return error_; }

 private:
  bool readValue(FlutterValue& out, size_t depth);
  bool readValueOfType(uint8_t type, FlutterValue& out, size_t depth);
  bool readSize(size_t& out);
  bool readString(FlutterValue& out);
  bool readList(FlutterValue& out, size_t depth);
  bool readMap(FlutterValue& out, size_t depth);
  bool readFloat64(FlutterValue& out);
  template <class T>
  bool readScalar(T& out);
  template <class T>
  bool readTypedList(FlutterValue& out);
  bool align(size_t alignment);
  bool require(size_t count, const char* what);
  size_t remaining() const { return bytes_.size() - pos_; }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace lumaveil::codec
