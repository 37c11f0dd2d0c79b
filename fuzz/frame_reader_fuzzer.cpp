// The channel frame reader on an untrusted byte stream. The first four input bytes seed the
// sizes of the reads the stream arrives in; the rest is the stream. However the stream is cut,
// the reader must find the same frames and stop at the same byte for the same reason, and every
// frame it hands over must be exactly the bytes the stream held. The payloads then go through
// the decoders the channel server and its clients use.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/linux/frame_reader.h"
#include "platform/linux/standard_codec.h"

using namespace lumaveil;
using namespace lumaveil::test;

namespace {

// Read sizes: mostly short reads, now and then as much as the reader asks for.
class ReadSizes {
 public:
  explicit ReadSizes(uint32_t seed) : state_(seed | 1) {}
  size_t next(size_t offered) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    switch (state_ % 4) {
      case 0:
        return 1;
      case 1:
        return offered;
      default:
        return 1 + (state_ >> 8) % 64;
    }
  }

 private:
  uint32_t state_;
};

struct Outcome {
  std::vector<ChannelFrame> frames;
  std::vector<size_t> ends;  // where in the stream each frame ended
  size_t consumed = 0;
  bool failed = false;
  bool midFrame = false;
  std::string error;
};

Outcome feed(std::span<const uint8_t> stream, ReadSizes* sizes) {
  FrameReader reader;
  Outcome out;
  while (out.consumed < stream.size() && !out.failed) {
    auto target = reader.buffer();
    fuzzCheck(!target.empty(), "a reader that has not failed asks for more bytes");
    size_t count = std::min(target.size(), stream.size() - out.consumed);
    if (sizes != nullptr) count = std::min(count, sizes->next(target.size()));
    std::memcpy(target.data(), stream.data() + out.consumed, count);
    out.consumed += count;
    switch (reader.commit(count)) {
      case FrameReader::Status::frame:
        out.frames.push_back(reader.takeFrame());
        out.ends.push_back(out.consumed);
        break;
      case FrameReader::Status::failed:
        out.failed = true;
        out.error = reader.error();
        fuzzCheck(reader.buffer().empty(), "a failed reader takes no more bytes");
        fuzzCheck(!out.error.empty(), "a failed reader says why");
        break;
      case FrameReader::Status::needMore:
        break;
    }
  }
  out.midFrame = reader.midFrame();
  return out;
}

std::vector<uint8_t> frameBytes(const ChannelFrame& frame) {
  const uint32_t length = static_cast<uint32_t>(kFrameHeadSize + frame.body.size());
  std::vector<uint8_t> out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  out.push_back(static_cast<uint8_t>(frame.kind));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(frame.id >> (8 * i)));
  out.insert(out.end(), frame.body.begin(), frame.body.end());
  return out;
}

void checkFrame(const ChannelFrame& frame, std::span<const uint8_t> stream, size_t end) {
  const auto bytes = frameBytes(frame);
  fuzzCheck(bytes.size() <= end, "a frame is no longer than the stream before its end");
  fuzzCheck(std::equal(bytes.begin(), bytes.end(), stream.begin() + (end - bytes.size())),
            "a frame is exactly the bytes the stream held");
  if (frame.kind == FrameKind::call) {
    fuzzCheck(frame.payloadOffset == 2 + frame.channel.size(), "a call's payload follows its name");
    codec::decodeMethodCall(frame.payload());
  } else {
    fuzzCheck(frame.payloadOffset == 0, "a reply's payload is its whole body");
    codec::decodeReply(frame.payload());
  }
}

bool sameFrame(const ChannelFrame& a, const ChannelFrame& b) {
  return a.kind == b.kind && a.id == b.id && a.channel == b.channel && a.body == b.body &&
         a.payloadOffset == b.payloadOffset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  ReadSizes sizes(input.takeU32());
  const auto stream = input.rest();

  const Outcome cut = feed(stream, &sizes);
  const Outcome whole = feed(stream, nullptr);

  fuzzCheck(cut.frames.size() == whole.frames.size(), "read sizes do not change the frames");
  for (size_t i = 0; i < cut.frames.size(); ++i) {
    fuzzCheck(sameFrame(cut.frames[i], whole.frames[i]), "read sizes do not change a frame");
    fuzzCheck(cut.ends[i] == whole.ends[i], "read sizes do not move a frame");
    checkFrame(cut.frames[i], stream, cut.ends[i]);
  }
  fuzzCheck(cut.failed == whole.failed && cut.error == whole.error,
            "read sizes do not change whether and why the stream is refused");
  fuzzCheck(cut.consumed == whole.consumed, "the reader stops at the same byte");
  fuzzCheck(cut.midFrame == whole.midFrame, "read sizes do not change where the stream ended");
  return 0;
}
