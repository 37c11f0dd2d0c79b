/*
 * Runs the extension's side of the host link. serve wraps the inherited socket in a
 * FrameConnection, onFrame separates answers to the extension's own status calls from host calls,
 * and onCall sends each call to the start, message or stop handler. Outgoing frames all pass
 * through write, which sends them synchronously and turns a failure into finish. Status call ids
 * wait in unansweredStatusCalls_ until answered, so exitWhenAnswered can hold off finish until the
 * host has replied to each one.
 */
#include "bundle/packet_tunnel/packet_tunnel_extension.h"

#include <sys/stat.h>

#include <asio/write.hpp>
#include <cstdio>

#include "platform/linux/channel_frame.h"
#include "platform/linux/standard_codec.h"
#include "platform/linux/vpn/packet_tunnel_protocol.h"

namespace lumaveil::linux_platform {

namespace {

// The statuses the extension reports.
constexpr int kDisconnected = 1;
constexpr int kConnecting = 2;
constexpr int kConnected = 3;
constexpr int kDisconnecting = 5;

void logLine(const std::string& text) {
  std::fprintf(stderr, "PacketTunnel: %s\n", text.c_str());
}

FlutterError badArguments(const std::string& what) {
  return FlutterError{"bad_arguments", what, nullptr};
}

}  // namespace

PacketTunnelExtension::PacketTunnelExtension(asio::io_context& io, SimulationKnobs knobs,
                                             TunnelJournal& journal)
    : io_(io), knobs_(knobs), journal_(journal), connectTimer_(io) {}

PacketTunnelExtension::~PacketTunnelExtension() {
  finish();
}

std::optional<std::string> PacketTunnelExtension::serve(int descriptor) {
  struct stat info {};
  // fstat rejects a closed descriptor, and S_ISSOCK rejects a file or pipe given as the
  // descriptor.
  if (::fstat(descriptor, &info) != 0 || !S_ISSOCK(info.st_mode)) {
    return "descriptor " + std::to_string(descriptor) + " is not the host's socket";
  }
  FrameConnection::Socket socket(io_);
  asio::error_code error;
  socket.assign(asio::local::stream_protocol(), descriptor, error);
  if (error) return "cannot use the host's socket: " + error.message();
  link_ = FrameConnection::make(std::move(socket));
  link_->start([this](ChannelFrame frame) { onFrame(frame); },
               [this](const std::string& reason) {
                 // An empty reason is not logged; either way the extension finishes.
                 if (!reason.empty()) logLine("the link to the host failed: " + reason);
                 finish();
               });
  return std::nullopt;
}

void PacketTunnelExtension::onFrame(const ChannelFrame& frame) {
  // Any frame that is not a call is taken as a reply; erasing an id that is not in the set does
  // nothing.
  if (frame.kind != FrameKind::call) {
    // The host's answer to a status call.
    unansweredStatusCalls_.erase(frame.id);
    // While exiting, the last outstanding answer is what ends the extension.
    if (exiting_ && unansweredStatusCalls_.empty()) finish();
    return;
  }
  if (frame.channel != packet_tunnel::kChannel) {
    reply(frame.id, FlutterMethodNotImplemented);
    return;
  }
  std::string why;
  auto call = codec::decodeMethodCall(frame.payload(), &why);
  if (!call) {
    reply(frame.id, FlutterError{"malformed_call", why, nullptr});
    return;
  }
  onCall(frame.id, *call);
}

void PacketTunnelExtension::onCall(uint32_t id, const FlutterMethodCall& call) {
  if (call.method == packet_tunnel::kStartMethod) {
    onStart(id, call.arguments);
  } else if (call.method == packet_tunnel::kMessageMethod) {
    onMessage(id, call.arguments);
  } else if (call.method == packet_tunnel::kStopMethod) {
    onStop(id);
  } else {
    reply(id, FlutterMethodNotImplemented);
  }
}

void PacketTunnelExtension::onStart(uint32_t id, const FlutterValue& arguments) {
  const auto* options = arguments.getIf<FlutterMap>();
  // recordStart both checks that the options are a map of strings and journals them, so a second
  // valid start is journaled before it is refused as already started.
  if (options == nullptr || !journal_.recordStart(*options)) {
    reply(id, badArguments("start takes the start options, a map of strings"));
    return;
  }
  if (started_) {
    reply(id, FlutterError{"already_started", "the tunnel has been started already", nullptr});
    return;
  }
  started_ = true;
  // The reply goes out before the first status call, so the host sees start answered first.
  reply(id, FlutterValue());
  reportStatus(kConnecting);
  if (knobs_.refuseConnect) {
    reportStatus(kDisconnected);
    exitWhenAnswered();
    return;
  }
  connectLater();
}

void PacketTunnelExtension::connectLater() {
  connectTimer_.expires_after(knobs_.connectDelay);
  // A cancelled wait completes with an error; the exiting_ check also covers a wait that had
  // already completed and was queued before the cancel.
  connectTimer_.async_wait([this](const asio::error_code& error) {
    if (!error && !exiting_) reportStatus(kConnected);
  });
}

void PacketTunnelExtension::onMessage(uint32_t id, const FlutterValue& arguments) {
  const auto* data = arguments.getIf<std::vector<uint8_t>>();
  if (data == nullptr) {
    reply(id, badArguments("message takes the message's bytes"));
    return;
  }
  journal_.recordMessage(
      std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  // With neverAnswer the call is left without any reply.
  if (!knobs_.neverAnswer) reply(id, FlutterValue(std::vector<uint8_t>()));
}

void PacketTunnelExtension::onStop(uint32_t id) {
  // Stop does not check started_, so even before a start it reports 5 then 1 and exits.
  journal_.recordStop();
  reply(id, FlutterValue());
  reportStatus(kDisconnecting);
  reportStatus(kDisconnected);
  exitWhenAnswered();
}

void PacketTunnelExtension::exitWhenAnswered() {
  exiting_ = true;
  // Cancelling keeps a pending connect delay from reporting 3 after the disconnect.
  connectTimer_.cancel();
  if (unansweredStatusCalls_.empty()) finish();
}

void PacketTunnelExtension::reportStatus(int status) {
  // Status call ids count up from 1 in the extension's own numbering; the id is stored before the
  // write so its answer can be matched.
  const uint32_t id = nextId_++;
  unansweredStatusCalls_.insert(id);
  write(makeCallFrame(id, packet_tunnel::kChannel,
                      {packet_tunnel::kStatusMethod, FlutterValue(static_cast<int32_t>(status))}));
}

void PacketTunnelExtension::reply(uint32_t id, const FlutterReply& answer) {
  write(makeReplyFrame(id, answer));
}

// Written synchronously, so that a frame is out before the extension goes on (or exits); the host
// reads its socket at all times.
void PacketTunnelExtension::write(const std::optional<std::vector<uint8_t>>& frame) {
  // After finish nothing more is written, and an absent frame is skipped.
  if (finished_ || !frame) return;
  asio::error_code error;
  asio::write(link_->socket(), asio::buffer(*frame), error);
  if (error) {
    logLine("cannot write to the host: " + error.message());
    finish();
  }
}

// Closing the socket and the timer leaves the loop without work, which ends the process.
void PacketTunnelExtension::finish() {
  // Reached from the close handler, write errors, exitWhenAnswered, onFrame and the destructor, so
  // repeat calls stop here.
  if (finished_) return;
  finished_ = true;
  connectTimer_.cancel();
  if (link_) link_->close();
}

}  // namespace lumaveil::linux_platform
