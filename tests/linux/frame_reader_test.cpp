// Frames as they are written, and the reader cutting a stream back into frames however the
// stream arrives, refusing frames it cannot parse before allocating for them.

#include "platform/linux/frame_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/linux/standard_codec.h"
#include "tests/linux/vector_notation.h"

namespace lumaveil::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Collects what feed saw: every completed frame in arrival order, and the reader's error text from
// the first failed commit, left empty when no commit failed.
struct Fed {
  std::vector<ChannelFrame> frames;
  std::string error;
};

// Hands the stream to the reader `chunk` bytes at a time at most, as short reads would.
Fed feed(FrameReader& reader, const Bytes& stream, size_t chunk) {
  Fed fed;
  size_t at = 0;
  while (at < stream.size()) {
    auto target = reader.buffer();
    // An empty buffer means the reader takes no more bytes, so feeding stops there and the rest of
    // the stream is never handed over.
    if (target.empty()) break;
    // The count is capped by the room the reader offers as well as by chunk, so even the
    // whole-stream chunk reaches the reader in pieces no larger than it asked for.
    const size_t count = std::min({chunk, target.size(), stream.size() - at});
    std::memcpy(target.data(), stream.data() + at, count);
    at += count;
    // Each commit returns one status, and a completed frame is taken right away, before the next
    // buffer() call.
    switch (reader.commit(count)) {
      case FrameReader::Status::frame:
        fed.frames.push_back(reader.takeFrame());
        break;
      case FrameReader::Status::failed:
        fed.error = reader.error();
        return fed;
      case FrameReader::Status::needMore:
        break;
    }
  }
  return fed;
}

// Joins byte vectors end to end so that several frames form one stream.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(ChannelFrame, LayoutOfCallsAndReplies) {
  auto call = makeCallFrame(0x01020304, "ch", FlutterMethodCall{"a", nullptr});
  ASSERT_TRUE(call);
  // Worked layout: a 4-byte little-endian length of 13 (1 kind byte + 4 id bytes + 2-byte
  // channel-name length + 2 name bytes + 4 payload bytes), kind 01 for a call, the id 0x01020304
  // stored low byte first, then the name and the codec's encoding of the call.
  EXPECT_EQ(toHex(*call), toHex(fromHex("0d000000 01 04030201 0200 6368 07016100")));
  auto reply = makeReplyFrame(9, FlutterValue(true));
  ASSERT_TRUE(reply);
  // Kind 02 marks a reply, which has no channel name; its length of 7 covers the kind, the id and
  // a 2-byte payload.
  EXPECT_EQ(toHex(*reply), toHex(fromHex("07000000 02 09000000 0001")));
  auto notImplemented = makeReplyFrame(9, FlutterMethodNotImplemented);
  // A not-implemented reply has an empty payload, so its length of 5 is just the kind and the id.
  EXPECT_EQ(toHex(*notImplemented), toHex(fromHex("05000000 02 09000000")));
}

TEST(ChannelFrame, OversizedFramesAreNotMade) {
  // A 70000-byte channel name cannot fit the 2-byte name length seen in the layout above, so no
  // call frame is made.
  EXPECT_FALSE(makeCallFrame(1, std::string(70000, 'c'), FlutterMethodCall{"a", nullptr}));
  // A byte payload of kMaxFrameLength exceeds the limit on its own, before kind, id and encoding
  // overhead, whether it is sent as a reply or as call arguments.
  FlutterValue big(std::vector<uint8_t>(kMaxFrameLength, 0));
  EXPECT_FALSE(makeReplyFrame(1, big));
  EXPECT_FALSE(makeCallFrame(1, "ch", FlutterMethodCall{"a", big}));
}

