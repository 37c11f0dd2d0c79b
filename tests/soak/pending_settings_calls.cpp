// Measures the host with many settings calls outstanding: a connected tunnel whose extension never
// answers provider messages, and N "set_rule" calls pipelined over several connections. Each must
// be answered null by its 5-second timer, within 100 ms of 5 s after it was sent; the memory the
// host holds per pending call is its resident growth divided by N. A second round after the
// tunnel has been stopped and started again shows whether that memory was given back when the
// extension's session ended.
//
//   lumaveil-pending-calls [--bundles DIR] [--calls N] [--connections K]
//
// Prints the figures and whether each target was met; the exit status is 0 when both were.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "platform/linux/standard_codec.h"
#include "tests/linux/temp_folder.h"
#include "tests/soak/broken_frames.h"
#include "tests/soak/frame_socket.h"
#include "tests/soak/process_probe.h"
#include "tests/soak/spawned_host.h"

namespace lumaveil::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTimer = 5s;
constexpr auto kTolerance = 100ms;
// How long past its timer an answer is still waited for before it counts as lost.
constexpr auto kLostAfter = kTimer + 3s;

struct Settings {
  std::string bundles = LUMAVEIL_BUNDLES_DIR;
  size_t calls = 10000;
  size_t connections = 8;
};

struct Call {
  Clock::time_point sent;
  std::optional<Clock::time_point> answered;
  bool answeredNull = false;
};
using Calls = std::map<uint32_t, Call>;

struct Round {
  size_t total = 0;
  double sendMilliseconds = 0;
  std::vector<double> delays;  // milliseconds from sending to the answer, sorted
  size_t notNull = 0;
  long idleKiB = 0;
  long peakKiB = 0;  // while every call was pending
  long afterKiB = 0;
  double hostCpuSeconds = 0;
};

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

bool isNull(const std::optional<FlutterReply>& reply) {
  return reply && std::holds_alternative<FlutterValue>(*reply) &&
         std::get<FlutterValue>(*reply).isNull();
}

bool callNull(FrameSocket& vpn, const std::string& method, FlutterValue arguments = {}) {
  if (isNull(vpn.call(kVpnChannel, {method, std::move(arguments)}))) return true;
  std::fprintf(stderr, "pending-calls: \"%s\" was not answered null\n", method.c_str());
  return false;
}

bool waitConnected(FrameSocket& vpn, bool wanted) {
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    const auto reply = vpn.call(kVpnChannel, {"get_stat", {}});
    const auto* value = reply ? std::get_if<FlutterValue>(&*reply) : nullptr;
    if (value != nullptr && value->is<bool>() && value->get<bool>() == wanted) return true;
  }
  std::fprintf(stderr, "pending-calls: the tunnel did not %s\n", wanted ? "connect" : "stop");
  return false;
}

// Settings complete, "on", and connected: messages now go to the (silent) extension.
bool connectTunnel(FrameSocket& vpn) {
  return callNull(vpn, "access") &&
         callNull(vpn, "init",
                  FlutterValue::stringMap({{"app", "lumaveil-desktop"},
                                           {"device_name", "bench"},
                                           {"device_brand", "acme"},
                                           {"device_model", "m1"},
                                           {"device_os_version", "14.2"}})) &&
         callNull(vpn, "set_token",
                  FlutterValue::stringMap({{"app", "lumaveil"},
                                           {"uid", "u-1"},
                                           {"token", "t"},
                                           {"device", "d"},
                                           {"version", "2.0"}})) &&
         callNull(
             vpn, "set_hive",
             FlutterValue::stringMap({{"ip", "10.1.2.3"}, {"port", "8443"}, {"hive", "eu"}})) &&
         callNull(vpn, "set_force_routing", FlutterValue::stringMap({{"state", "on"}})) &&
         callNull(vpn, "on") && waitConnected(vpn, true);
}

bool restartTunnel(FrameSocket& vpn) {
  return callNull(vpn, "off") && waitConnected(vpn, false) && callNull(vpn, "on") &&
         waitConnected(vpn, true);
}

