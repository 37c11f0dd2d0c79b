#pragma once
// The frames the channel socket carries in both directions:
//   u32 LE length of the rest (at most 16 MiB), u8 kind, u32 LE id,
//   kind 1 (call):  u16 LE channel-name length, the name, the encoded method call;
//   kind 2 (reply): the reply envelope, zero bytes for "not implemented".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flutter_types.h"

namespace lumaveil {

enum class FrameKind : uint8_t { call = 1, reply = 2 };

inline constexpr uint32_t kMaxFrameLength = 16u * 1024 * 1024;
inline constexpr size_t kFrameLengthSize = 4;
// Kind and id: the part of every frame that follows the length.
inline constexpr size_t kFrameHeadSize = 5;
inline constexpr size_t kMaxChannelNameLength = 0xffff;

struct ChannelFrame {
  FrameKind kind = FrameKind::reply;
  uint32_t id = 0;
  std::string channel;        // calls only
  std::vector<uint8_t> body;  // everything after the kind and the id
  size_t payloadOffset = 0;   // where the method call or the envelope starts in `body`

  std::span<const uint8_t> payload() const {
    return std::span<const uint8_t>(body).subspan(payloadOffset);
  }
};

// Whole frames, ready to write. Nothing when the frame would break the limits (a channel name
// longer than 65535 bytes, a frame longer than 16 MiB).
std::optional<std::vector<uint8_t>> makeCallFrame(uint32_t id, std::string_view channel,
                                                  const FlutterMethodCall& call);
std::optional<std::vector<uint8_t>> makeReplyFrame(uint32_t id, const FlutterReply& reply);

}  // namespace lumaveil
