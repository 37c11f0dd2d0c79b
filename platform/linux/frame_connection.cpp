#include "platform/linux/frame_connection.h"

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/write.hpp>

namespace lumaveil {

void FrameConnection::start(FrameHandler onFrame, ClosedHandler onClosed) {
  onFrame_ = std::move(onFrame);
  onClosed_ = std::move(onClosed);
  readMore();
}

void FrameConnection::readMore() {
  if (closed_) return;
  auto target = reader_.buffer();
  socket_.async_read_some(asio::buffer(target.data(), target.size()),
                          [self = shared_from_this()](const asio::error_code& error, size_t count) {
                            self->onRead(error, count);
                          });
}

void FrameConnection::onRead(const asio::error_code& error, size_t count) {
  if (closed_) return;
  if (error) {
    if (error != asio::error::eof) {
      finish(error.message());
    } else {
      finish(reader_.midFrame() ? "the peer closed the connection in the middle of a frame" : "");
    }
    return;
  }
  switch (reader_.commit(count)) {
    case FrameReader::Status::failed:
      finish(reader_.error());
      return;
    case FrameReader::Status::frame:
      onFrame_(reader_.takeFrame());
      break;
    case FrameReader::Status::needMore:
      break;
  }
  readMore();
}

void FrameConnection::send(Bytes frame) {
  send(std::make_shared<const Bytes>(std::move(frame)));
}

void FrameConnection::send(std::shared_ptr<const Bytes> frame) {
  if (closed_) return;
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