// One connection's share: sends its calls back to back, noting when each left, while a reader
// notes when each answer came. Each entry is written by one thread only and read once both are
// done.
void runConnection(const std::string& socketPath, Calls& calls, std::atomic<size_t>& answered) {
  FrameSocket socket(socketPath);
  // When the last call went out; the reader waits for answers until kLostAfter past it.
  std::atomic<Clock::rep> allSent{0};
  std::thread reader([&] {
    size_t got = 0;
    const auto giveUp = [&] {
      const Clock::rep last = allSent;
      return last != 0 && Clock::now() > Clock::time_point(Clock::duration(last)) + kLostAfter;
    };
    while (got < calls.size() && !giveUp()) {
      ChannelFrame frame;
      const auto read = socket.readFrame(frame, 500ms);
      if (read == FrameSocket::Read::timedOut) continue;
      if (read != FrameSocket::Read::frame) break;
      const auto now = Clock::now();
      auto call = calls.find(frame.id);
      if (frame.kind != FrameKind::reply || call == calls.end() || call->second.answered) continue;
      call->second.answered = now;
      call->second.answeredNull = isNull(codec::decodeReply(frame.payload()));
      ++got;
      ++answered;
    }
  });
  for (auto& [id, call] : calls) {
    const auto frame = callFrame(
        id, kVpnChannel, {"set_rule", FlutterValue::stringMap({{"rules", std::to_string(id)}})});
    call.sent = Clock::now();
    if (!socket.send(frame)) break;
  }
  allSent = Clock::now().time_since_epoch().count();
  reader.join();
}

// The calls of each connection, with ids distinct across all of them.
std::vector<Calls> planCalls(const Settings& settings, uint32_t firstId) {
  std::vector<Calls> plan(settings.connections);
  for (size_t i = 0; i < settings.calls; ++i) {
    plan[i % settings.connections][firstId + static_cast<uint32_t>(i)];
  }
  return plan;
}

Round summarise(const std::vector<Calls>& plan, Clock::time_point started) {
  Round round;
  Clock::time_point lastSent = started;
  for (const auto& share : plan) {
    for (const auto& [id, call] : share) {
      ++round.total;
      lastSent = std::max(lastSent, call.sent);
      if (!call.answered) continue;
      round.delays.push_back(milliseconds(*call.answered - call.sent));
      if (!call.answeredNull) ++round.notNull;
    }
  }
  std::sort(round.delays.begin(), round.delays.end());
  round.sendMilliseconds = milliseconds(lastSent - started);
  return round;
}

Round runRound(SpawnedHost& host, const Settings& settings, uint32_t firstId) {
  std::vector<Calls> plan = planCalls(settings, firstId);
  const long idle = residentKiB(host.pid()).value_or(0);
  const double cpuBefore = cpuSeconds(host.pid()).value_or(0);
  std::atomic<size_t> answered{0};
  std::atomic<long> peak{idle};
  std::atomic<bool> sampling{true};
  // The peak while every call is still pending: sampling stops at the first answer.
  std::thread sampler([&] {
    for (; sampling && answered == 0; std::this_thread::sleep_for(20ms)) {
      peak = std::max(peak.load(), residentKiB(host.pid()).value_or(0));
    }
  });
  const auto started = Clock::now();
  std::vector<std::thread> connections;
  for (auto& share : plan) {
    connections.emplace_back([&] { runConnection(host.socketPath(), share, answered); });
  }
  for (auto& connection : connections) connection.join();
  sampling = false;
  sampler.join();

  Round round = summarise(plan, started);
  round.idleKiB = idle;
  round.peakKiB = peak;
  round.afterKiB = residentKiB(host.pid()).value_or(0);
  round.hostCpuSeconds = cpuSeconds(host.pid()).value_or(0) - cpuBefore;
  return round;
}

double percentile(const std::vector<double>& sorted, double p) {
  return sorted.empty() ? 0.0
                        : sorted[static_cast<size_t>(p * static_cast<double>(sorted.size() - 1))];
}

