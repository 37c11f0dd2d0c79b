// Round trips over random values: whatever is encoded decodes to the same value (bit for bit),
// wherever in a buffer the message starts, and re-encodes to the same bytes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>

#include "platform/linux/standard_codec.h"
#include "tests/linux/vector_notation.h"

namespace lumaveil::test {
namespace {

using codec::Bytes;

// LUMAVEIL_CODEC_SEED replays a failing run; otherwise every run tries new values.
uint64_t pickSeed() {
  // strtoull yields 0 for text that is not a number, which then seeds the run like any other
  // value.
  if (const char* given = std::getenv("LUMAVEIL_CODEC_SEED"))
    return std::strtoull(given, nullptr, 10);
  // random_device returns an unsigned int, so fresh seeds span only 32 bits of the 64-bit range.
  return std::random_device{}();
}

// Builds random values, method names and replies from one generator, so the same seed and the same
// sequence of calls reproduce the same values.
class RandomValues {
 public:
  explicit RandomValues(uint64_t seed) : rng_(seed) {}

  FlutterValue value(int depth = 0) {
    // Kinds 11 and 12 are list and map; from depth 4 on only the first 11 kinds are drawn, so
    // containers nest at most four deep and values at depth 4 are always leaves.
    const int kinds = depth < 4 ? 13 : 11;
    switch (below(kinds)) {
      case 0:
        return FlutterValue();
      case 1:
        return FlutterValue(below(2) == 0);
      case 2:
        // The casts keep the low bits of the 64-bit draw, so integers cover their whole range,
        // negatives included.
        return FlutterValue(static_cast<int32_t>(rng_()));
      case 3:
        return FlutterValue(static_cast<int64_t>(rng_()));
      case 4:
        // Doubles come from raw bits, so NaNs, infinities and subnormals all appear.
        return FlutterValue(bitsAs<double>());
      case 5:
        // String contents are arbitrary bytes and need not be valid UTF-8, unlike method names.
        return FlutterValue(bytesString(length()));
      case 6:
        return FlutterValue(numbers<uint8_t>());
      case 7:
        return FlutterValue(numbers<int32_t>());
      case 8:
        return FlutterValue(numbers<int64_t>());
      case 9:
        return FlutterValue(numbers<float>());
      case 10:
        return FlutterValue(numbers<double>());
      case 11:
        return FlutterValue(list(depth));
      default:
        return FlutterValue(map(depth));
    }
  }

  // Method names are text: a mix of ASCII and multi-byte characters.
  std::string methodName() {
    static const char* const pieces[] = {"a",        "get_",         "Z",
                                         "\xc3\xa9", "\xe2\x98\xba", "\xf0\x9f\x98\x82"};
    std::string name;
    // Zero to five pieces, so an empty method name is generated too.
    for (size_t n = below(6); n > 0; --n) name += pieces[below(6)];
    return name;
  }

  FlutterReply reply() {
    switch (below(3)) {
      case 0:
        return value();
      case 1: {
        // The code is arbitrary bytes under 20 long, the message is present about half the time,
        // and details are any value.
        FlutterError error{bytesString(below(20)), std::nullopt, value()};
        if (below(2)) error.message = bytesString(below(40));
        return error;
      }
      default:
        return FlutterMethodNotImplemented;
    }
  }

  // n must not be zero; the small modulo bias does not matter here.
  size_t below(size_t n) { return static_cast<size_t>(rng_() % n); }

 private:
  // Mostly short, sometimes across the one- and three-byte size forms.
  size_t length() {
    // One draw in twenty gives 250 to 259 and one gives 65530 to 65539, straddling the size-form
    // boundaries; the rest give 0 to 11.
    switch (below(20)) {
      case 0:
        return 250 + below(10);
      case 1:
        return 65530 + below(10);
      default:
        return below(12);
    }
  }

  template <class T>
  T bitsAs() {
    uint64_t bits = rng_();
    T out;
    // memcpy reinterprets the bits without aliasing violations; for float, only sizeof(float)
    // bytes of the draw are copied.
    std::memcpy(&out, &bits, sizeof out);
    return out;
  }

  std::string bytesString(size_t size) {
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng_());
    return out;
  }

  template <class T>
  std::vector<T> numbers() {
    std::vector<T> out(length());
    for (T& item : out) item = bitsAs<T>();
    return out;
  }

  FlutterList list(int depth) {
    // Zero to four items, each one level deeper.
    FlutterList out(below(5));
    for (auto& item : out) item = value(depth + 1);
    return out;
  }

  FlutterMap map(int depth) {
    FlutterMap out;
    // Zero to four entries, keys as well as values being any value, appended in the order drawn.
    for (size_t n = below(5); n > 0; --n) out.emplace_back(value(depth + 1), value(depth + 1));
    return out;
  }

  std::mt19937_64 rng_;
};

class CodecRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed is printed and recorded in the test report so a failure can be replayed through
    // LUMAVEIL_CODEC_SEED.
    std::cout << "codec seed " << seed_ << " (set LUMAVEIL_CODEC_SEED to replay)\n";
    RecordProperty("codec_seed", std::to_string(seed_));
  }
  // seed_ is declared before random_, so it is set when random_ is built from it; reversing the
  // order would seed from an unset value.
  const uint64_t seed_ = pickSeed();
  RandomValues random_{seed_};
};

TEST_F(CodecRoundTrip, MessagesAtAnyOffset) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  for (int i = 0; i < 400; ++i) {
    const FlutterValue value = random_.value();
    // Bytes before the message must not change its alignment.
    Bytes buffer(random_.below(9), 0xee);
    const size_t start = buffer.size();
    codec::encodeMessage(buffer, value);
    const codec::ByteView message = codec::ByteView(buffer).subspan(start);
    std::string error;
    auto decoded = codec::decodeMessage(message, &error);
    ASSERT_TRUE(decoded) << error << " for " << toDebugString(value).substr(0, 300);
    // Canonical renderings are compared rather than the values themselves.
    ASSERT_EQ(canonical(*decoded), canonical(value));
    Bytes again;
    codec::encodeMessage(again, *decoded);
    // Re-encoding the decoded value must reproduce the original bytes exactly, not just an
    // equivalent encoding.
    ASSERT_TRUE(std::equal(again.begin(), again.end(), message.begin(), message.end()));
  }
}

TEST_F(CodecRoundTrip, MethodCallsAndReplies) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  for (int i = 0; i < 200; ++i) {
    const FlutterMethodCall call{random_.methodName(), random_.value()};
    Bytes callBytes;
    codec::encodeMethodCall(callBytes, call);
    std::string error;
    auto decodedCall = codec::decodeMethodCall(callBytes, &error);
    ASSERT_TRUE(decodedCall) << error;
    ASSERT_EQ(canonical(*decodedCall), canonical(call));

    const FlutterReply reply = random_.reply();
    Bytes replyBytes;
    codec::encodeReply(replyBytes, reply);
    // The same error string is reused for the call and the reply decode.
    auto decodedReply = codec::decodeReply(replyBytes, &error);
    ASSERT_TRUE(decodedReply) << error;
    ASSERT_EQ(canonical(*decodedReply), canonical(reply));
  }
}

}  // namespace
}  // namespace lumaveil::test
