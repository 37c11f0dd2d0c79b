/*
 * A state machine that cuts a stream into channel frames. It moves from length to head (kind and
 * id) to body, then stays complete until the frame is taken, or stays failed for good. buffer()
 * tells the caller where the next bytes belong in the current stage, and commit() advances filled_
 * within it. Each after function checks what arrived before it sizes the next buffer.
 */
#include "platform/linux/frame_reader.h"

#include <utility>

namespace lumaveil {

namespace {

// Assembles the value byte by byte, so the result does not depend on host byte order.
template <class T>
T littleEndian(const uint8_t* p) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
  return value;
}

}  // namespace

std::span<uint8_t> FrameReader::buffer() {
  switch (stage_) {
    case Stage::length:
      // Only the length's missing bytes are offered, so head bytes that arrive in the same read
      // are not taken into the length.
      return std::span<uint8_t>(small_).subspan(filled_, kFrameLengthSize - filled_);
    case Stage::head:
      return std::span<uint8_t>(small_).subspan(filled_);
    case Stage::body:
      return std::span<uint8_t>(frame_.body).subspan(filled_);
    case Stage::complete:
    case Stage::failed:
      break;
  }
  return {};
}

FrameReader::Status FrameReader::commit(size_t count) {
  if (stage_ == Stage::failed) return Status::failed;
  if (stage_ == Stage::complete) return Status::frame;
  if (count > buffer().size()) return fail("more bytes committed than the reader offered");
  filled_ += count;
  switch (stage_) {
    case Stage::length:
      return filled_ == kFrameLengthSize ? afterLength() : Status::needMore;
    case Stage::head:
      return filled_ == kFrameHeadSize ? afterHead() : Status::needMore;
    case Stage::body:
      return filled_ == frame_.body.size() ? afterBody() : Status::needMore;
    default:
      return Status::failed;
  }
}

FrameReader::Status FrameReader::afterLength() {
  length_ = littleEndian<uint32_t>(small_.data());
  if (length_ > kMaxFrameLength) {
    return fail("frame length " + std::to_string(length_) + " exceeds the limit of " +
                std::to_string(kMaxFrameLength) + " bytes");
  }
  // The length counts the head too, so it cannot be smaller than the head. The body gets length_
  // minus the head.
  if (length_ < kFrameHeadSize) {
    return fail("truncated frame header: length " + std::to_string(length_));
  }
  stage_ = Stage::head;
  filled_ = 0;
  return Status::needMore;
}

FrameReader::Status FrameReader::afterHead() {
  const uint8_t kind = small_[0];
  if (kind != static_cast<uint8_t>(FrameKind::call) &&
      kind != static_cast<uint8_t>(FrameKind::reply)) {
    return fail("unknown frame kind " + std::to_string(kind));
  }
  frame_.kind = static_cast<FrameKind>(kind);
  frame_.id = littleEndian<uint32_t>(small_.data() + 1);
  frame_.body.resize(length_ - kFrameHeadSize);
  stage_ = Stage::body;
  filled_ = 0;
  // A frame with no body completes at once, since no commit can arrive for a zero-size buffer.
  return frame_.body.empty() ? afterBody() : Status::needMore;
}

FrameReader::Status FrameReader::afterBody() {
  frame_.payloadOffset = 0;
  if (frame_.kind == FrameKind::call) {
    const auto& body = frame_.body;
    // Call bodies open with a 2-byte channel-name length and then the name, and the payload
    // follows: a 5-byte name gives payloadOffset 7. Replies carry their payload from offset 0.
    if (body.size() < 2) return fail("truncated channel-name length");
    const size_t nameLength = littleEndian<uint16_t>(body.data());
    if (nameLength > body.size() - 2) {
      return fail("channel name of " + std::to_string(nameLength) + " bytes exceeds the frame");
    }
    frame_.channel.assign(reinterpret_cast<const char*>(body.data() + 2), nameLength);
    frame_.payloadOffset = 2 + nameLength;
  }
  stage_ = Stage::complete;
  return Status::frame;
}

ChannelFrame FrameReader::takeFrame() {
  ChannelFrame frame = std::exchange(frame_, ChannelFrame{});
  stage_ = Stage::length;
  filled_ = 0;
  return frame;
}

FrameReader::Status FrameReader::fail(std::string why) {
  error_ = std::move(why);
  stage_ = Stage::failed;
  frame_ = ChannelFrame{};
  return Status::failed;
}

}  // namespace lumaveil
