// What the strict decoder refuses: truncation anywhere, counts larger than the message, unknown
// types, trailing bytes, nesting past the limit, and envelopes and calls of the wrong shape.

#include <gtest/gtest.h>

#include "platform/linux/standard_codec.h"
#include "tests/linux/vector_notation.h"

namespace lumaveil::test {
namespace {

using codec::Bytes;

// Selects the decoder entry point a malformed row is fed to.
enum class As { message, call, reply };

// Reports only whether decoding succeeded; any error text is written by the decoder itself.
bool decodes(As as, const Bytes& bytes, std::string* error) {
  switch (as) {
    case As::message:
      return codec::decodeMessage(bytes, error).has_value();
    case As::call:
      return codec::decodeMethodCall(bytes, error).has_value();
    case As::reply:
      return codec::decodeReply(bytes, error).has_value();
  }
  // Reached only by a value outside the three enumerators.
  return false;
}

// One rejected input: a label for the failure trace, the decoder to use, the bytes as hex and the
// expected fragment of the error text.
struct Malformed {
  const char* what;
  As as;
  const char* hex;
  const char* reason;  // part of what the decoder says
};

// Spaces inside some hex strings only group the bytes for reading.
const Malformed kMalformed[] = {
    {"empty message", As::message, "", "empty"},
    {"empty method call", As::call, "", "empty"},
    {"unknown type byte", As::message, "0f", "unknown type"},
    {"unknown type byte, high", As::message, "ff", "unknown type"},
    {"unknown type inside a list", As::message, "0c0180", "unknown type"},
    {"trailing bytes", As::message, "0000", "trailing"},
    {"list count beyond the message", As::message, "0cffffffffff", "exceeds"},
    {"map count beyond the message", As::message, "0dffffffff7f0000", "exceeds"},
    {"map count needs two bytes an entry", As::message, "0d020000", "exceeds"},
    {"string longer than the message", As::message, "07ff0000001061", "needs"},
    {"byte list longer than the message", As::message, "08feff0001", "exceeds"},
    {"int64 list longer than the message", As::message, "0affffffff0f000000", "exceeds"},
    {"padding of an empty typed list missing", As::message, "0900", "padding"},
    {"double without its padding", As::message, "06000000", "padding"},
    {"three-byte size cut short", As::message, "07fe01", "needs"},
    {"five-byte size cut short", As::message, "08ff010000", "needs"},
    {"method name not a string", As::call, "0000", "not a string"},
    {"method name not UTF-8", As::call, "0702c32800", "UTF-8"},
    {"method name an overlong form", As::call, "0702c0af00", "UTF-8"},
    {"method name a surrogate", As::call, "0703eda08000", "UTF-8"},
    {"method call without arguments", As::call, "070161", "needs"},
    {"method call with trailing bytes", As::call, "0701610000", "trailing"},
    {"unknown envelope", As::reply, "02", "envelope"},
    {"success envelope without value", As::reply, "00", "needs"},
    {"success envelope with trailing bytes", As::reply, "000000", "trailing"},
    {"error code not a string", As::reply, "01000000", "code"},
    {"error message not a string", As::reply, "0107016103010000000000", "message"},
    {"error envelope missing details", As::reply, "01070161 00", "needs"},
    {"stack trace not a string", As::reply, "01070161000003000000 00", "stack trace"},
    {"bytes after the stack trace", As::reply, "010701610000000000", "trailing"},
};

TEST(CodecMalformed, RejectedWithAReason) {
  for (const Malformed& m : kMalformed) {
    SCOPED_TRACE(m.what);
    std::string error;
    EXPECT_FALSE(decodes(m.as, fromHex(m.hex), &error));
    // The reason is matched as a substring, so the decoder may word the rest of its message
    // freely.
    EXPECT_NE(error.find(m.reason), std::string::npos) << error;
  }
}

// Every strict prefix of a valid encoding must fail; the value mixes every value kind, nested list
// and map included, so each cut point is tried inside each kind.
TEST(CodecMalformed, EveryTruncationIsRejected) {
  const FlutterValue rich(FlutterList{
      nullptr, true, int32_t{7}, int64_t{1} << 40, 2.5, "text", std::vector<uint8_t>{1, 2, 3},
      std::vector<int32_t>{1, -1}, std::vector<int64_t>{}, std::vector<float>{1.5f},
      std::vector<double>{0.25}, FlutterValue(FlutterMap{{"k", FlutterList{1.0}}})});
  // Message, call and reply are encoded from the same value, so the cuts also run through the call
  // and error envelope framing.
  Bytes message;
  codec::encodeMessage(message, rich);
  Bytes call;
  codec::encodeMethodCall(call, FlutterMethodCall{"method", rich});
  Bytes reply;
  codec::encodeReply(reply, FlutterError{"code", "message", rich});
  for (size_t size = 0; size < message.size(); ++size) {
    // Sizes run from 0 to one byte short of the whole, so the empty input is covered too.
    EXPECT_FALSE(codec::decodeMessage(codec::ByteView(message).first(size))) << size;
  }
  for (size_t size = 0; size < call.size(); ++size) {
    EXPECT_FALSE(codec::decodeMethodCall(codec::ByteView(call).first(size))) << size;
  }
  // Zero bytes are a valid reply ("not implemented"); every other cut is not.
  for (size_t size = 1; size < reply.size(); ++size) {
    EXPECT_FALSE(codec::decodeReply(codec::ByteView(reply).first(size))) << size;
  }
}

// Builds depth repeated two-byte pairs plus one final byte, so nestedLists(3) yields 0c 01 0c 01
// 0c 01 00, seven bytes.
Bytes nestedLists(size_t depth) {
  Bytes bytes;
  for (size_t i = 0; i < depth; ++i) {
    bytes.push_back(0x0c);
    bytes.push_back(0x01);
  }
  bytes.push_back(0x00);
  return bytes;
}

TEST(CodecMalformed, NestingIsLimited) {
  // Exactly kMaxNesting levels decode and one more fails, so the limit is inclusive.
  EXPECT_TRUE(codec::decodeMessage(nestedLists(codec::kMaxNesting)));
  std::string error;
  EXPECT_FALSE(codec::decodeMessage(nestedLists(codec::kMaxNesting + 1), &error));
  EXPECT_NE(error.find("nesting"), std::string::npos) << error;
  // Far past the limit, the decoder stops long before the stack would run out.
  EXPECT_FALSE(codec::decodeMessage(nestedLists(1'000'000)));
  Bytes maps;
  // The loop runs kMaxNesting + 1 times, one level past the limit, checking that maps count toward
  // the same limit as lists.
  for (size_t i = 0; i <= codec::kMaxNesting; ++i) maps.insert(maps.end(), {0x0d, 0x01, 0x00});
  maps.push_back(0x00);
  EXPECT_FALSE(codec::decodeMessage(maps));
}

// Every case here is expected to decode, differing only in whether a stack trace follows the
// details.
TEST(CodecMalformed, ErrorEnvelopeTakesAnOptionalStackTrace) {
  struct Case {
    const char* hex;
    bool accepted;
  };
  const Case cases[] = {
      {"0107016100 00", true},            // code "a", message null, details null
      {"0107016100 00 00", true},         // stack trace null
      {"0107016100 00 070274 72", true},  // stack trace "tr"
  };
  for (const Case& c : cases) {
    auto reply = codec::decodeReply(fromHex(c.hex));
    // ASSERT returns before *reply is read, since dereferencing an empty optional is undefined.
    ASSERT_EQ(reply.has_value(), c.accepted) << c.hex;
    // std::get throws bad_variant_access if the reply decoded as something other than an error.
    const auto& error = std::get<FlutterError>(*reply);
    EXPECT_EQ(error.code, "a");
    EXPECT_FALSE(error.message.has_value());
  }
}

}  // namespace
}  // namespace lumaveil::test
