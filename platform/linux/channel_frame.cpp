/*
 * Builds whole call and reply frames in one buffer: beginFrame reserves the length field and
 * writes the kind and id, the codec appends the payload in place, and finishFrame fills in the
 * length or refuses an oversized frame.
 */
#include "platform/linux/channel_frame.h"

#include <cstring>

#include "platform/linux/standard_codec.h"

namespace lumaveil {

namespace {

template <class T>
void putLittleEndian(std::vector<uint8_t>& out, size_t at, T value) {
  // Writes the value byte by byte, lowest first, so the layout is little-endian on any host; the
  // bytes must already exist in out.
  for (size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes the length placeholder, the kind and the id; the caller appends the rest in place.
std::vector<uint8_t> beginFrame(FrameKind kind, uint32_t id, size_t expected) {
  std::vector<uint8_t> out(kFrameLengthSize + kFrameHeadSize);
  out.reserve(kFrameLengthSize + kFrameHeadSize + expected);
  out[kFrameLengthSize] = static_cast<uint8_t>(kind);
  putLittleEndian(out, kFrameLengthSize + 1, id);
  return out;
}

std::optional<std::vector<uint8_t>> finishFrame(std::vector<uint8_t> out) {
  // The length counts everything after the length field, e.g. a reply whose envelope is 3 bytes
  // gives 5 + 3 = 8.
  const size_t length = out.size() - kFrameLengthSize;
  if (length > kMaxFrameLength) return std::nullopt;
  putLittleEndian(out, 0, static_cast<uint32_t>(length));
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> makeCallFrame(uint32_t id, std::string_view channel,
                                                  const FlutterMethodCall& call) {
  if (channel.size() > kMaxChannelNameLength) return std::nullopt;
  std::vector<uint8_t> out = beginFrame(FrameKind::call, id, 2 + channel.size() + 64);
  const size_t at = out.size();
  out.resize(at + 2 + channel.size());
  putLittleEndian(out, at, static_cast<uint16_t>(channel.size()));
  if (!channel.empty()) std::memcpy(out.data() + at + 2, channel.data(), channel.size());
  codec::encodeMethodCall(out, call);
  return finishFrame(std::move(out));
}

std::optional<std::vector<uint8_t>> makeReplyFrame(uint32_t id, const FlutterReply& reply) {
  std::vector<uint8_t> out = beginFrame(FrameKind::reply, id, 64);
  codec::encodeReply(out, reply);
  return finishFrame(std::move(out));
}

}  // namespace lumaveil
