#pragma once
// The extension's journal: what it received from the host, appended to a file of mode 0600, one
// JSON object a line:
//   {"event":"start","options":{...}}     the start options in the order they came
//   {"event":"message","text":"..."}      the provider message as received
//   {"event":"stop"}
// The value of every "token" is replaced by "<redacted>": the "token" start option, and in a
// message, the value of each "token" member of its JSON text, the rest of the text kept byte for
// byte (see redactTokenMembers). Each line is written with one append, so lines never mix.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/flutter_value.h"

namespace lumaveil::linux_platform {

class TunnelJournal {
 public:
  TunnelJournal() = default;
  ~TunnelJournal();
  TunnelJournal(const TunnelJournal&) = delete;
  TunnelJournal& operator=(const TunnelJournal&) = delete;

  // Opens (creating it and its folder if needed) the journal at `path`; the reason when it
  // cannot. A journal that is not open records nothing.
  std::optional<std::string> open(const std::string& path);

  // The options must be a map of strings; false (and nothing written) otherwise.
  bool recordStart(const FlutterMap& options);
  void recordMessage(std::string_view text);
  void recordStop();

 private:
  void append(const nlohmann::ordered_json& entry);

  int fd_ = -1;
};

}  // namespace lumaveil::linux_platform