size_t outsideTolerance(const std::vector<double>& delays) {
  const double low = milliseconds(kTimer - kTolerance);
  const double high = milliseconds(kTimer + kTolerance);
  return static_cast<size_t>(
      std::count_if(delays.begin(), delays.end(), [&](double d) { return d < low || d > high; }));
}

double bytesPerCall(long kib, size_t calls) {
  return static_cast<double>(kib) * 1024.0 / static_cast<double>(calls);
}

void print(const char* title, const Round& r, size_t connections) {
  std::printf("--- %s\n", title);
  std::printf("calls                       %zu set_rule over %zu connections, sent in %.0f ms\n",
              r.total, connections, r.sendMilliseconds);
  std::printf("answered                    %zu null, %zu otherwise, %zu lost\n",
              r.delays.size() - r.notNull, r.notNull, r.total - r.delays.size());
  std::printf("answer after its call (ms)  min %.1f  median %.1f  p99 %.1f  max %.1f\n",
              percentile(r.delays, 0), percentile(r.delays, 0.5), percentile(r.delays, 0.99),
              percentile(r.delays, 1));
  std::printf("outside 5 s +/- 100 ms      %zu\n", outsideTolerance(r.delays));
  std::printf("resident memory (KiB)       before %ld  all pending %ld  after the answers %ld\n",
              r.idleKiB, r.peakKiB, r.afterKiB);
  std::printf("memory per pending call     %.0f bytes (still held after the answers: %.0f)\n",
              bytesPerCall(r.peakKiB - r.idleKiB, r.total),
              bytesPerCall(r.afterKiB - r.idleKiB, r.total));
  std::printf("host processor time         %.2f s\n", r.hostCpuSeconds);
}

int run(const Settings& settings) {
  TempFolder temp;
  SpawnedHost host(
      {settings.bundles + "/packet-tunnel/Lumaveil.app",
       temp.path() + "/system",
       temp.path(),
       {{"LUMAVEIL_SIM_NEVER_ANSWER", "1"}, {"LUMAVEIL_SIM_CONNECT_DELAY_MS", "100"}}});
  if (!host.waitReady()) {
    std::fprintf(stderr, "pending-calls: the host did not start:\n%s", host.err().c_str());
    return 1;
  }
  FrameSocket vpn(host.socketPath());
  if (!connectTunnel(vpn)) return 1;
  const Round first = runRound(host, settings, 1);
  // Stopping the tunnel ends the extension's session, which answers (and frees) every message
  // still waiting; the second round should then grow the host no further.
  if (!restartTunnel(vpn)) return 1;
  const Round second = runRound(host, settings, 1 + static_cast<uint32_t>(settings.calls));
  vpn.close();
  const std::optional<int> status = host.stop();
  if (status != 0)
    std::fprintf(stderr, "pending-calls: the host's standard error:\n%s", host.err().c_str());

  print("first round", first, settings.connections);
  print("second round, after the tunnel was stopped and started again", second,
        settings.connections);
  const bool allAnswered = first.delays.size() == first.total && first.notNull == 0 &&
                           second.delays.size() == second.total && second.notNull == 0;
  const bool onTime = outsideTolerance(first.delays) == 0 && outsideTolerance(second.delays) == 0;
  std::printf("---\nhost                        %s\n",
              status == 0 ? "up to the end, exit status 0" : "FAILED (see its standard error)");
  std::printf("target all answered         %s\n", allAnswered ? "met" : "NOT met");
  std::printf("target within 100 ms of 5 s %s\n", onTime ? "met" : "NOT met");
  return allAnswered && onTime && status == 0 ? 0 : 1;
}

}  // namespace
}  // namespace lumaveil::test

int main(int argc, char** argv) {
  lumaveil::test::Settings settings;
  CLI::App app{"Many settings calls pending against an extension that never answers"};
  app.add_option("--bundles", settings.bundles, "the folder holding the assembled bundles");
  app.add_option("--calls", settings.calls, "how many calls")->check(CLI::Range(1, 1000000));
  app.add_option("--connections", settings.connections, "over how many connections")
      ->check(CLI::Range(1, 256));
  CLI11_PARSE(app, argc, argv);
  return lumaveil::test::run(settings);
}
