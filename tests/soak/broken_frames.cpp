/*
 * Builds, byte by byte, the broken frames the soak tests send, each with what the host must
 * answer, what the client does afterwards and what the host must log, plus a rotating set of valid
 * calls. A frame is a little-endian 4-byte length, a kind byte and a 4-byte id, then the body.
 * makers() builds one generator per variant once, in a static vector; brokenFrame and
 * brokenFrameVariants index it modulo its size, so any counter cycles through all variants. The
 * two check functions first make sure the frame is the reply to the expected id, then decode its
 * payload and compare its shape.
 */
#include "tests/soak/broken_frames.h"

#include <functional>

#include "platform/linux/standard_codec.h"

namespace lumaveil::test {

namespace {

using Bytes = std::vector<uint8_t>;
using Expect = BrokenFrame::Expect;
using Then = BrokenFrame::Then;

void putU32(Bytes& out, uint32_t value) {
  // Lowest byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putU16(Bytes& out, uint16_t value) {
  // Low byte then high byte, so 200 is written as C8 00.
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// A frame whose length field says `length` whatever follows.
Bytes frameWithLength(uint32_t length, uint8_t kind, uint32_t id, const Bytes& body) {
  Bytes out;
  putU32(out, length);
  out.push_back(kind);
  putU32(out, id);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes frame(uint8_t kind, uint32_t id, const Bytes& body) {
  // The honest length, kFrameHeadSize plus the body size; frameWithLength lets a variant put any
  // value there instead.
  return frameWithLength(static_cast<uint32_t>(kFrameHeadSize + body.size()), kind, id, body);
}

// A call body: the channel name, then the method name as a codec string (raw bytes, so that they
// need not be UTF-8), then the arguments as they are given.
Bytes callBody(const std::string& channel, const std::string& method, const Bytes& arguments) {
  Bytes out;
  putU16(out, static_cast<uint16_t>(channel.size()));
  out.insert(out.end(), channel.begin(), channel.end());
  out.push_back(7);  // string
  // The method's length is written as a single byte, which fits the short names used here.
  out.push_back(static_cast<uint8_t>(method.size()));
  out.insert(out.end(), method.begin(), method.end());
  out.insert(out.end(), arguments.begin(), arguments.end());
  return out;
}

Bytes encoded(const FlutterValue& value) {
  Bytes out;
  codec::encodeMessage(out, value);
  return out;
}

Bytes validCallFrame(uint32_t id) {
  // The argument bytes {0} are one null value, the same null the nesting below ends with.
  return frame(1, id, callBody(kVpnChannel, "get_tunnel_version", {0}));
}

Bytes nested(uint8_t type, size_t depth) {
  Bytes out;
  for (size_t i = 0; i < depth; ++i) {
    // Each level is a type byte and a count of 1, so type 12 at depth 3 gives 12 1 12 1 12 1 0:
    // three one-element lists around a null; for maps (13) each level also holds a null key.
    out.push_back(type);
    out.push_back(1);
    if (type == 13) out.push_back(0);  // a map entry's key, null; its value nests further
  }
  out.push_back(0);
  return out;
}

using Maker = std::function<BrokenFrame(uint32_t id)>;

const std::vector<Maker>& makers() {
  static const std::vector<Maker> all = {
      // Truncated header: a length too short for kind and id, or the header cut off.
      [](uint32_t) {
        // A length of 3 is below the size of kind plus id; the 7 bytes hold the length field, a
        // kind and two id bytes.
        return BrokenFrame{"truncated header/short length",
                           {3, 0, 0, 0, 1, 0, 0},
                           Expect::closed,
                           Then::keep,
                           "truncated frame header"};
      },
      [](uint32_t id) {
        Bytes bytes = validCallFrame(id);
        // Cut within the header and then dropped, so no answer can be seen, yet the host must log
        // a frame cut off.
        bytes.resize(7);
        return BrokenFrame{"truncated header/dropped", bytes, Expect::nothing, Then::drop,
                           "in the middle of a frame"};
      },
      // Oversize length.
      [](uint32_t id) {
        return BrokenFrame{"oversize length/limit+1",
                           frameWithLength(kMaxFrameLength + 1, 1, id, {}), Expect::closed,
                           Then::keep, "exceeds the limit"};
      },
      [](uint32_t id) {
        return BrokenFrame{"oversize length/4 GiB", frameWithLength(0xffffffffu, 1, id, {}),
                           Expect::closed, Then::keep, "exceeds the limit"};
      },
      // Length mismatch: shorter than the call (the cut call is answered as malformed, the
      // byte left over spoils the stream), longer than what comes, a channel name longer than
      // the frame.
      [](uint32_t id) {
        Bytes bytes = validCallFrame(id);
        // Only the low byte of the length changes, to one less than the real size, so the last
        // argument byte falls outside the frame.
        bytes[0] = static_cast<uint8_t>(bytes[0] - 1);
        return BrokenFrame{"length mismatch/short", bytes, Expect::malformedCall, Then::drop,
                           "in the middle of a frame"};
      },
      [](uint32_t id) {
        Bytes bytes = validCallFrame(id);
        // Sixteen more than is sent: the host waits for bytes that never come until the client
        // half-closes.
        bytes[0] = static_cast<uint8_t>(bytes[0] + 16);
        return BrokenFrame{"length mismatch/long", bytes, Expect::closed, Then::halfClose,
                           "in the middle of a frame"};
      },
      [](uint32_t id) {
        Bytes body;
        // A channel-name length of 200 in a body that holds one byte after it.
        putU16(body, 200);
        body.push_back('x');
        return BrokenFrame{"length mismatch/channel name", frame(1, id, body), Expect::closed,
                           Then::keep, "exceeds the frame"};
      },
      // Unknown kind.
      [](uint32_t id) {
        // Kind 1 is a call; 0 and 255 are both expected to close the connection, with or without a
        // body.
        return BrokenFrame{"unknown kind/0", frame(0, id, {}), Expect::closed, Then::keep,
                           "unknown frame kind"};
      },
      [](uint32_t id) {
        return BrokenFrame{"unknown kind/255", frame(255, id, {1, 2, 3}), Expect::closed,
                           Then::keep, "unknown frame kind"};
      },
      // Payloads the codec refuses: the connection stays and gets an error reply.
      [](uint32_t id) {
        return BrokenFrame{"unknown type byte",
                           frame(1, id, callBody(kVpnChannel, "set_rule", {0x2a})),
                           Expect::malformedCall, Then::keep, ""};
      },
      [](uint32_t id) {
        return BrokenFrame{"deep nesting/lists",
                           frame(1, id, callBody(kVpnChannel, "set_rule", nested(12, 2000))),
                           Expect::malformedCall, Then::keep, ""};
      },
      [](uint32_t id) {
        return BrokenFrame{"deep nesting/maps",
                           frame(1, id, callBody(kVpnChannel, "set_hive", nested(13, 65))),
                           Expect::malformedCall, Then::keep, ""};
      },
      [](uint32_t id) {
        return BrokenFrame{"trailing bytes",
                           frame(1, id, callBody(kVpnChannel, "get_tunnel_version", {0, 0, 7})),
                           Expect::malformedCall, Then::keep, ""};
      },
      [](uint32_t id) {
        return BrokenFrame{"invalid UTF-8 method name",
                           frame(1, id, callBody(kVpnChannel, "set\xc3\x28rule", {0})),
                           Expect::malformedCall, Then::keep, ""};
      },
      [](uint32_t id) {
        return BrokenFrame{"invalid UTF-8 method name/overlong",
                           frame(1, id, callBody(kVpnChannel, "\xc0\xafon", {0})),
                           Expect::malformedCall, Then::keep, ""};
      },
      // Arguments of the wrong shape are no error: the fields read as absent.
      [](uint32_t id) {
        // Arguments that are not a string-keyed map read as absent fields and are answered null;
        // the integer key further on shows the key type matters too.
        const FlutterValue list = FlutterList{FlutterValue("ip"), FlutterValue("10.0.0.1")};
        return BrokenFrame{"non-map arguments/list",
                           frame(1, id, callBody(kVpnChannel, "set_hive", encoded(list))),
                           Expect::nullAnswer, Then::keep, ""};
      },
      [](uint32_t id) {
        return BrokenFrame{
            "non-map arguments/string",
            frame(1, id, callBody(kVpnChannel, "set_token", encoded(FlutterValue("token")))),
            Expect::nullAnswer, Then::keep, ""};
      },
      [](uint32_t id) {
        const FlutterValue map = FlutterMap{{FlutterValue(int32_t{1}), FlutterValue("a")}};
        return BrokenFrame{"non-map arguments/integer keys",
                           frame(1, id, callBody(kVpnChannel, "set_rule", encoded(map))),
                           Expect::nullAnswer, Then::keep, ""};
      },
      // Half-close in the middle of a frame.
      [](uint32_t id) {
        Bytes bytes = validCallFrame(id);
        // The last three bytes are dropped before the half-close, so the host sees its input end
        // in the middle of the frame.
        bytes.resize(bytes.size() - 3);
        return BrokenFrame{"half-close", bytes, Expect::closed, Then::halfClose,
                           "in the middle of a frame"};
      },
      // Connect and drop: with nothing sent, or with a call whose answer finds no reader.
      [](uint32_t) {
        // Nothing is sent; the connection simply goes away.
        return BrokenFrame{"connect and drop/silent", {}, Expect::nothing, Then::drop, ""};
      },
      [](uint32_t id) {
        // A valid call, but the client leaves before the host writes its answer.
        return BrokenFrame{"connect and drop/unread answer", validCallFrame(id), Expect::nothing,
                           Then::drop, ""};
      },
  };
  return all;
}

std::string describe(const ChannelFrame& frame, uint32_t id) {
  // The kind is checked before the id, so a frame of the wrong kind is reported as a call even
  // when its id matches.
  if (frame.kind != FrameKind::reply) return "a call frame instead of the reply";
  if (frame.id != id) {
    return "the reply to " + std::to_string(frame.id) + " instead of " + std::to_string(id);
  }
  return "";
}

}  // namespace

size_t brokenFrameVariants() {
  return makers().size();
}

BrokenFrame brokenFrame(size_t index, uint32_t id) {
  // With the 21 variants listed above, index 22 gives variant 1, the dropped truncated header.
  return makers()[index % makers().size()](id);
}

ValidCall validCall(size_t index) {
  using E = ValidCall::Expect;
  // Six calls in rotation: index 7 gives case 1, tunnel_property asking for rx.
  switch (index % 6) {
    case 0:
      return {kVpnChannel, {"get_tunnel_version", {}}, E::string};
    case 1:
      return {
          kVpnChannel, {"tunnel_property", FlutterValue::stringMap({{"key", "rx"}})}, E::success};
    case 2:
      return {kVpnChannel, {"set_rule", FlutterValue::stringMap({})}, E::success};
    case 3:
      return {kVpnChannel, {"no_such_method", {}}, E::notImplemented};
    case 4:
      return {"com.lumaveil.app/no_such_channel", {"get_tunnel_version", {}}, E::notImplemented};
    default:
      return {"lumaveil.platform/application", {"windows", {}}, E::success};
  }
}

std::string checkValidReply(const ChannelFrame& frame, uint32_t id, ValidCall::Expect expect) {
  if (auto wrong = describe(frame, id); !wrong.empty()) return wrong;
  std::string error;
  auto reply = codec::decodeReply(frame.payload(), &error);
  if (!reply) return "an undecodable reply: " + error;
  switch (expect) {
    case ValidCall::Expect::string: {
      const auto* value = std::get_if<FlutterValue>(&*reply);
      // An empty string counts as wrong, so the answer must carry text.
      if (value != nullptr && value->is<std::string>() && !value->get<std::string>().empty()) {
        return "";
      }
      break;
    }
    case ValidCall::Expect::success:
      // Any success value passes here, null included.
      if (std::holds_alternative<FlutterValue>(*reply)) return "";
      break;
    case ValidCall::Expect::notImplemented:
      if (std::holds_alternative<FlutterMethodNotImplementedReply>(*reply)) return "";
      break;
  }
  return "an unexpected reply: " + toDebugString(*reply);
}

std::string checkBrokenReply(const ChannelFrame& frame, uint32_t id, BrokenFrame::Expect expect) {
  if (auto wrong = describe(frame, id); !wrong.empty()) return wrong;
  std::string error;
  auto reply = codec::decodeReply(frame.payload(), &error);
  if (!reply) return "an undecodable reply: " + error;
  // Only nullAnswer takes a success; every other expectation, closed and nothing included, passes
  // only on a malformed_call error whose details are null.
  if (expect == Expect::nullAnswer) {
    const auto* value = std::get_if<FlutterValue>(&*reply);
    if (value != nullptr && value->isNull()) return "";
  } else if (const auto* failure = std::get_if<FlutterError>(&*reply)) {
    if (failure->code == "malformed_call" && failure->details.isNull()) return "";
  }
  return "an unexpected reply: " + toDebugString(*reply);
}

}  // namespace lumaveil::test
