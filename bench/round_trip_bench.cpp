// A whole round trip of "get_tunnel_version" through the real host over its channel socket,
// against a ping-pong of frames of exactly the same sizes with a plain blocking server thread in
// this process. Both are timed from the same client, on wall-clock time, once with everything on
// one processor and once wherever the scheduler puts it (see cpu_placement.h).

#include <benchmark/benchmark.h>

#include <functional>
#include <optional>
#include <string>

#include "bench/bench_host.h"
#include "bench/cpu_placement.h"
#include "bench/frame_client.h"
#include "bench/frame_echo_server.h"
#include "bench/process_stats.h"
#include "platform/linux/channel_frame.h"
#include "platform/linux/standard_codec.h"

namespace lumaveil::bench {

namespace {

constexpr const char* kVpnChannel = "com.lumaveil.app/vpn";
// Enough round trips for both ends to have their code and buffers warm.
constexpr int kWarmUpRoundTrips = 500;

// One host serves every round-trip measurement of a run; it stops when the program ends.
BenchHost& sharedHost() {
  static BenchHost host("helper");
  return host;
}

std::vector<uint8_t> versionCall() {
  return *makeCallFrame(1, kVpnChannel, FlutterMethodCall{"get_tunnel_version", nullptr});
}

// The reply must be the version string: anything else would time the wrong path.
std::optional<std::string> checkVersionReply(const std::vector<uint8_t>& frame) {
  if (frame.size() < 9) return "the reply is not a frame";
  auto reply = codec::decodeReply(codec::ByteView(frame).subspan(9));
  const auto* value = reply ? std::get_if<FlutterValue>(&*reply) : nullptr;
  if (value == nullptr || !value->is<std::string>()) return "the reply is not the version string";
  return std::nullopt;
}

bool warmUp(FrameClient& client, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
  for (int i = 0; i < kWarmUpRoundTrips; ++i) {
    if (!client.roundTrip(request, reply)) return false;
  }
  return true;
}

// Times the round trips; `serverCpu` reads the processor time the serving side has used, so
// that the work per round trip shows beside its wall-clock time.
void timeRoundTrips(benchmark::State& state, FrameClient& client,
                    const std::vector<uint8_t>& request,
                    const std::function<std::optional<uint64_t>()>& serverCpu) {
  std::vector<uint8_t> reply;
  if (!client.connected() || !warmUp(client, request, reply)) {
    state.SkipWithError("no round trip: the connection failed");
    return;
  }
  const auto cpuBefore = serverCpu();
  for (auto _ : state) {
    if (!client.roundTrip(request, reply)) {
      state.SkipWithError("the connection failed while measuring");
      break;
    }
  }
  const auto cpuAfter = serverCpu();
  if (cpuBefore && cpuAfter && state.iterations() > 0) {
    state.counters["server_cpu_ns"] =
        static_cast<double>(*cpuAfter - *cpuBefore) / static_cast<double>(state.iterations());
  }
  state.counters["request_bytes"] = static_cast<double>(request.size());
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}

// The host's answer to one call, to give the baseline replies of the same size.
std::optional<std::vector<uint8_t>> sampleReply(BenchHost& host, std::string& why) {
  FrameClient client(host.socketPath());
  std::vector<uint8_t> reply;
  if (!client.roundTrip(versionCall(), reply)) {
    why = "no reply from the host";
    return std::nullopt;
  }
  if (auto wrong = checkVersionReply(reply)) {
    why = *wrong;
    return std::nullopt;
  }
  return reply;
}

void BM_HostRoundTrip(benchmark::State& state, Placement placement) {
  BenchHost& host = sharedHost();
  std::string why;
  if (!host.ready()) {
    state.SkipWithError(host.error().c_str());
    return;
  }
  if (!sampleReply(host, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  CpuPlacement placed(placement, host.pid());
  if (!placed.applied()) {
    state.SkipWithError("cannot set the processors of the client and the host");
    return;
  }
  FrameClient client(host.socketPath());
  timeRoundTrips(state, client, versionCall(), [&host] { return cpuNanoseconds(host.pid()); });
}

void BM_RawRoundTrip(benchmark::State& state, Placement placement) {
  BenchHost& host = sharedHost();
  std::string why = host.error();
  auto reply = host.ready() ? sampleReply(host, why) : std::nullopt;
  if (!reply) {
    state.SkipWithError(why.c_str());
    return;
  }
  // The server thread starts inside the placement and so shares the client's processor.
  CpuPlacement placed(placement, host.pid());
  FrameEchoServer server(*reply);
  if (!placed.applied() || server.socketPath().empty()) {
    state.SkipWithError("cannot place or start the ping-pong server");
    return;
  }
  FrameClient client(server.socketPath());
  timeRoundTrips(state, client, versionCall(),
                 [&server] { return threadCpuNanoseconds(server.threadId()); });
}

}  // namespace

// Repeated, and judged by the median, because a busy machine makes single runs jump.
#define LUMAVEIL_ROUND_TRIP(function, placement)               \
  BENCHMARK_CAPTURE(function, placement, Placement::placement) \
      ->UseRealTime()                                          \
      ->Unit(benchmark::kMicrosecond)                          \
      ->MinTime(0.5)                                           \
      ->Repetitions(9)                                         \
      ->DisplayAggregatesOnly()

LUMAVEIL_ROUND_TRIP(BM_HostRoundTrip, oneCpu);
LUMAVEIL_ROUND_TRIP(BM_RawRoundTrip, oneCpu);
LUMAVEIL_ROUND_TRIP(BM_HostRoundTrip, anyCpu);
LUMAVEIL_ROUND_TRIP(BM_RawRoundTrip, anyCpu);

}  // namespace lumaveil::bench
