// The host under hostile load: thousands of broken frames of every class over many connections,
// interleaved with valid calls, against a host built with AddressSanitizer and UBSan. Every valid
// call must be answered, and afterwards the host must still serve, hold no more descriptors than
// before, have kept its memory, and end cleanly with no sanitizer report.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/linux/temp_folder.h"
#include "tests/soak/broken_frames.h"
#include "tests/soak/frame_socket.h"
#include "tests/soak/process_probe.h"
#include "tests/soak/spawned_host.h"

#if defined(__SANITIZE_ADDRESS__)
#define LUMAVEIL_SOAK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMAVEIL_SOAK_UNDER_ASAN 1
#endif
#endif
#ifndef LUMAVEIL_SOAK_UNDER_ASAN
#define LUMAVEIL_SOAK_UNDER_ASAN 0
#endif

namespace lumaveil::test {
namespace {

using namespace std::chrono_literals;

constexpr size_t kConnections = 32;
// Connections that send one byte every 10 ms; the others send as fast as the host answers.
constexpr size_t kSlowConnections = 4;
constexpr size_t kFastConnections = kConnections - kSlowConnections;
constexpr size_t kBrokenFrames = 10000;
constexpr size_t kWarmUpFrames = 2000;
constexpr long kMemorySlackKiB = 10 * 1024;
constexpr auto kAnswerPatience = 5s;
constexpr auto kSlowByteGap = 10ms;

std::string bundle() {
  return std::string(LUMAVEIL_BUNDLES_DIR) + "/packet-tunnel/Lumaveil.app";
}

// What the client threads saw, gathered for the main thread: failures (the first few kept
// whole), and how many broken frames must each have left one line on the host's standard error.
class Ledger {
 public:
  void fail(const std::string& what) {
    std::lock_guard lock(mutex_);
    if (++count_ <= 20) kept_ += what + "\n";
  }
  size_t failures() const { return count_; }
  const std::string& kept() const { return kept_; }

  std::atomic<size_t> framesThatLog{0};

 private:
  std::mutex mutex_;
  std::atomic<size_t> count_{0};
  std::string kept_;
};

BrokenFrame unknownTypeByte(uint32_t id) {
  for (size_t i = 0;; ++i) {
    BrokenFrame frame = brokenFrame(i, id);
    if (frame.name == "unknown type byte") return frame;
  }
}

// One client thread's view: its own long-lived connection, and ids of its own.
class SoakClient {
 public:
  SoakClient(const std::string& socketPath, size_t index, Ledger& ledger)
      : path_(socketPath), ledger_(ledger), nextId_(static_cast<uint32_t>(index) << 24) {}

  // A valid call on the long-lived connection, answered as it should be.
  void validCall(size_t index) {
    const ValidCall call = test::validCall(index);
    const uint32_t id = ++nextId_;
    if (!ensureConnected() || !connection_->sendCall(id, call.channel, call.call)) {
      fail("cannot send valid call " + call.call.method);
      return;
    }
    expectReply(*connection_, "valid call " + call.call.method,
                [&](const ChannelFrame& frame) { return checkValidReply(frame, id, call.expect); });
  }

  void brokenFrame(size_t index) {
    const uint32_t id = ++nextId_;
    const BrokenFrame frame = test::brokenFrame(index, id);
    if (frame.needsOwnConnection()) {
      FrameSocket own(path_);
      send(own, frame);
    } else if (ensureConnected()) {
      send(*connection_, frame);
    }
  }

  // A frame sent one byte at a time on the long-lived connection; false when it could not be.
  bool dribble(const std::vector<uint8_t>& bytes) {
    if (!ensureConnected()) return false;
    for (uint8_t byte : bytes) {
      if (!connection_->send({&byte, 1})) {
        fail("the host dropped a slow connection");
        return false;
      }
      std::this_thread::sleep_for(kSlowByteGap);
    }
    return true;
  }
  void slowValidCall(size_t index) {
    const ValidCall call = test::validCall(index);
    const uint32_t id = ++nextId_;
    if (!dribble(callFrame(id, call.channel, call.call))) return;
    expectReply(*connection_, "slow call " + call.call.method,
                [&](const ChannelFrame& frame) { return checkValidReply(frame, id, call.expect); });
  }
  void slowBrokenFrame() {
    const uint32_t id = ++nextId_;
    const BrokenFrame frame = unknownTypeByte(id);
    if (!dribble(frame.bytes)) return;
    expectReply(*connection_, "slow " + frame.name, [&](const ChannelFrame& reply) {
      return checkBrokenReply(reply, id, frame.expect);
    });
  }

