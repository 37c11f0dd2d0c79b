#pragma once
// The host's end of the channel socket, standing in for the Flutter engine's messenger: clients
// (the interface, lumaveil-ctl) send method calls in frames and get each reply on the connection
// the call came from; the host's own calls go to every client. All socket work runs on the main
// thread's io_context.

#include <sys/types.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch.h"
#include "platform/flutter_types.h"
#include "platform/linux/channel_frame.h"
#include "platform/linux/frame_connection.h"
#include "platform/linux/unix_socket_listener.h"

namespace lumaveil {

class ChannelServer {
 public:
  // Receives every decoded call on the main thread, with a result that may be called from any
  // thread and answers once (later calls are ignored).
  using CallHandler = std::function<void(const std::string& channel, const FlutterMethodCall& call,
                                         FlutterResult result)>;

  ChannelServer(Dispatch& dispatch, asio::io_context& io);
  ~ChannelServer();
  ChannelServer(const ChannelServer&) = delete;
  ChannelServer& operator=(const ChannelServer&) = delete;

  // Starts serving on `path`; on failure (another host serving there, no permission, ...) says
  // why in one sentence.
  std::optional<std::string> listen(const std::string& path);
  // Without a handler every call is answered "not implemented".
  void setCallHandler(CallHandler handler) { handler_ = std::move(handler); }
  // Sends a call to every connected client; their replies are accepted and ignored. Any thread.
  void broadcastCall(const std::string& channel, const FlutterMethodCall& call);
  // Stops listening and closes every connection.
  void close();

  size_t clientCount() const { return clients_.size(); }
  const std::string& path() const { return listener_.path(); }

 private:
  void acceptNext();
  void onAccepted(const asio::error_code& error, FrameConnection::Socket socket);
  void addClient(FrameConnection::Socket socket);
  void onFrame(uint64_t client, ChannelFrame frame);
  void onCall(uint64_t client, const ChannelFrame& frame);
  void onClosed(uint64_t client, const std::string& reason);
  FlutterResult resultFor(uint64_t client, uint32_t id);

  Dispatch& dispatch_;
  asio::io_context& io_;
  UnixSocketListener listener_;
  asio::steady_timer acceptRetry_;
  const uid_t expectedUid_;
  std::map<uint64_t, std::shared_ptr<FrameConnection>> clients_;
  uint64_t nextClient_ = 1;
  uint32_t nextCallId_ = 1;
  CallHandler handler_;
};

}  // namespace lumaveil
