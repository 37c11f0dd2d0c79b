#pragma once
// The working part of one XPC connection: its socket, its outstanding messages and its state.
// It lives on the connection's serial queue: every member is called there, socket work runs on
// that queue's io_context, and so replies and the interruption and invalidation handlers run
// there too, never through the main queue.
//
// The link connects lazily, when the first message is to go out after resume(). When nothing
// listens on the service's socket it asks the launchd stand-in to start the installed program
// and tries again with growing pauses (10 ms doubling to 320 ms, 5 s in all). Before any message
// goes out, the peer must pass the identity check (the expected uid, running the installed
// program). An established peer that goes away is an interruption: outstanding messages fail,
// the interruption handler runs, and the next message connects again. Failing to connect, or a
// peer that fails the check, invalidates the link for good: the invalidation handler runs once
// and every message from then on fails. A failed message's reply never runs; its error goes to
// the error handler of the proxy it was sent through.

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/linux/frame_connection.h"
#include "platform/linux/xpc/launchd_stand_in.h"
#include "platform/platform_error.h"
#include "platform/xpc.h"

namespace lumaveil::linux_platform {

// Where a connection goes: the service's socket, and the installed program that must answer it.
struct XPCEndpoint {
  std::string serviceName;
  std::string socketPath;
  std::string programPath;
};

using XPCErrorHandler = std::function<void(PlatformError)>;

struct XPCMessage {
  std::string method;
  XPCValues arguments;
  XPCReplyHandler reply;  // empty when the message has no reply block
  XPCErrorHandler onError;
  // The connection the message was sent through. A message in flight keeps it alive, so that
  // its reply still comes when the sender has let go of the proxy right after sending.
  std::shared_ptr<const void> connection;
};

class XPCLink : public std::enable_shared_from_this<XPCLink> {
 public:
  XPCLink(asio::io_context& io, XPCEndpoint endpoint, LaunchdStandIn& launchd);

  void setInvalidationHandler(Block handler) { invalidationHandler_ = std::move(handler); }
  void setInterruptionHandler(Block handler) { interruptionHandler_ = std::move(handler); }
  void resume();
  void deliver(XPCMessage message);
  // The connection object is gone, and with it every message in flight: close without running
  // any handler.
  void shutdown();

 private:
  enum class State { idle, connecting, connected, invalid };
  struct Pending {
    XPCReplyHandler reply;
    XPCErrorHandler onError;
    std::shared_ptr<const void> connection;
  };

  void startConnecting();
  void attempt();
  void onAttempt(const asio::error_code& error);
  void onNoListener(const asio::error_code& error);
  void checkPeer();
  // Tries again after the next pause, or gives up (invalidates) when the budget is spent. Only
  // an unusual wait is worth a line on standard error.
  void retryLater(const std::string& why, bool noteworthy);
  void establish();
  void transmit(XPCMessage message);
  void onFrame(ChannelFrame frame);
  void onReply(const ChannelFrame& frame);
  void onDropped(const std::string& reason);
  void invalidate(const std::string& reason);
  void closeSocket();
  void logLine(const std::string& text) const;

  PlatformError interrupted() const;
  PlatformError invalidated() const;

  asio::io_context& io_;
  const XPCEndpoint endpoint_;
  LaunchdStandIn& launchd_;
  asio::local::stream_protocol::socket socket_;
  asio::steady_timer retry_;
  std::shared_ptr<FrameConnection> frames_;
  State state_ = State::idle;
  bool resumed_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds pause_{0};
  std::string lastWait_;
  std::deque<XPCMessage> waiting_;
  std::map<uint32_t, Pending> pending_;
  uint32_t nextId_ = 1;
  Block invalidationHandler_;
  Block interruptionHandler_;
};

}  // namespace lumaveil::linux_platform
