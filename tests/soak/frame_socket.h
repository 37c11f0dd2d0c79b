#pragma once
// A client end of the channel socket for load and leak tests: sends whole, partial or broken
// frames, reads frames back with a deadline, and tells a connection the host closed from one
// that is merely quiet. It never fails a test itself; callers decide what an outcome means, so it
// serves GoogleTest tests and stand-alone measuring programs alike.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/flutter_types.h"
#include "platform/linux/channel_frame.h"
#include "platform/linux/frame_reader.h"

namespace lumaveil::test {

class FrameSocket {
 public:
  enum class Read { frame, closed, timedOut, broken };

  explicit FrameSocket(const std::string& path);
  ~FrameSocket();
  FrameSocket(const FrameSocket&) = delete;
  FrameSocket& operator=(const FrameSocket&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False when the bytes could not all be written (the host closed the connection, say).
  bool send(std::span<const uint8_t> bytes);
  bool sendCall(uint32_t id, const std::string& channel, const FlutterMethodCall& call);
  void shutdownWrite();
  // The next frame the host sends. `closed`: the host ended the connection; `broken`: it sent
  // bytes that are not a frame.
  Read readFrame(ChannelFrame& frame, std::chrono::milliseconds timeout);
  // Sends a call with an id of this socket's own and waits for its reply, skipping other frames;
  // nothing when no reply came in time or it could not be decoded.
  std::optional<FlutterReply> call(const std::string& channel, const FlutterMethodCall& call,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the host closes the connection within `timeout` without sending anything more.
  bool waitClosedByHost(std::chrono::milliseconds timeout);
  void close();

 private:
  // Waits until the socket is readable; false when the deadline passed first.
  bool waitReadable(std::chrono::steady_clock::time_point deadline) const;

  int fd_ = -1;
  FrameReader reader_;
  uint32_t nextId_ = 0x7f000000;
};

// A whole call frame, ready to send.
std::vector<uint8_t> callFrame(uint32_t id, const std::string& channel,
                               const FlutterMethodCall& call);

}  // namespace lumaveil::test
