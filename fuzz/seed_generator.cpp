// Writes the fuzz targets' seed corpora: every row of the shared codec vector table for the
// decoder it belongs to, and the calls the interface typically makes, as method calls, as frames
// and as VPN-channel sessions. Run by the build, so that no binary corpus lives in the tree.
//
//   lumaveil_fuzz_seeds VECTORS.tsv OUTPUT_DIR
//
// OUTPUT_DIR gets one folder per target (codec_value, method_call, reply_envelope, frame_reader,
// vpn_arguments), emptied first. A missing vector table leaves only the typical calls.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/vpn_methods.h"
#include "platform/linux/channel_frame.h"
#include "platform/linux/standard_codec.h"

using namespace lumaveil;
using namespace lumaveil::test;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Larger rows (the 64 KiB size boundaries) would only make every mutation slower; their size
// prefixes are reached from the small rows.
constexpr size_t kMaxSeedSize = 4096;
constexpr const char* kVpnChannel = "com.lumaveil.app/vpn";
constexpr const char* kTargets[] = {"codec_value", "method_call", "reply_envelope", "frame_reader",
                                    "vpn_arguments"};

struct VectorRow {
  std::string id;
  std::string kind;  // msg, call or env, without the "=" of exactly written rows
  Bytes bytes;
};

Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Lines: "# ID" names the row that follows; rows are "kind<TAB>hex<TAB>value", "-" for no bytes.
std::vector<VectorRow> readVectors(const fs::path& path) {
  std::vector<VectorRow> rows;
  std::ifstream in(path);
  std::string line, id;
  while (std::getline(in, line)) {
    if (line.rfind("# ", 0) == 0) {
      id = line.substr(2);
      continue;
    }
    std::istringstream fields(line);
    std::string kind, hex;
    if (!std::getline(fields, kind, '\t') || !std::getline(fields, hex, '\t')) continue;
    if (!kind.empty() && kind.back() == '=') kind.pop_back();
    rows.push_back({id, kind, hex == "-" ? Bytes{} : fromHex(hex)});
  }
  return rows;
}

