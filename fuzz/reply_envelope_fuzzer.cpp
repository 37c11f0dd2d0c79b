// A reply envelope from untrusted bytes, as a client (or the host, for the replies to its own
// calls) decodes it. What decodes survives the trip back through the encoder; only the empty
// reply means "not implemented".

#include "fuzz/fuzz_check.h"
#include "fuzz/value_identity.h"
#include "platform/linux/standard_codec.h"

using namespace lumaveil;
using namespace lumaveil::test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto reply = codec::decodeReply(codec::ByteView(data, size), &error);
  if (!reply) {
    fuzzCheck(!error.empty(), "a refused reply says why");
    return 0;
  }
  const bool notImplemented = std::holds_alternative<FlutterMethodNotImplementedReply>(*reply);
  fuzzCheck(notImplemented == (size == 0), "only the empty reply means not implemented");

  codec::Bytes once;
  codec::encodeReply(once, *reply);
  auto again = codec::decodeReply(once);
  fuzzCheck(again.has_value(), "an encoded reply decodes");
  fuzzCheck(sameReply(*reply, *again), "a reply decodes to the reply it was encoded from");

  codec::Bytes twice;
  codec::encodeReply(twice, *again);
  fuzzCheck(once == twice, "encoding a decoded reply gives the same bytes again");
  return 0;
}
