#pragma once
// The method names the VPN-channel fuzz target picks from by index: the channel's twelve, then
// near misses that must be answered "not implemented". The seed generator writes calls by the
// same indices.

#include <array>
#include <cstdint>
#include <string_view>

namespace lumaveil::test {

using namespace std::string_view_literals;

inline constexpr std::array kVpnMethods = {
    "access"sv,   "init"sv,      "get_stat"sv,
    "on"sv,       "off"sv,       "tunnel_property"sv,
    "set_hive"sv, "set_token"sv, "set_force_routing"sv,
    "set_rule"sv, "print"sv,     "get_tunnel_version"sv,
    ""sv,         "On"sv,        "set_hive "sv,
    "init\0"sv,   "quit"sv,
};

// Input bytes at or above kFirstWorldStep are not calls but steps of the world around the
// plug-in: time passing, held callbacks released, the helper connection breaking.
inline constexpr uint8_t kFirstWorldStep = 0xf0;
inline constexpr uint8_t kAdvanceSeconds = 0xf0;  // 0xf0 + n: n seconds pass (n < 6)
inline constexpr uint8_t kReleasePreferences = 0xf6;
inline constexpr uint8_t kReleaseHelper = 0xf7;
inline constexpr uint8_t kInterruptHelper = 0xf8;
inline constexpr uint8_t kInvalidateHelper = 0xf9;
inline constexpr uint8_t kTunnelConnected = 0xfa;
inline constexpr uint8_t kTunnelDisconnected = 0xfb;

// Bits of the first input byte, which sets up the world.
inline constexpr uint8_t kPacketTunnelMode = 0x01;
inline constexpr uint8_t kHelperInstalled = 0x02;
inline constexpr uint8_t kAutoReleasePreferences = 0x04;
inline constexpr uint8_t kWithholdProviderReplies = 0x08;
inline constexpr uint8_t kHelperReplyModeShift = 4;  // two bits: immediate, late, never
inline constexpr uint8_t kRefuseHelperProxies = 0x40;
inline constexpr uint8_t kNoCoreVersion = 0x80;

}  // namespace lumaveil::test
