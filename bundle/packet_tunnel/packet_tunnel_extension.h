#pragma once
// The packet-tunnel extension stand-in: serves the host's "start", "stop" and "message" calls on
// its socket and reports its status with "status" calls.
//   start    journaled, answered, then status 2 (connecting) and, after the connect delay,
//            3 (connected); with the refuse knob 2 then 1 (disconnected) and it exits.
//   message  journaled and answered with empty data (never answered with the never-answer knob).
//   stop     journaled, answered, then status 5 (disconnecting), 1, and it exits.
// It also exits when the host closes the socket, so a tunnel never outlives the host.
//
// Frames to the host are written at once, in full, before anything else happens. Before it exits
// on its own, it waits for the host to answer its status calls: the host then has read everything
// it said, and its answers find the socket still open.

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "bundle/packet_tunnel/simulation_knobs.h"
#include "bundle/packet_tunnel/tunnel_journal.h"
#include "platform/flutter_types.h"
#include "platform/linux/frame_connection.h"

namespace lumaveil::linux_platform {

class PacketTunnelExtension {
 public:
  PacketTunnelExtension(asio::io_context& io, SimulationKnobs knobs, TunnelJournal& journal);
  ~PacketTunnelExtension();
  PacketTunnelExtension(const PacketTunnelExtension&) = delete;
  PacketTunnelExtension& operator=(const PacketTunnelExtension&) = delete;

  // Serves the host on the stream socket at `descriptor` until the loop runs out of work; the
  // reason when the descriptor cannot be used.
  std::optional<std::string> serve(int descriptor);

 private:
  void onFrame(const ChannelFrame& frame);
  void onCall(uint32_t id, const FlutterMethodCall& call);
  void onStart(uint32_t id, const FlutterValue& arguments);
  void onMessage(uint32_t id, const FlutterValue& arguments);
  void onStop(uint32_t id);
  void connectLater();
  void reportStatus(int status);
  // Ends once the host has answered every status call.
  void exitWhenAnswered();
  void reply(uint32_t id, const FlutterReply& answer);
  void write(const std::optional<std::vector<uint8_t>>& frame);
  void finish();

  asio::io_context& io_;
  SimulationKnobs knobs_;
  TunnelJournal& journal_;
  std::shared_ptr<FrameConnection> link_;
  asio::steady_timer connectTimer_;
  uint32_t nextId_ = 1;
  std::set<uint32_t> unansweredStatusCalls_;
  bool exiting_ = false;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace lumaveil::linux_platform
