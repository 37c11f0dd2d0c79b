/*
 * Decodes one standard-codec value tree from a byte view by advancing a single cursor, pos_,
 * through it. readValue reads a type byte and rejects list and map nesting past kMaxNesting.
 * readValueOfType then sends the value to a reader for scalars, strings, typed lists, lists or
 * maps, and the last two recurse back into readValue. Each step checks the bytes that remain
 * through require before reading or allocating. Each failure goes through fail, and callers stop
 * at the first false return.
 */
#include "platform/linux/codec_reader.h"

#include <bit>
#include <cstring>

#include "platform/linux/standard_codec.h"

namespace lumaveil::codec {

// Scalars are copied byte for byte with memcpy, so the host's byte order must already be the
// wire's little-endian order.
static_assert(std::endian::native == std::endian::little,
              "the codec copies numbers as they lie in memory: little-endian hosts only");

// Only the first failure is recorded, so an outer reader that fails after an inner one does not
// hide the original cause. It always returns false, so callers can return its result directly.
bool CodecReader::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  return false;
}

bool CodecReader::require(size_t count, const char* what) {
  if (count <= remaining()) return true;
  return fail(std::string(what) + " at offset " + std::to_string(pos_) + " needs " +
              std::to_string(count) + " bytes, " + std::to_string(remaining()) + " remain");
}

bool CodecReader::readByte(uint8_t& out) {
  if (!require(1, "value")) return false;
  out = bytes_[pos_++];
  return true;
}

template <class T>
bool CodecReader::readScalar(T& out) {
  if (!require(sizeof out, "number")) return false;
  std::memcpy(&out, bytes_.data() + pos_, sizeof out);
  pos_ += sizeof out;
  return true;
}

bool CodecReader::expectEnd() {
  if (atEnd()) return true;
  return fail(std::to_string(remaining()) + " trailing bytes at offset " + std::to_string(pos_));
}

// Skips padding up to the next multiple of alignment, counted from the view's start. For example,
// pos_ 3 with alignment 8 skips 5 bytes to reach 8. The padding bytes must be present.
bool CodecReader::align(size_t alignment) {
  const size_t misalignment = pos_ % alignment;
  if (misalignment == 0) return true;
  if (!require(alignment - misalignment, "alignment padding")) return false;
  pos_ += alignment - misalignment;
  return true;
}

// A first byte below 254 is the size itself. A 254 is followed by a 16-bit size and a 255 by a
// 32-bit one, so FE 2C 01 reads as 300.
bool CodecReader::readSize(size_t& out) {
  uint8_t first = 0;
  if (!readByte(first)) return false;
  if (first < 254) {
    out = first;
  } else if (first == 254) {
    uint16_t size = 0;
    if (!readScalar(size)) return false;
    out = size;
  } else {
    uint32_t size = 0;
    if (!readScalar(size)) return false;
    out = size;
  }
  return true;
}

bool CodecReader::readString(FlutterValue& out) {
  size_t size = 0;
  if (!readSize(size) || !require(size, "string")) return false;
  out = FlutterValue(std::string(reinterpret_cast<const char*>(bytes_.data() + pos_), size));
  pos_ += size;
  return true;
}

bool CodecReader::readFloat64(FlutterValue& out) {
  double value = 0;
  if (!align(sizeof value) || !readScalar(value)) return false;
  out = FlutterValue(value);
  return true;
}

template <class T>
bool CodecReader::readTypedList(FlutterValue& out) {
  size_t count = 0;
  if (!readSize(count) || !align(sizeof(T))) return false;
  // Dividing remaining() instead of multiplying count cannot overflow: 3 int32 elements with 10
  // bytes left fail because 10 / 4 is 2.
  if (count > remaining() / sizeof(T)) {
    return fail("typed list of " + std::to_string(count) + " elements at offset " +
                std::to_string(pos_) + " exceeds the " + std::to_string(remaining()) +
                " bytes that remain");
  }
  std::vector<T> items(count);
  // An empty vector may give a null data(), which memcpy must not receive even for zero bytes.
  if (count != 0) std::memcpy(items.data(), bytes_.data() + pos_, count * sizeof(T));
  pos_ += count * sizeof(T);
  out = FlutterValue(std::move(items));
  return true;
}

