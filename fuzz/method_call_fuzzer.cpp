// A method call from untrusted bytes, as the channel server decodes every call payload. What
// decodes has a well-formed UTF-8 name and survives the trip back through the encoder.

#include "fuzz/fuzz_check.h"
#include "fuzz/value_identity.h"
#include "platform/linux/standard_codec.h"
#include "platform/linux/utf8.h"

using namespace lumaveil;
using namespace lumaveil::test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto call = codec::decodeMethodCall(codec::ByteView(data, size), &error);
  if (!call) {
    // The reason goes back to the caller in the "malformed_call" error.
    fuzzCheck(!error.empty(), "a refused call says why");
    return 0;
  }
  fuzzCheck(isValidUtf8(call->method), "a decoded method name is UTF-8");

  codec::Bytes once;
  codec::encodeMethodCall(once, *call);
  auto again = codec::decodeMethodCall(once);
  fuzzCheck(again.has_value(), "an encoded call decodes");
  fuzzCheck(again->method == call->method, "a call keeps its method name");
  fuzzCheck(sameValue(again->arguments, call->arguments), "a call keeps its arguments");

  codec::Bytes twice;
  codec::encodeMethodCall(twice, *again);
  fuzzCheck(once == twice, "encoding a decoded call gives the same bytes again");
  return 0;
}
