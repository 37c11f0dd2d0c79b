// lumaveil-roundtrip: times whole round trips of one call against a running host, each from
// the first byte written to the last byte of the reply read, and prints their distribution.
// With --baseline it then times a ping-pong of frames of the same sizes against a plain server
// thread in this process, and prints the ratio of the medians.
//
//   lumaveil-roundtrip --socket PATH [--channel NAME] [--method NAME] [--count N] [--baseline]

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/frame_client.h"
#include "bench/frame_echo_server.h"
#include "platform/linux/channel_frame.h"
#include "platform/linux/standard_codec.h"

namespace lumaveil::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string socket;
  std::string channel = "com.lumaveil.app/vpn";
  std::string method = "get_tunnel_version";
  int count = 20000;
  int warmUp = 1000;
  bool baseline = false;
};

// Round-trip times in microseconds, sorted; empty when the connection failed.
std::vector<double> timeRoundTrips(FrameClient& client, const std::vector<uint8_t>& request,
                                   const Options& options, std::vector<uint8_t>& reply) {
  for (int i = 0; i < options.warmUp; ++i) {
    if (!client.roundTrip(request, reply)) return {};
  }
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(options.count));
  for (int i = 0; i < options.count; ++i) {
    const auto start = Clock::now();
    if (!client.roundTrip(request, reply)) return {};
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  return micros;
}

double percentile(const std::vector<double>& sorted, double p) {
  return sorted[std::min(sorted.size() - 1,
                         static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

void printDistribution(const char* label, const std::vector<double>& micros) {
  double sum = 0;
  for (double m : micros) sum += m;
  std::printf("  %-10s mean %7.2f us  p50 %7.2f  p90 %7.2f  p99 %7.2f  max %8.2f us\n", label,
              sum / static_cast<double>(micros.size()), percentile(micros, 0.5),
              percentile(micros, 0.9), percentile(micros, 0.99), micros.back());
}

std::string describeReply(const std::vector<uint8_t>& frame) {
  if (frame.size() < 9) return "not a frame";
  auto reply = codec::decodeReply(codec::ByteView(frame).subspan(9));
  return reply ? toDebugString(*reply) : "undecodable";
}

int run(const Options& options) {
  FrameClient client(options.socket);
  if (!client.connected()) {
    std::fprintf(stderr, "lumaveil-roundtrip: cannot connect to %s\n", options.socket.c_str());
    return 3;
  }
  const auto request =
      makeCallFrame(1, options.channel, FlutterMethodCall{options.method, nullptr});
  if (!request) return 2;
  std::vector<uint8_t> reply;
  const auto host = timeRoundTrips(client, *request, options, reply);
  if (host.empty()) {
    std::fprintf(stderr, "lumaveil-roundtrip: the host stopped answering\n");
    return 3;
  }
  std::printf(
      "lumaveil-roundtrip: %d round trips of %s \"%s\" (%zu-byte call, %zu-byte reply %s)\n",
      options.count, options.channel.c_str(), options.method.c_str(), request->size(), reply.size(),
      describeReply(reply).c_str());
  printDistribution("host", host);
  if (!options.baseline) return 0;

  FrameEchoServer server(reply);
  FrameClient rawClient(server.socketPath());
  std::vector<uint8_t> rawReply;
  const auto raw = timeRoundTrips(rawClient, *request, options, rawReply);
  if (raw.empty()) {
    std::fprintf(stderr, "lumaveil-roundtrip: the baseline server failed\n");
    return 3;
  }
  printDistribution("raw", raw);
  std::printf("  median ratio host / raw: %.2f\n", percentile(host, 0.5) / percentile(raw, 0.5));
  return 0;
}

}  // namespace

}  // namespace lumaveil::bench

int main(int argc, char** argv) {
  lumaveil::bench::Options options;
  CLI::App app{"Times whole channel round trips against a running lumaveil-host."};
  app.add_option("--socket", options.socket, "the host's channel socket")->required();
  app.add_option("--channel", options.channel, "the channel of the call");
  app.add_option("--method", options.method, "the method called (no arguments)");
  app.add_option("--count", options.count, "round trips timed")->check(CLI::PositiveNumber);
  app.add_option("--warmup", options.warmUp, "round trips before timing")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--baseline", options.baseline,
               "also time a raw ping-pong of the same frame sizes in this process");
  CLI11_PARSE(app, argc, argv);
  return lumaveil::bench::run(options);
}
