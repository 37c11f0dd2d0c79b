#include "platform/linux/frame_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/write.hpp>
#include <cstring>

namespace lumaveil {

void FrameConnection::start(FrameHandler onFrame, ClosedHandler onClosed) {
  onFrame_ = std::move(onFrame);
  onClosed_ = std::move(onClosed);
  readMore();
}

void FrameConnection::readMore() {
  if (closed_) return;
  auto target = reader_.buffer();
  const bool direct = target.size() >= staging_.size();
  auto buffer = direct ? asio::buffer(target.data(), target.size()) : asio::buffer(staging_);
  socket_.async_read_some(
      buffer, [self = shared_from_this(), direct](const asio::error_code& error, size_t count) {
        self->onRead(error, count, direct);
      });
}

void FrameConnection::onRead(const asio::error_code& error, size_t count, bool direct) {
  if (closed_) return;
  if (error) {
    if (error != asio::error::eof) {
      finish(error.message());
    } else {
      finish(reader_.midFrame() ? "the peer closed the connection in the middle of a frame" : "");
    }
    return;
  }
  if (direct ? !accept(count) : !consume(staging_.data(), count)) return;
  readMore();
}

// Hands staged bytes to the reader as it asks for them; false once the connection has ended.
bool FrameConnection::consume(const uint8_t* data, size_t count) {
  while (count > 0) {
    auto target = reader_.buffer();
    const size_t piece = std::min(count, target.size());
    std::memcpy(target.data(), data, piece);
    data += piece;
    count -= piece;
    if (!accept(piece)) return false;
  }
  return true;
}

bool FrameConnection::accept(size_t count) {
  switch (reader_.commit(count)) {
    case FrameReader::Status::failed:
      finish(reader_.error());
      return false;
    case FrameReader::Status::frame:
      onFrame_(reader_.takeFrame());
      return !closed_;
    case FrameReader::Status::needMore:
      return true;
  }
  return true;
}

void FrameConnection::send(Bytes frame) {
  send(std::make_shared<const Bytes>(std::move(frame)));
}

void FrameConnection::send(std::shared_ptr<const Bytes> frame) {
  if (closed_) return;
  if (!writing_) {
    // Most frames fit the socket's buffer: they are written at once, without a trip through the
    // event loop. What does not fit goes the usual way, and so does an error, which the queued
    // write then reports from its handler.
    const ssize_t sent =
        ::send(socket_.native_handle(), frame->data(), frame->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(frame->size())) return;
    if (sent > 0) {
      frame = std::make_shared<const Bytes>(frame->begin() + sent, frame->end());
    }
  }
  writes_.push_back(std::move(frame));
  if (!writing_) writeNext();
}

void FrameConnection::writeNext() {
  if (closed_ || writes_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  // The handler keeps the frame alive: close() may drop the queue while the write is pending.
  std::shared_ptr<const Bytes> frame = writes_.front();
  asio::async_write(socket_, asio::buffer(*frame),
                    [self = shared_from_this(), frame](const asio::error_code& error, size_t) {
                      if (self->closed_) return;
                      if (error) {
                        self->finish(error.message());
                        return;
                      }
                      self->writes_.pop_front();
                      self->writeNext();
                    });
}

void FrameConnection::finish(const std::string& reason) {
  if (closed_) return;
  close();
  if (onClosed_) onClosed_(reason);
}

void FrameConnection::close() {
  if (closed_) return;
  closed_ = true;
  writes_.clear();
  asio::error_code ignored;
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace lumaveil
