#pragma once
// The helper's server: listens on the mach-service socket below the system root (0600 in a 0700
// folder, one live server per path), serves only peers of its own uid, answers each message on
// the connection it came from, in order, and ends the loop when told to exit or signalled. While
// it serves, its process id is in /var/run/<label>.pid.

#include <sys/types.h>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bundle/helper/helper_service.h"
#include "platform/linux/frame_connection.h"
#include "platform/linux/unix_socket_listener.h"

namespace lumaveil {

class HelperDaemon {
 public:
  static constexpr const char* kLabel = "com.lumaveil.mac.helper";

  HelperDaemon(asio::io_context& io, std::string root, HelperService& service);
  ~HelperDaemon();
  HelperDaemon(const HelperDaemon&) = delete;
  HelperDaemon& operator=(const HelperDaemon&) = delete;

  // Starts listening; the reason when it cannot.
  std::optional<std::string> start();
  // Stops serving and ends the loop.
  void stop();

 private:
  void acceptNext();
  void onAccepted(const asio::error_code& error, FrameConnection::Socket socket);
  void onFrame(uint64_t client, ChannelFrame frame);
  void onClosed(uint64_t client, const std::string& reason);
  void answer(uint64_t client, uint32_t id, const FlutterReply& reply);
  void writePidFile();

  asio::io_context& io_;
  const std::string root_;
  HelperService& service_;
  UnixSocketListener listener_;
  asio::signal_set signals_;
  const uid_t expectedUid_;
  std::map<uint64_t, std::shared_ptr<FrameConnection>> clients_;
  uint64_t nextClient_ = 1;
  std::string pidPath_;
};

}  // namespace lumaveil