 private:
  bool ensureConnected() {
    if (!connection_) connection_ = std::make_unique<FrameSocket>(path_);
    if (!connection_->connected()) {
      fail("cannot connect to the host");
      connection_.reset();
      return false;
    }
    return true;
  }

  void send(FrameSocket& socket, const BrokenFrame& frame) {
    if (!socket.connected()) {
      fail(frame.name + ": cannot connect");
      return;
    }
    // A host that closes at once may refuse the tail of what is sent: that is its right.
    socket.send(frame.bytes);
    if (frame.then == BrokenFrame::Then::halfClose) socket.shutdownWrite();
    const uint32_t id = frame.bytes.size() >= 9 ? idOf(frame.bytes) : 0;
    if (!frame.logged.empty()) ++ledger_.framesThatLog;
    switch (frame.expect) {
      case BrokenFrame::Expect::malformedCall:
      case BrokenFrame::Expect::nullAnswer:
        expectReply(socket, frame.name, [&](const ChannelFrame& reply) {
          return checkBrokenReply(reply, id, frame.expect);
        });
        break;
      case BrokenFrame::Expect::closed:
        if (!socket.waitClosedByHost(kAnswerPatience)) {
          fail(frame.name + ": the host kept the connection open");
        }
        break;
      case BrokenFrame::Expect::nothing:
        break;
    }
  }

  static uint32_t idOf(const std::vector<uint8_t>& bytes) {
    uint32_t id = 0;
    for (int i = 0; i < 4; ++i) id |= static_cast<uint32_t>(bytes[5 + i]) << (8 * i);
    return id;
  }

  template <class Check>
  void expectReply(FrameSocket& socket, const std::string& what, Check check) {
    ChannelFrame frame;
    switch (socket.readFrame(frame, kAnswerPatience)) {
      case FrameSocket::Read::frame:
        if (auto wrong = check(frame); !wrong.empty()) fail(what + ": " + wrong);
        return;
      case FrameSocket::Read::timedOut:
        fail(what + ": no answer within 5 s");
        return;
      case FrameSocket::Read::closed:
        fail(what + ": the host closed the connection instead of answering");
        return;
      case FrameSocket::Read::broken:
        fail(what + ": the host sent bytes that are not a frame");
        return;
    }
  }

  void fail(const std::string& what) { ledger_.fail(what); }

