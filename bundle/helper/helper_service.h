#pragma once
// What the helper answers: every method of the helper protocol, by the member's name, with the
// arguments as a list in declaration order and the reply block's values as the reply's list.
// Every message is journalled first. A message whose arguments do not fit the method is
// answered with an error envelope; a method the protocol does not have, "not implemented".

#include <memory>
#include <optional>
#include <string>

#include "bundle/helper/helper_journal.h"
#include "bundle/helper/loaded_core.h"
#include "platform/flutter_types.h"

namespace lumaveil {

struct HelperVersion {
  std::string shortVersion;
  std::string build;
};

class HelperService {
 public:
  struct Outcome {
    std::optional<FlutterReply> reply;  // none for a message without a reply block
    bool exit = false;                  // the helper is to exit now
  };

  HelperService(HelperVersion version, HelperJournal& journal)
      : version_(std::move(version)), journal_(journal) {}

  Outcome handle(const FlutterMethodCall& call);

  bool vpnOn() const { return vpnOn_; }

 private:
  FlutterList access(const std::string& core);
  FlutterList getTunnelVersion() const;
  FlutterList inAppUpdate(const std::string& path, int32_t processID) const;

  const HelperVersion version_;
  HelperJournal& journal_;
  std::unique_ptr<LoadedCore> core_;
  bool vpnOn_ = false;
};

}  // namespace lumaveil
