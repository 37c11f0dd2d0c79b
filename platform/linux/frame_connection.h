#pragma once
// One stream socket speaking channel frames: reads frame after frame and hands each over, and
// writes queued frames one after another. Everything happens on the thread that runs the
// socket's io_context; the handlers run there too.

#include <array>
#include <asio/local/stream_protocol.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/channel_frame.h"
#include "platform/linux/frame_reader.h"

namespace lumaveil {

class FrameConnection : public std::enable_shared_from_this<FrameConnection> {
 public:
  using Socket = asio::local::stream_protocol::socket;
  using Bytes = std::vector<uint8_t>;
  using FrameHandler = std::function<void(ChannelFrame frame)>;
  // Called once when the connection ends by itself: with an empty reason when the peer closed
  // it between frames, otherwise with what went wrong (a framing error, an I/O error).
  using ClosedHandler = std::function<void(const std::string& reason)>;

  static std::shared_ptr<FrameConnection> make(Socket socket) {
    return std::shared_ptr<FrameConnection>(new FrameConnection(std::move(socket)));
  }

  // Starts reading. The handlers must not own this connection.
  void start(FrameHandler onFrame, ClosedHandler onClosed);
  // Queues a whole frame; frames go out in the order they were queued. Dropped once closed.
  void send(Bytes frame);
  void send(std::shared_ptr<const Bytes> frame);
  // Closes at once, dropping queued frames; no handler runs afterwards.
  void close();
  bool isOpen() const { return !closed_; }
  Socket& socket() { return socket_; }

 private:
  explicit FrameConnection(Socket socket) : socket_(std::move(socket)) {}

  void readMore();
  void onRead(const asio::error_code& error, size_t count, bool direct);
  bool consume(const uint8_t* data, size_t count);
  bool accept(size_t count);
  void writeNext();
  void finish(const std::string& reason);

  Socket socket_;
  FrameReader reader_;
  // Small pieces of the stream (a length, a head, a short body, several small frames at once)
  // arrive here in one read and are handed to the reader; large bodies are read in place.
  std::array<uint8_t, 4096> staging_;
  std::deque<std::shared_ptr<const Bytes>> writes_;
  bool writing_ = false;
  bool closed_ = false;
  FrameHandler onFrame_;
  ClosedHandler onClosed_;
};

}  // namespace lumaveil