  std::string path_;
  Ledger& ledger_;
  uint32_t nextId_;
  std::unique_ptr<FrameSocket> connection_;
};

// The host's descriptors once closed connections have been noticed: the count when it is back
// to `expected`, or when it has not changed for half a second, or after ten seconds.
size_t settledDescriptors(pid_t pid, std::optional<size_t> expected = std::nullopt) {
  size_t seen = openDescriptors(pid).value_or(0);
  auto unchangedSince = std::chrono::steady_clock::now();
  for (auto deadline = unchangedSince + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (seen == expected) break;
    if (!expected && std::chrono::steady_clock::now() - unchangedSince >= 500ms) break;
    std::this_thread::sleep_for(50ms);
    const size_t now = openDescriptors(pid).value_or(0);
    if (now != seen) unchangedSince = std::chrono::steady_clock::now();
    seen = now;
  }
  return seen;
}

bool hasSanitizerReport(const std::string& text) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                           "SUMMARY: AddressSanitizer", "SUMMARY: UndefinedBehaviorSanitizer",
                           "WARNING: AddressSanitizer", "WARNING: ThreadSanitizer"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

// Broken frames [first, first + count) spread over the fast connections, each followed by a
// valid call, while the slow connections dribble calls until the fast ones are done. The number
// of slow calls made.
size_t runLoad(const std::string& socketPath, size_t first, size_t count, Ledger& ledger) {
  std::atomic<size_t> fastRunning{kFastConnections};
  std::atomic<size_t> slowCalls{0};
  std::vector<std::thread> threads;
  for (size_t c = 0; c < kFastConnections; ++c) {
    threads.emplace_back([&, c] {
      SoakClient client(socketPath, c, ledger);
      for (size_t frame = first + c; frame < first + count; frame += kFastConnections) {
        client.brokenFrame(frame);
        client.validCall(frame);
      }
      --fastRunning;
    });
  }
  for (size_t c = kFastConnections; c < kConnections; ++c) {
    threads.emplace_back([&, c] {
      SoakClient client(socketPath, c, ledger);
      for (size_t call = 0; call < 2 || fastRunning > 0; ++call) {
        call % 2 == 0 ? client.slowValidCall(call) : client.slowBrokenFrame();
        ++slowCalls;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return slowCalls;
}

// AddressSanitizer keeps freed memory in a quarantine of 256 MiB by default, which would show as
// growth of hundreds of MiB under this load. The host's quarantine is kept small, and the load
// runs once before the baseline so that the quarantine is full in both measurements: the
// difference is then what the host itself keeps.
std::map<std::string, std::string> hostEnvironment() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited != nullptr ? inherited : "";
  return {{"ASAN_OPTIONS", options + (options.empty() ? "" : ":") + "quarantine_size_mb=4"}};
}

TEST(Soak, BrokenFramesOverManyConnectionsLeaveTheHostServingAndClean) {
  if (!LUMAVEIL_SOAK_UNDER_ASAN && std::getenv("LUMAVEIL_SOAK_ANY_BUILD") == nullptr) {
    GTEST_SKIP() << "the soak runs in the asan preset (LUMAVEIL_SOAK_ANY_BUILD=1 runs it here)";
  }
  TempFolder temp;
  SpawnedHost host({bundle(), temp.path() + "/system", temp.path(), hostEnvironment()});
  ASSERT_TRUE(host.waitReady()) << host.err();
  Ledger ledger;

  runLoad(host.socketPath(), 0, kWarmUpFrames, ledger);
  ASSERT_EQ(ledger.failures(), 0u) << ledger.kept();
  const size_t descriptorsBefore = settledDescriptors(host.pid());
  const long residentBefore = residentKiB(host.pid()).value_or(0);

  const auto started = std::chrono::steady_clock::now();
  const size_t slowCalls = runLoad(host.socketPath(), kWarmUpFrames, kBrokenFrames, ledger);
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(ledger.failures(), 0u) << ledger.kept();
  ASSERT_TRUE(host.running()) << host.err();
  const size_t descriptorsAfter = settledDescriptors(host.pid(), descriptorsBefore);
  const long residentAfter = residentKiB(host.pid()).value_or(0);
  EXPECT_EQ(descriptorsAfter, descriptorsBefore);
  EXPECT_LE(std::labs(residentAfter - residentBefore), kMemorySlackKiB)
      << "resident memory went from " << residentBefore << " KiB to " << residentAfter << " KiB";
  std::printf(
      "soak: %zu broken frames and as many valid calls on %zu connections, %zu slow calls, "
      "%.1f s; descriptors %zu -> %zu; VmRSS %ld -> %ld KiB\n",
      kBrokenFrames, kConnections, slowCalls, std::chrono::duration<double>(took).count(),
      descriptorsBefore, descriptorsAfter, residentBefore, residentAfter);

  // Still serving, on a new connection.
  SoakClient last(host.socketPath(), kConnections + 1, ledger);
  last.validCall(0);
  EXPECT_EQ(ledger.failures(), 0u) << ledger.kept();

  EXPECT_EQ(host.stop(), 0);
  const std::string err = host.err();
  EXPECT_FALSE(hasSanitizerReport(err)) << err.substr(0, 20000);
  // Each frame that ended its connection left one line, and each class its own reason.
  size_t lines = 0;
  for (size_t at = err.find("closed channel client"); at != std::string::npos;
       at = err.find("closed channel client", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, ledger.framesThatLog.load());
  std::printf(
      "soak: %zu connections closed with a line on standard error (%zu frames called for one)\n",
      lines, ledger.framesThatLog.load());
  for (size_t i = 0; i < brokenFrameVariants(); ++i) {
    const BrokenFrame frame = brokenFrame(i, 1);
    if (!frame.logged.empty()) {
      EXPECT_NE(err.find(frame.logged), std::string::npos) << frame.name << ": " << frame.logged;
    }
  }
}

}  // namespace
}  // namespace lumaveil::test