// Every element takes at least one byte (a map entry two), which bounds what a count may claim
// before anything is reserved for it.
bool CodecReader::readList(FlutterValue& out, size_t depth) {
  size_t count = 0;
  if (!readSize(count)) return false;
  if (count > remaining()) {
    return fail("list of " + std::to_string(count) + " elements at offset " + std::to_string(pos_) +
                " exceeds the " + std::to_string(remaining()) + " bytes that remain");
  }
  FlutterList list;
  list.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // emplace_back puts the slot in the list before it is read. On failure the partly built list
    // is dropped and out is left unchanged.
    if (!readValue(list.emplace_back(), depth + 1)) return false;
  }
  out = FlutterValue(std::move(list));
  return true;
}

bool CodecReader::readMap(FlutterValue& out, size_t depth) {
  size_t count = 0;
  if (!readSize(count)) return false;
  if (count > remaining() / 2) {
    return fail("map of " + std::to_string(count) + " entries at offset " + std::to_string(pos_) +
                " exceeds the " + std::to_string(remaining()) + " bytes that remain");
  }
  FlutterMap map;
  map.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto& [key, value] = map.emplace_back();
    if (!readValue(key, depth + 1) || !readValue(value, depth + 1)) return false;
  }
  out = FlutterValue(std::move(map));
  return true;
}

bool CodecReader::readValue(FlutterValue& out, size_t depth) {
  const size_t at = pos_;
  uint8_t type = 0;
  if (!readByte(type)) return false;
  if (type == static_cast<uint8_t>(CodecType::list) ||
      type == static_cast<uint8_t>(CodecType::map)) {
    // Only containers count toward depth, and a top-level value starts at 0, so at most
    // kMaxNesting lists or maps can nest.
    if (depth >= kMaxNesting) {
      return fail("nesting deeper than " + std::to_string(kMaxNesting) + " at offset " +
                  std::to_string(at));
    }
  }
  return readValueOfType(type, out, depth);
}

bool CodecReader::readValueOfType(uint8_t type, FlutterValue& out, size_t depth) {
  switch (static_cast<CodecType>(type)) {
    case CodecType::null:
      out = FlutterValue();
      return true;
    case CodecType::trueValue:
      out = FlutterValue(true);
      return true;
    case CodecType::falseValue:
      out = FlutterValue(false);
      return true;
    case CodecType::int32: {
      int32_t value = 0;
      if (!readScalar(value)) return false;
      out = FlutterValue(value);
      return true;
    }
    case CodecType::int64: {
      int64_t value = 0;
      if (!readScalar(value)) return false;
      out = FlutterValue(value);
      return true;
    }
    case CodecType::float64:
      return readFloat64(out);
    // A largeInt comes back as a plain string value that cannot be told apart from a string.
    case CodecType::largeInt:
    case CodecType::string:
      return readString(out);
    case CodecType::uint8List:
      return readTypedList<uint8_t>(out);
    case CodecType::int32List:
      return readTypedList<int32_t>(out);
    case CodecType::int64List:
      return readTypedList<int64_t>(out);
    case CodecType::float32List:
      return readTypedList<float>(out);
    case CodecType::float64List:
      return readTypedList<double>(out);
    case CodecType::list:
      return readList(out, depth);
    case CodecType::map:
      return readMap(out, depth);
  }
  // Type bytes outside the enum fall out of the switch; pos_ - 1 is the offset of the type byte
  // just consumed.
  return fail("unknown type byte " + std::to_string(type) + " at offset " +
              std::to_string(pos_ - 1));
}

}  // namespace lumaveil::codec
