// The standard codec on the messages the channel carries most: a typical "set_hive" call, a
// success reply and an error reply, each encoded into a fresh buffer and decoded from its bytes,
// as the channel server does for every call.

#include <benchmark/benchmark.h>

#include "platform/linux/standard_codec.h"

namespace lumaveil::bench {

namespace {

// Every argument, numbers included, is passed as a string inside one string map.
FlutterMethodCall setHiveCall() {
  return FlutterMethodCall{"set_hive", FlutterValue::stringMap({{"ip", "203.0.113.7"},
                                                                {"port", "443"},
                                                                {"hive", "eu-west-2"},
                                                                {"dnsProtocol", "tls"},
                                                                {"uploadSpeedLimit", "6400"},
                                                                {"downloadSpeedLimit", "0"},
                                                                {"ipv6Enable", "off"}})};
}

// A success reply carrying a single short string value.
FlutterReply successReply() {
  return FlutterValue("1.4.2");
}

// An error reply with a code, a long message and null details, so its encoding is larger than the
// success reply's.
FlutterReply errorReply() {
  return FlutterError{"xpc_connection_error",
                      "The helper could not be reached: the connection was invalidated.", nullptr};
}

void BM_EncodeSetHiveCall(benchmark::State& state) {
  const FlutterMethodCall call = setHiveCall();
  size_t size = 0;
  // The buffer is created inside the loop, so each iteration times a fresh buffer's allocations as
  // well as the encoding.
  for (auto _ : state) {
    codec::Bytes out;
    codec::encodeMethodCall(out, call);
    size = out.size();
    // DoNotOptimize on the data keeps the compiler from discarding the encoding as unused.
    benchmark::DoNotOptimize(out.data());
  }
  // The size from the last iteration is reported as the bytes counter; since the call never
  // changes, every iteration produces the same size.
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_DecodeSetHiveCall(benchmark::State& state) {
  codec::Bytes bytes;
  // The call is encoded once before the loop, so only decodeMethodCall is timed.
  codec::encodeMethodCall(bytes, setHiveCall());
  for (auto _ : state) {
    auto call = codec::decodeMethodCall(bytes);
    benchmark::DoNotOptimize(call);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

// Shared by the success and error benchmarks, so both replies are timed in exactly the same way.
void encodeReply(benchmark::State& state, const FlutterReply& reply) {
  size_t size = 0;
  for (auto _ : state) {
    codec::Bytes out;
    codec::encodeReply(out, reply);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}

// As with encoding, the reply is encoded once up front and only decodeReply runs inside the timed
// loop.
void decodeReply(benchmark::State& state, const FlutterReply& reply) {
  codec::Bytes bytes;
  codec::encodeReply(bytes, reply);
  for (auto _ : state) {
    auto decoded = codec::decodeReply(bytes);
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_EncodeSuccessReply(benchmark::State& state) {
  encodeReply(state, successReply());
}
void BM_DecodeSuccessReply(benchmark::State& state) {
  decodeReply(state, successReply());
}
void BM_EncodeErrorReply(benchmark::State& state) {
  encodeReply(state, errorReply());
}
void BM_DecodeErrorReply(benchmark::State& state) {
  decodeReply(state, errorReply());
}

}  // namespace

BENCHMARK(BM_EncodeSetHiveCall);
BENCHMARK(BM_DecodeSetHiveCall);
BENCHMARK(BM_EncodeSuccessReply);
BENCHMARK(BM_DecodeSuccessReply);
BENCHMARK(BM_EncodeErrorReply);
BENCHMARK(BM_DecodeErrorReply);

}  // namespace lumaveil::bench
