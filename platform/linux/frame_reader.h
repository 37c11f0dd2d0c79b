#pragma once
// Cuts a byte stream into channel frames. The reader asks for the length, then the kind and id,
// then the rest of the frame into the frame's own buffer; a caller may read large bodies straight
// into that buffer and stage small pieces. Limits are checked before anything is allocated.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/linux/channel_frame.h"

namespace lumaveil {

class FrameReader {
 public:
  enum class Status { needMore, frame, failed };

  // Where the next bytes of the stream go; empty once the reader has failed or holds a frame
  // that has not been taken.
  std::span<uint8_t> buffer();
  // Accepts `count` bytes written at the start of buffer().
  Status commit(size_t count);
  // The completed frame; the reader then waits for the next one.
  ChannelFrame takeFrame();

  const std::string& error() const { return error_; }
  bool failed() const { return stage_ == Stage::failed; }
  // True when part of a frame has arrived: the stream must not end here.
  bool midFrame() const { return stage_ != Stage::length || filled_ != 0; }

 private:
  enum class Stage { length, head, body, complete, failed };

  Status afterLength();
  Status afterHead();
  Status afterBody();
  Status fail(std::string why);

  Stage stage_ = Stage::length;
  std::array<uint8_t, kFrameHeadSize> small_{};
  size_t filled_ = 0;
  uint32_t length_ = 0;
  ChannelFrame frame_;
  std::string error_;
};

}  // namespace lumaveil
