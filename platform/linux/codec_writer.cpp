/*
 * Encodes FlutterValue trees into a caller's byte vector in the standard codec layout. writeValue
 * visits the value's variant and sends each alternative to a type-specific writer, and lists and
 * maps recurse back through writeValue. Before each piece, ensure reserves an upper bound so the
 * vector grows geometrically. Doubles and typed-list data are padded with zero bytes to a multiple
 * of their size, counted from start_, the vector's length when the writer was made.
 */
#include "platform/linux/codec_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lumaveil::codec {

static_assert(std::endian::native == std::endian::little,
              "the codec copies numbers as they lie in memory: little-endian hosts only");

namespace {

// The most padding an 8-byte alignment can need.
constexpr size_t kMaxPadding = 7;

}  // namespace

void CodecWriter::ensure(size_t extra) {
  const size_t needed = out_.size() + extra;
  if (needed > out_.capacity()) out_.reserve(std::max(needed, out_.capacity() * 2));
}

// Zero-size appends return early, so the data pointer of an empty string or vector, which may be
// null, never reaches memcpy.
void CodecWriter::append(const void* data, size_t size) {
  if (size == 0) return;
  const size_t at = out_.size();
  out_.resize(at + size);
  std::memcpy(out_.data() + at, data, size);
}

template <class T>
void CodecWriter::writeScalar(T value) {
  append(&value, sizeof value);
}

void CodecWriter::align(size_t alignment) {
  // Measured from start_, so a message appended after earlier bytes still aligns the way a reader
  // of that message alone expects. For example, 6 bytes written with alignment 8 adds 2 zeros.
  const size_t misalignment = (out_.size() - start_) % alignment;
  if (misalignment != 0) out_.insert(out_.end(), alignment - misalignment, 0);
}

// Matches the reader's size prefix: 300 becomes 254 followed by a 16-bit little-endian 300, and
// 70000 becomes 255 followed by a 32-bit value.
void CodecWriter::writeSize(size_t size) {
  if (size < 254) {
    writeByte(static_cast<uint8_t>(size));
  } else if (size <= 0xffff) {
    writeByte(254);
    writeScalar(static_cast<uint16_t>(size));
  } else {
    writeByte(255);
    writeScalar(static_cast<uint32_t>(size));
  }
}

void CodecWriter::writeString(std::string_view text) {
  // One type byte, at most 5 size bytes, then the text.
  ensure(1 + 5 + text.size());
  writeType(CodecType::string);
  writeSize(text.size());
  append(text.data(), text.size());
}

void CodecWriter::writeFloat64(double value) {
  ensure(1 + kMaxPadding + sizeof value);
  writeType(CodecType::float64);
  align(sizeof value);
  writeScalar(value);
}

// Empty lists are padded as well: readers always align before the (empty) data.
template <class T>
void CodecWriter::writeTypedList(CodecType type, const std::vector<T>& items) {
  ensure(1 + 5 + kMaxPadding + items.size() * sizeof(T));
  writeType(type);
  writeSize(items.size());
  align(sizeof(T));
  append(items.data(), items.size() * sizeof(T));
}

void CodecWriter::writeList(const FlutterList& list) {
  // Reserves one byte per element as a minimum; nested values reserve their own space as they are
  // written.
  ensure(1 + 5 + list.size());
  writeType(CodecType::list);
  writeSize(list.size());
  for (const FlutterValue& item : list) writeValue(item);
}

void CodecWriter::writeMap(const FlutterMap& map) {
  ensure(1 + 5 + 2 * map.size());
  writeType(CodecType::map);
  writeSize(map.size());
  for (const auto& [key, value] : map) {
    writeValue(key);
    writeValue(value);
  }
}

void CodecWriter::writeValue(const FlutterValue& value) {
  std::visit(
      [this](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          writeType(CodecType::null);
        } else if constexpr (std::is_same_v<T, bool>) {
          writeType(v ? CodecType::trueValue : CodecType::falseValue);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          ensure(1 + sizeof v);
          writeType(CodecType::int32);
          writeScalar(v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          ensure(1 + sizeof v);
          writeType(CodecType::int64);
          writeScalar(v);
        } else if constexpr (std::is_same_v<T, double>) {
          writeFloat64(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          writeString(v);
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          writeTypedList(CodecType::uint8List, v);
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          writeTypedList(CodecType::int32List, v);
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          writeTypedList(CodecType::int64List, v);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          writeTypedList(CodecType::float32List, v);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          writeTypedList(CodecType::float64List, v);
        } else if constexpr (std::is_same_v<T, FlutterList>) {
          writeList(v);
        } else {
          // Fails to compile if the variant gains an alternative not handled above.
          static_assert(std::is_same_v<T, FlutterMap>);
          writeMap(v);
        }
      },
      value.variant());
}

}  // namespace lumaveil::codec
