#pragma once
// A blocking client of a channel socket for measurements: writes a whole frame and reads one
// whole frame back, with as few system calls as a careful client would make (one write; the
// length, then the rest). The same client times the host and the raw ping-pong, so its own cost
// cancels out of their ratio.

#include <cstdint>
#include <string>
#include <vector>

namespace lumaveil::bench {

class FrameClient {
 public:
  using Bytes = std::vector<uint8_t>;

  explicit FrameClient(const std::string& socketPath);
  ~FrameClient();
  FrameClient(const FrameClient&) = delete;
  FrameClient& operator=(const FrameClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends `request` and reads the next frame into `reply` (length prefix included). False when
  // the connection failed or ended.
  bool roundTrip(const Bytes& request, Bytes& reply);

 private:
  int fd_ = -1;
};

// Reads or writes exactly `size` bytes on a blocking socket; false on error or end of stream.
bool readAll(int fd, uint8_t* data, size_t size);
bool writeAll(int fd, const uint8_t* data, size_t size);

}  // namespace lumaveil::bench
