// The packet-tunnel extension stand-in. The host starts it with its socket as descriptor 3:
//   PacketTunnel --system-root DIR
// It journals to DIR/var/log/packet-tunnel.journal and ends when the host stops the tunnel or
// closes the socket.

#include <CLI/CLI.hpp>
#include <asio/io_context.hpp>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "bundle/packet_tunnel/packet_tunnel_extension.h"
#include "bundle/packet_tunnel/simulation_knobs.h"
#include "bundle/packet_tunnel/tunnel_journal.h"
#include "platform/linux/vpn/packet_tunnel_protocol.h"

namespace {

void logLine(const std::string& text) {
  std::fprintf(stderr, "PacketTunnel: %s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumaveil::linux_platform;
  // A host that has gone away shows up as a write error, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"Packet-tunnel extension stand-in, started by the host's VPN preferences."};
  std::string systemRoot;
  app.add_option(packet_tunnel::kSystemRootOption, systemRoot, "the folder of the system locations")
      ->required();
  CLI11_PARSE(app, argc, argv);

  std::vector<std::string> warnings;
  const SimulationKnobs knobs = SimulationKnobs::fromEnvironment(warnings);
  for (const auto& warning : warnings) logLine(warning);

  TunnelJournal journal;
  if (auto error = journal.open(systemRoot + packet_tunnel::kJournalPath)) {
    logLine(*error + "; nothing is journaled");
  }

  asio::io_context io;
  PacketTunnelExtension extension(io, knobs, journal);
  if (auto error = extension.serve(packet_tunnel::kSocketDescriptor)) {
    logLine(*error);
    return 1;
  }
  io.run();
  return 0;
}
