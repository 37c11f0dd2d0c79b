#pragma once
// Appends standard-codec values to a byte buffer. Alignment of doubles and typed-list data is
// measured from where the writer started, the start of the message.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/flutter_value.h"
#include "platform/linux/codec_type.h"

namespace lumaveil::codec {

class CodecWriter {
 public:
  explicit CodecWriter(std::vector<uint8_t>& out) : out_(out), start_(out.size()) {}

  void writeValue(const FlutterValue& value);
  void writeString(std::string_view text);
  void writeNull() { writeType(CodecType::null); }
  void writeByte(uint8_t byte) { out_.push_back(byte); }

 private:
  void writeType(CodecType type) { out_.push_back(static_cast<uint8_t>(type)); }
  void writeSize(size_t size);
  void writeList(const FlutterList& list);
  void writeMap(const FlutterMap& map);
  void writeFloat64(double value);
  template <class T>
  void writeScalar(T value);
  template <class T>
  void writeTypedList(CodecType type, const std::vector<T>& items);
  void align(size_t alignment);
  void append(const void* data, size_t size);
  // Grows the buffer geometrically so that many small appends stay linear overall.
  void ensure(size_t extra);

  std::vector<uint8_t>& out_;
  const size_t start_;
};

}  // namespace lumaveil::codec