TEST(FrameReader, StreamSplitAnywhereGivesTheSameFrames) {
  const FlutterMethodCall call{"get", FlutterValue::stringMap({{"k", "v"}})};
  const Bytes stream = concat({*makeCallFrame(1, "com.lumaveil.app/vpn", call),
                               *makeReplyFrame(2, FlutterValue(2.5)),
                               *makeReplyFrame(3, FlutterMethodNotImplemented),
                               *makeCallFrame(4, "", FlutterMethodCall{"x", nullptr})});
  // Chunk sizes of 1, 2, 3 and 7 split lengths, headers, names and payloads at many different
  // offsets; the last size offers the whole stream at once.
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, stream.size()}) {
    SCOPED_TRACE(chunk);
    FrameReader reader;
    Fed fed = feed(reader, stream, chunk);
    EXPECT_EQ(fed.error, "");
    ASSERT_EQ(fed.frames.size(), 4u);
    EXPECT_FALSE(reader.midFrame());

    EXPECT_EQ(fed.frames[0].kind, FrameKind::call);
    EXPECT_EQ(fed.frames[0].id, 1u);
    EXPECT_EQ(fed.frames[0].channel, "com.lumaveil.app/vpn");
    auto decoded = codec::decodeMethodCall(fed.frames[0].payload());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->method, "get");
    EXPECT_EQ(decoded->arguments, call.arguments);

    EXPECT_EQ(fed.frames[1].kind, FrameKind::reply);
    EXPECT_EQ(fed.frames[1].id, 2u);
    EXPECT_EQ(std::get<FlutterValue>(*codec::decodeReply(fed.frames[1].payload())),
              FlutterValue(2.5));
    // The third frame is the not-implemented reply, whose payload is empty.
    EXPECT_TRUE(fed.frames[2].payload().empty());
    EXPECT_EQ(fed.frames[3].channel, "");
  }
}

TEST(FrameReader, PartialFrameIsMidFrame) {
  FrameReader reader;
  EXPECT_FALSE(reader.midFrame());
  Bytes frame = *makeReplyFrame(1, FlutterValue(true));
  // Dropping the last byte leaves the frame one byte short of its declared length.
  frame.pop_back();
  EXPECT_TRUE(feed(reader, frame, 64).frames.empty());
  EXPECT_TRUE(reader.midFrame());
}

TEST(FrameReader, UnparsableFramesFailWithoutAllocating) {
  struct Case {
    const char* what;
    const char* hex;
    const char* reason;
  };
  // Each hex string is only a length and a header, fed a byte at a time, so the reader must fail
  // on these bytes alone. For example, 01000001 is 0x01000001 little-endian, one byte over the 16
  // MiB accepted below; a length of 6 leaves one byte after kind and id, one short of the 2-byte
  // name length; and a length of 9 declares a 5-byte name with only 2 bytes left.
  const Case cases[] = {
      {"length over 16 MiB", "01000001 02 00000000", "exceeds the limit"},
      {"length far over the limit", "ffffffff", "exceeds the limit"},
      {"length shorter than kind and id", "04000000 0200000000", "truncated frame header"},
      {"empty frame", "00000000", "truncated frame header"},
      {"unknown kind", "05000000 03 00000000", "unknown frame kind 3"},
      {"kind zero", "05000000 00 00000000", "unknown frame kind 0"},
      {"call without a channel-name length", "06000000 01 00000000 00", "channel-name length"},
      {"channel name past the end", "09000000 01 00000000 0500 6162", "exceeds the frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameReader reader;
    Fed fed = feed(reader, fromHex(c.hex), 1);
    EXPECT_TRUE(fed.frames.empty());
    EXPECT_NE(fed.error.find(c.reason), std::string::npos) << fed.error;
    EXPECT_TRUE(reader.failed());
    EXPECT_TRUE(reader.buffer().empty()) << "a failed reader takes no more bytes";
  }
}

TEST(FrameReader, FrameOfExactlyTheLimitIsAccepted) {
  FrameReader reader;
  // 00000001 is 0x01000000 little-endian, exactly 16 MiB; the 9 bytes fed are the length, kind 02
  // and an id, so the reader has the whole header and is waiting for the body.
  Fed fed = feed(reader, fromHex("00000001 02 07000000"), 64);
  EXPECT_EQ(fed.error, "");
  // The room offered is the declared length less kFrameHeadSize, so a frame of exactly the limit
  // gets its whole body buffer.
  EXPECT_EQ(reader.buffer().size(), kMaxFrameLength - kFrameHeadSize);
}

}  // namespace
}  // namespace lumaveil::test
