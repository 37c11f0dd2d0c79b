#pragma once
// One run of the packet-tunnel extension, from its start to the close of its socket: the link to
// it, the provider messages waiting for an answer, and the watch that collects the process as
// soon as it ends. The session ends when the socket closes (the extension stopped, died or was
// killed); every message still waiting is then answered with no data.
//
// Made on any thread; everything else runs on the thread of the io_context it was given, except
// messageFrame().

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/flutter_types.h"
#include "platform/linux/frame_connection.h"
#include "platform/linux/vpn/extension_process.h"
#include "platform/vpn_preferences.h"

namespace lumaveil::linux_platform {

class ExtensionSession : public std::enable_shared_from_this<ExtensionSession> {
 public:
  using StatusHandler = std::function<void(VPNStatus)>;
  using EndHandler = std::function<void()>;
  struct Frame {
    uint32_t id;
    std::vector<uint8_t> bytes;
  };

  ExtensionSession(asio::io_context& io, std::unique_ptr<ExtensionProcess> process, int hostSocket);
  ~ExtensionSession();
  ExtensionSession(const ExtensionSession&) = delete;
  ExtensionSession& operator=(const ExtensionSession&) = delete;

  // Opens the link and sends "start". The handlers must not own the session; onEnd runs once.
  void begin(const StartOptions& options, StatusHandler onStatus, EndHandler onEnd);
  void stop();
  // The "message" call for a provider message; nothing when it would exceed a frame's limit.
  // Callable on any thread.
  std::optional<Frame> messageFrame(const std::vector<uint8_t>& message);
  // The handler runs exactly once: with the extension's answer, or with nothing when the answer
  // is not data or the session ends first.
  void sendMessage(Frame frame, ProviderResponseHandler handler);
  // Closes the link without running any handler but the waiting messages'; for the teardown of
  // the preferences.
  void shutdown();

 private:
  void watchProcess();
  void onFrame(const ChannelFrame& frame);
  void onCall(const ChannelFrame& frame);
  void onStatusCall(uint32_t id, const FlutterValue& arguments);
  void onReply(const ChannelFrame& frame);
  void reply(uint32_t id, const FlutterReply& reply);
  void call(const std::string& method, FlutterValue arguments);
  void end(const std::string& reason);
  void answerWaitingMessages();

  asio::io_context& io_;
  std::unique_ptr<ExtensionProcess> process_;
  int hostSocket_;
  std::shared_ptr<FrameConnection> link_;
  std::unique_ptr<asio::posix::stream_descriptor> processWatch_;
  std::map<uint32_t, ProviderResponseHandler> waiting_;
  std::atomic<uint32_t> nextId_{1};
  StatusHandler onStatus_;
  EndHandler onEnd_;
  bool ended_ = false;
};

}  // namespace lumaveil::linux_platform
