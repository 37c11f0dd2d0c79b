#pragma once
// What the host and the packet-tunnel extension say to each other. The host starts the extension
// with one end of a socketpair as its descriptor 3 and the system root on its command line; both
// ends then speak channel frames on one channel:
//   host -> extension  "start"   the start options, a map of strings to strings
//                      "stop"    no arguments
//                      "message" the provider message (Uint8List); the reply's success value is
//                                the extension's answer (Uint8List, possibly empty)
//   extension -> host  "status"  the new connection status (an integer, 0 to 5)
// The extension exits when its socket closes, so a tunnel never outlives the host.

namespace lumaveil::linux_platform::packet_tunnel {

inline constexpr const char* kChannel = "com.lumaveil.mac.PacketTunnel";

inline constexpr const char* kStartMethod = "start";
inline constexpr const char* kStopMethod = "stop";
inline constexpr const char* kMessageMethod = "message";
inline constexpr const char* kStatusMethod = "status";

// The extension's end of the socketpair.
inline constexpr int kSocketDescriptor = 3;
// Followed by the folder that stands for the machine's system locations.
inline constexpr const char* kSystemRootOption = "--system-root";

// Below the system root.
inline constexpr const char* kJournalPath = "/var/log/packet-tunnel.journal";

}  // namespace lumaveil::linux_platform::packet_tunnel
