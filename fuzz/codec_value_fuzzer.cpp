// A standard-codec message from untrusted bytes. Whatever decodes must survive the trip back:
// its encoding decodes to the same value (bit for bit, NaNs included), encoding that again
// gives the same bytes, and the bytes do not depend on where in a buffer the message starts.

#include <algorithm>

#include "fuzz/fuzz_check.h"
#include "fuzz/value_identity.h"
#include "platform/linux/standard_codec.h"

using namespace lumaveil;
using namespace lumaveil::test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = codec::decodeMessage(codec::ByteView(data, size));
  if (!value) return 0;

  codec::Bytes once;
  codec::encodeMessage(once, *value);
  auto again = codec::decodeMessage(once);
  fuzzCheck(again.has_value(), "an encoded message decodes");
  fuzzCheck(sameValue(*value, *again), "a message decodes to the value it was encoded from");

  codec::Bytes twice;
  codec::encodeMessage(twice, *again);
  fuzzCheck(once == twice, "encoding a decoded message gives the same bytes again");

  // Alignment is measured from the start of the message, not of the buffer.
  codec::Bytes shifted = {0xa5, 0xa5, 0xa5};
  codec::encodeMessage(shifted, *value);
  fuzzCheck(std::equal(shifted.begin() + 3, shifted.end(), once.begin(), once.end()),
            "a message appended to a buffer is the same bytes as one on its own");
  return 0;
}
