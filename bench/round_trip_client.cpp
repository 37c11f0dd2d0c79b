// lumaveil-roundtrip: times whole round trips of one call against a running host, each from
// the first byte written to the last byte of the reply read, and prints their distribution.
// With --baseline it also times, in alternating batches, a ping-pong of frames of the same sizes
// against a plain server thread in this process, and prints the ratio of the medians.
//
//   lumaveil-roundtrip --socket PATH [--channel NAME] [--method NAME] [--count N] [--baseline]

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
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

// Timed in batches; with a baseline, host and raw batches alternate so that a change in the
// machine's load touches both alike.
constexpr int kBatch = 1000;

using Bytes = std::vector<uint8_t>;

bool warmUp(FrameClient& client, const Bytes& request, int count, Bytes& reply) {
  // At least one round trip: it gives the reply the baseline copies.
  for (int i = 0; i < std::max(count, 1); ++i) {
    if (!client.roundTrip(request, reply)) return false;
  }
  return true;
}

// Appends the times of `count` round trips in microseconds.
bool timeBatch(FrameClient& client, const Bytes& request, int count, std::vector<double>& micros) {
  Bytes reply;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    if (!client.roundTrip(request, reply)) return false;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return true;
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

int fail(const char* why) {
  std::fprintf(stderr, "lumaveil-roundtrip: %s\n", why);
  return 3;
}

int run(const Options& options) {
  FrameClient client(options.socket);
  if (!client.connected()) return fail("cannot connect to the host");
  const auto request =
      makeCallFrame(1, options.channel, FlutterMethodCall{options.method, nullptr});
  if (!request) return 2;
  Bytes reply;
  if (!warmUp(client, *request, options.warmUp, reply)) return fail("the host does not answer");
  std::printf(
      "lumaveil-roundtrip: %d round trips of %s \"%s\" (%zu-byte call, %zu-byte reply %s)\n",
      options.count, options.channel.c_str(), options.method.c_str(), request->size(), reply.size(),
      describeReply(reply).c_str());

  std::unique_ptr<FrameEchoServer> server;
  std::unique_ptr<FrameClient> rawClient;
  if (options.baseline) {
    server = std::make_unique<FrameEchoServer>(reply);
    rawClient = std::make_unique<FrameClient>(server->socketPath());
    Bytes rawReply;
    if (!warmUp(*rawClient, *request, options.warmUp, rawReply)) {
      return fail("the baseline server does not answer");
    }
  }
  std::vector<double> host, raw;
  for (int done = 0; done < options.count; done += kBatch) {
    const int count = std::min(kBatch, options.count - done);
    if (!timeBatch(client, *request, count, host)) return fail("the host stopped answering");
    if (rawClient && !timeBatch(*rawClient, *request, count, raw)) {
      return fail("the baseline server stopped answering");
    }
  }
  std::sort(host.begin(), host.end());
  printDistribution("host", host);
  if (!rawClient) return 0;
  std::sort(raw.begin(), raw.end());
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
