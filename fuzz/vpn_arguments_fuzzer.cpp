// The VPN channel fed with decoded values. The first input byte sets up the world (mode, helper
// installed, how the fake preferences and helper answer); then each call names a method by
// index and carries a length-prefixed standard-codec message as its arguments, interleaved with
// steps of the world (time passing, held callbacks released, the helper connection breaking).
// Every argument value is checked against what MethodArguments::decode must make of it, and at
// the end, after every timer has had its time, every call must have been answered exactly once.

#include <map>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/vpn_methods.h"
#include "platform/linux/standard_codec.h"
#include "tests/vpn_channel/plugin_fixture.h"
#include "vpn_channel/method_arguments.h"

using namespace lumaveil;
using namespace lumaveil::test;

namespace {

// Enough calls to pile up waiting ones; more only slows each run.
constexpr size_t kMaxCalls = 64;
// Longer than every timer the channel arms, the helper's reinstall-and-reconnect included.
constexpr double kSettleSeconds = 60;

// What decode() must give: a map of string keys to strings or null, the later entry winning.
void checkArgumentsDecoding(const FlutterValue& value) {
  const auto decoded = MethodArguments::decode(value);
  const auto* map = value.getIf<FlutterMap>();
  bool usable = map != nullptr;
  std::map<std::string, std::optional<std::string>> expected;
  if (map != nullptr) {
    for (const auto& [key, entry] : *map) {
      const auto* name = key.getIf<std::string>();
      const auto* text = entry.getIf<std::string>();
      if (name == nullptr || (text == nullptr && !entry.isNull())) {
        usable = false;
        break;
      }
      expected[*name] = text ? std::optional(*text) : std::nullopt;
    }
  }
  fuzzCheck(decoded.has_value() == usable, "arguments decode exactly when they are a string map");
  if (!decoded) return;
  for (const auto& [key, entry] : expected) {
    fuzzCheck(decoded->value(key) == entry, "every key reads as its last entry");
  }
  fuzzCheck(!decoded->value("\x01no such key").has_value(), "an absent key reads as absent");
}

class AnswerCounts {
 public:
  FlutterResult result() {
    const size_t index = counts_->size();
    counts_->push_back(0);
    return [counts = counts_, index](FlutterReply) {
      fuzzCheck(++(*counts)[index] == 1, "no call is answered twice");
    };
  }
  void checkAllAnsweredOnce() const {
    for (int count : *counts_) fuzzCheck(count == 1, "every call is answered");
  }
  size_t calls() const { return counts_->size(); }

 private:
  std::shared_ptr<std::vector<int>> counts_ = std::make_shared<std::vector<int>>();
};

std::unique_ptr<PluginFixture> makeWorld(uint8_t setup) {
  const Mode mode = (setup & kPacketTunnelMode) ? Mode::packetTunnel : Mode::helper;
  auto world = std::make_unique<PluginFixture>(mode, (setup & kHelperInstalled) != 0);
  world->prefs.setAutoRelease((setup & kAutoReleasePreferences) != 0);
  world->prefs.withholdReplies((setup & kWithholdProviderReplies) != 0);
  static constexpr FakeHelper::ReplyMode kModes[] = {
      FakeHelper::ReplyMode::immediate, FakeHelper::ReplyMode::late, FakeHelper::ReplyMode::never,
      FakeHelper::ReplyMode::immediate};
  world->helper()->setDefaultReplyMode(kModes[(setup >> kHelperReplyModeShift) & 3]);
  if (setup & kRefuseHelperProxies) world->xpc.refuseProxies(std::nullopt);
  if (setup & kNoCoreVersion) world->core.version.reset();
  return world;
}

void stepWorld(PluginFixture& world, uint8_t step) {
  if (step < kAdvanceSeconds + 6) {
    world.dispatch.advanceSeconds(step - kAdvanceSeconds);
    return;
  }
  auto connection = world.xpc.lastConnection();
  switch (step) {
    case kReleasePreferences:
      world.prefs.releaseAll();
      break;
    case kReleaseHelper:
      world.helper()->releaseHeld();
      break;
    case kInterruptHelper:
      if (connection) connection->triggerInterruption();
      break;
    case kInvalidateHelper:
      if (connection) connection->triggerInvalidation();
      break;
    case kTunnelConnected:
    case kTunnelDisconnected:
      if (world.prefs.profileCount() > 0) {
        world.prefs.setStatus(
            0, step == kTunnelConnected ? VPNStatus::connected : VPNStatus::disconnected);
      }
      break;
    default:
      break;
  }
  world.dispatch.runUntilIdle();
}

FlutterValue argumentsFrom(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return FlutterValue();
  return codec::decodeMessage(bytes).value_or(FlutterValue());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  auto world = makeWorld(input.takeByte());
  AnswerCounts answers;
  while (!input.empty() && answers.calls() < kMaxCalls) {
    const uint8_t op = input.takeByte();
    if (op >= kFirstWorldStep) {
      stepWorld(*world, op);
      continue;
    }
    FlutterMethodCall call{std::string(kVpnMethods[op % kVpnMethods.size()]),
                           argumentsFrom(input.takePrefixed())};
    checkArgumentsDecoding(call.arguments);
    world->plugin->handleMethodCall(call, answers.result());
  }
  world->dispatch.advanceSeconds(kSettleSeconds);
  world->dispatch.runUntilIdle();
  answers.checkAllAnsweredOnce();
  return 0;
}
