#pragma once
// The tunnel settings the manager keeps between calls. Every value is opaque text handed over by
// the channel; an absent value is distinct from the empty string.

#include <optional>
#include <string>

namespace lumaveil {

struct TunnelSettings {
  using Value = std::optional<std::string>;

  Value tlsMode;
  Value ip;
  Value port;
  Value hive;
  Value dnsProtocol;
  Value uploadSpeedLimit;
  Value downloadSpeedLimit;
  Value ipv6Enable;
  Value app;
  Value token;
  Value uid;
  Value device;
  Value version;
  Value state;
  Value rules;
  Value deviceApp;
  Value deviceName;
  Value deviceBrand;
  Value deviceModel;
  Value deviceOsVersion;

  // True when the account, server and routing values a start cannot do without are all present
  // (an empty string counts as present).
  bool hasStartRequirements() const;
  // Fills the fallbacks a start uses, each only where the value is absent.
  void fillStartDefaults();
};

}  // namespace lumaveil
