#pragma once
// How the extension stand-in behaves, for tests, from the environment the host passes on:
//   LUMAVEIL_SIM_CONNECT_DELAY_MS  milliseconds from "connecting" to "connected" (default 200)
//   LUMAVEIL_SIM_REFUSE_CONNECT=1  go "connecting", then "disconnected", and exit
//   LUMAVEIL_SIM_NEVER_ANSWER=1    never answer a provider message

#include <chrono>
#include <string>
#include <vector>

namespace lumaveil::linux_platform {

struct SimulationKnobs {
  static constexpr std::chrono::milliseconds kDefaultConnectDelay{200};

  std::chrono::milliseconds connectDelay = kDefaultConnectDelay;
  bool refuseConnect = false;
  bool neverAnswer = false;

  // Unusable values keep their default and add a line to `warnings`.
  static SimulationKnobs fromEnvironment(std::vector<std::string>& warnings);
};

}  // namespace lumaveil::linux_platform
