// A host left alone: its context switches, summed over all its threads, while nothing is sent
// for ten seconds (a client stays connected, as the interface does), and its resident memory.
// A host that sleeps until something happens switches zero times.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "bench/bench_host.h"
#include "bench/frame_client.h"
#include "bench/process_stats.h"
#include "platform/linux/channel_frame.h"

namespace lumaveil::bench {

namespace {

// The quiet window starts once the last reply has left and the host is back in its wait.
constexpr auto kSettle = std::chrono::milliseconds(200);

std::chrono::seconds idleWindow() {
  // A shorter window only for trying the benchmark out; the figure is taken over ten seconds.
  if (const char* seconds = std::getenv("LUMAVEIL_BENCH_IDLE_SECONDS")) {
    return std::chrono::seconds(std::atoi(seconds));
  }
  return std::chrono::seconds(10);
}

void BM_HostIdle(benchmark::State& state, const char* mode) {
  BenchHost host(mode);
  if (!host.ready()) {
    state.SkipWithError(host.error().c_str());
    return;
  }
  FrameClient client(host.socketPath());
  std::vector<uint8_t> reply;
  const auto call =
      makeCallFrame(1, "com.lumaveil.app/vpn", FlutterMethodCall{"get_tunnel_version", nullptr});
  if (!client.roundTrip(*call, reply)) {
    state.SkipWithError("the host did not answer");
    return;
  }
  std::this_thread::sleep_for(kSettle);
  const auto window = idleWindow();
  uint64_t switches = 0;
  for (auto _ : state) {
    const auto before = contextSwitches(host.pid());
    std::this_thread::sleep_for(window);
    const auto after = contextSwitches(host.pid());
    if (!before || !after) {
      state.SkipWithError("cannot read the host's context switches");
      break;
    }
    switches = *after - *before;
  }
  state.counters["ctx_switches"] = static_cast<double>(switches);
  state.counters["window_s"] = static_cast<double>(window.count());
  state.counters["rss_KiB"] = static_cast<double>(residentKiB(host.pid()).value_or(0));
  state.counters["threads"] = static_cast<double>(threadCount(host.pid()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_HostIdle, helper, "helper")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostIdle, packet_tunnel, "packet-tunnel")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace lumaveil::bench
