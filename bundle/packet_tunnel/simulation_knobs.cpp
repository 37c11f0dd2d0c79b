/*
 * Builds SimulationKnobs from three environment variables. The two switches must read exactly "1".
 * The delay must be a whole decimal number of milliseconds within range, or it keeps its 200 ms
 * default and a warning is added.
 */
#include "bundle/packet_tunnel/simulation_knobs.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace lumaveil::linux_platform {

namespace {

// A delay beyond any test's patience is a typo.
constexpr long kMaxConnectDelayMilliseconds = 10 * 60 * 1000;

bool isOn(const char* name) {
  const char* value = std::getenv(name);
  // Only "1" turns a switch on; "true" or "yes" leave it off.
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

SimulationKnobs SimulationKnobs::fromEnvironment(std::vector<std::string>& warnings) {
  SimulationKnobs knobs;
  knobs.refuseConnect = isOn("LUMAVEIL_SIM_REFUSE_CONNECT");
  knobs.neverAnswer = isOn("LUMAVEIL_SIM_NEVER_ANSWER");
  if (const char* delay = std::getenv("LUMAVEIL_SIM_CONNECT_DELAY_MS")) {
    long milliseconds = -1;
    const char* end = delay + std::strlen(delay);
    auto parsed = std::from_chars(delay, end, milliseconds);
    // parsed.ptr != end rejects trailing text such as "200ms", and from_chars rejects an empty
    // value or a leading "+". A value like "-5" parses but fails the range check.
    if (parsed.ec != std::errc() || parsed.ptr != end || milliseconds < 0 ||
        milliseconds > kMaxConnectDelayMilliseconds) {
      warnings.push_back(std::string("ignoring LUMAVEIL_SIM_CONNECT_DELAY_MS=") + delay +
                         ": not a number of milliseconds from 0 to 600000");
    } else {
      knobs.connectDelay = std::chrono::milliseconds(milliseconds);
    }
  }
  return knobs;
}

}  // namespace lumaveil::linux_platform