void writeSeed(const fs::path& root, const std::string& target, const std::string& name,
               const Bytes& bytes) {
  std::ofstream out(root / target / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// --- The calls the interface typically makes, indexed as the VPN target picks methods.

struct TypicalCall {
  size_t method;  // index into kVpnMethods
  FlutterValue arguments;
};

size_t methodIndex(std::string_view name) {
  for (size_t i = 0; i < kVpnMethods.size(); ++i) {
    if (kVpnMethods[i] == name) return i;
  }
  return 0;
}

std::vector<TypicalCall> typicalCalls() {
  auto call = [](std::string_view name, FlutterValue arguments = {}) {
    return TypicalCall{methodIndex(name), std::move(arguments)};
  };
  return {
      call("init", FlutterValue::stringMap({{"app", "lumaveil"},
                                            {"device_name", "Workstation"},
                                            {"device_brand", "generic"},
                                            {"device_model", "desktop-2"},
                                            {"device_os_version", "13.4"}})),
      call("set_token", FlutterValue::stringMap({{"app", "lumaveil"},
                                                 {"uid", "1042"},
                                                 {"token", "seed-token"},
                                                 {"device", "d-77"},
                                                 {"version", "2.3.0"}})),
      call("set_hive", FlutterValue::stringMap({{"ip", "203.0.113.7"},
                                                {"port", "443"},
                                                {"hive", "eu-west"},
                                                {"dnsProtocol", "tls"},
                                                {"uploadSpeedLimit", "6400"},
                                                {"downloadSpeedLimit", "0"},
                                                {"ipv6Enable", "off"}})),
      call("set_force_routing", FlutterValue::stringMap({{"state", "on"}})),
      call("set_rule", FlutterValue::stringMap({{"rules", "example\\.com;.*\\.test"}})),
      call("on", FlutterValue::stringMap({{"tlsMode", "1"}, {"dnsMode", ""}, {"useProxy", "1"}})),
      call("get_stat"),
      call("tunnel_property", FlutterValue::stringMap({{"key", "latency"}})),
      call("access"),
      call("print", FlutterValue::stringMap({{"message", "hello from the interface"}})),
      call("get_tunnel_version"),
      call("off"),
      call("set_hive",
           FlutterValue(FlutterMap{{FlutterValue("ip"), FlutterValue()},
                                   {FlutterValue("port"), FlutterValue(int32_t{443})}})),
      call("quit", FlutterValue(FlutterList{FlutterValue(true)})),
  };
}

Bytes encodedCall(const TypicalCall& call) {
  Bytes out;
  codec::encodeMethodCall(out, {std::string(kVpnMethods[call.method]), call.arguments});
  return out;
}

Bytes encodedArguments(const FlutterValue& arguments) {
  Bytes out;
  if (!arguments.isNull()) codec::encodeMessage(out, arguments);
  return out;
}

// A session of the VPN target: the set-up byte, then calls and steps of the world.
Bytes session(uint8_t setup, const std::vector<TypicalCall>& calls) {
  Bytes out{setup};
  for (const auto& call : calls) {
    const Bytes arguments = encodedArguments(call.arguments);
    out.push_back(static_cast<uint8_t>(call.method));
    out.push_back(static_cast<uint8_t>(arguments.size()));
    out.push_back(static_cast<uint8_t>(arguments.size() >> 8));
    out.insert(out.end(), arguments.begin(), arguments.end());
    if (call.method == methodIndex("on")) out.push_back(kAdvanceSeconds + 1);
  }
  for (uint8_t step : {kReleasePreferences, kReleaseHelper, kTunnelConnected, kInterruptHelper,
                       uint8_t(kAdvanceSeconds + 5), kTunnelDisconnected, kInvalidateHelper}) {
    out.push_back(step);
  }
  return out;
}

// A frame around any bytes, valid or not, led by the seed of the frame target's read sizes.
Bytes framedSeed(uint8_t readSizes, FrameKind kind, const Bytes& body) {
  Bytes out = {readSizes, 0, 0, 0};
  const uint32_t length = static_cast<uint32_t>(kFrameHeadSize + body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  out.insert(out.end(), {static_cast<uint8_t>(kind), 7, 0, 0, 0});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes channelPrefix(std::string_view channel) {
  Bytes out = {static_cast<uint8_t>(channel.size()), static_cast<uint8_t>(channel.size() >> 8)};
  out.insert(out.end(), channel.begin(), channel.end());
  return out;
}

void writeVectorSeeds(const fs::path& root, const std::vector<VectorRow>& rows) {
  uint8_t readSizes = 0;
  for (const auto& row : rows) {
    if (row.bytes.size() > kMaxSeedSize) continue;
    ++readSizes;
    if (row.kind == "msg") writeSeed(root, "codec_value", row.id, row.bytes);
    if (row.kind == "call") {
      writeSeed(root, "method_call", row.id, row.bytes);
      writeSeed(
          root, "frame_reader", "call_" + row.id,
          framedSeed(readSizes, FrameKind::call, concat({channelPrefix(kVpnChannel), row.bytes})));
    }
    if (row.kind == "env") {
      writeSeed(root, "reply_envelope", row.id, row.bytes);
      writeSeed(root, "frame_reader", "reply_" + row.id,
                framedSeed(readSizes, FrameKind::reply, row.bytes));
    }
  }
}

void writeTypicalSeeds(const fs::path& root) {
  const auto calls = typicalCalls();
  Bytes stream = {0x5a, 0x17, 0xc3, 0x02};
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string name = "typical_" + std::to_string(i);
    const Bytes call = encodedCall(calls[i]);
    writeSeed(root, "method_call", name, call);
    writeSeed(root, "codec_value", name, encodedArguments(calls[i].arguments));
    const Bytes frame =
        *makeCallFrame(static_cast<uint32_t>(i + 1), kVpnChannel,
                       {std::string(kVpnMethods[calls[i].method]), calls[i].arguments});
    writeSeed(root, "frame_reader", name, concat({{static_cast<uint8_t>(i), 0, 0, 0}, frame}));
    stream = concat({stream, frame});
    writeSeed(root, "vpn_arguments", name, session(0x02, {calls[i]}));
  }
  writeSeed(root, "frame_reader", "stream", stream);
  writeSeed(root, "frame_reader", "oversize", {0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 1, 0, 0, 0, 0});
  writeSeed(root, "frame_reader", "unknown_kind", {0, 0, 0, 0, 5, 0, 0, 0, 3, 1, 0, 0, 0});

  Bytes success, failure;
  codec::encodeReply(success, FlutterValue("1.4.2"));
  codec::encodeReply(failure, FlutterError{"xpc_connection_error", "no helper", {}});
  writeSeed(root, "reply_envelope", "typical_success", success);
  writeSeed(root, "reply_envelope", "typical_error", failure);

  // Helper mode (installed or not, answering at once, late or never, refusing proxies) and
  // packet-tunnel mode (preferences answering at once or when released, replies withheld).
  for (uint8_t setup : {0x00, 0x02, 0x12, 0x22, 0x42, 0x82, 0x01, 0x03, 0x05, 0x07, 0x0f}) {
    writeSeed(root, "vpn_arguments", "session_" + std::to_string(setup), session(setup, calls));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lumaveil_fuzz_seeds VECTORS.tsv OUTPUT_DIR\n");
    return 2;
  }
  const fs::path root = argv[2];
  for (const char* target : kTargets) {
    fs::remove_all(root / target);
    fs::create_directories(root / target);
  }
  if (fs::exists(argv[1])) {
    writeVectorSeeds(root, readVectors(argv[1]));
  } else {
    std::fprintf(stderr, "lumaveil_fuzz_seeds: no vector table at %s; typical calls only\n",
                 argv[1]);
  }
  writeTypicalSeeds(root);
  return 0;
}
