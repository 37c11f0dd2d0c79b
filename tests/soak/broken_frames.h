#pragma once
// The frames a hostile or broken client may send, one variant of each class at a time, with what
// the host must do about each, and the valid calls interleaved with them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/flutter_types.h"
#include "platform/linux/channel_frame.h"

namespace lumaveil::test {

inline constexpr const char* kVpnChannel = "com.lumaveil.app/vpn";

struct BrokenFrame {
  // What the host must answer on the connection.
  enum class Expect {
    malformedCall,  // an error reply "malformed_call" to the frame's id
    nullAnswer,     // a success reply with null
    closed,         // the host closes the connection
    nothing,        // nothing observable: the client goes away first
  };
  // What the client does once the bytes are out (and the answer, if any, is in).
  enum class Then { keep, halfClose, drop };

  std::string name;  // class/variant, for failure messages
  std::vector<uint8_t> bytes;
  Expect expect = Expect::nothing;
  Then then = Then::keep;
  // Text the host's standard error must hold once such frames have been sent; empty for none.
  std::string logged;

  // Frames that end or spoil their connection are sent on a connection of their own.
  bool needsOwnConnection() const { return expect == Expect::closed || then != Then::keep; }
};

// The variants cycle: variant `index % brokenFrameVariants()`, carrying `id` where it has one.
size_t brokenFrameVariants();
BrokenFrame brokenFrame(size_t index, uint32_t id);

// A well-formed call that the host answers at once, and the answer it must give.
struct ValidCall {
  enum class Expect { string, success, notImplemented };
  std::string channel;
  FlutterMethodCall call;
  Expect expect = Expect::success;
};
ValidCall validCall(size_t index);

// Empty when the frame is the reply `id` the call expects; otherwise what is wrong with it.
std::string checkValidReply(const ChannelFrame& frame, uint32_t id, ValidCall::Expect expect);
std::string checkBrokenReply(const ChannelFrame& frame, uint32_t id, BrokenFrame::Expect expect);

}  // namespace lumaveil::test
