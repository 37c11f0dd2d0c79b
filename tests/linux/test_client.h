#pragma once
// A blocking client of the channel socket for tests: writes frames (whole, partial or broken)
// and reads frames back, giving up after a few seconds so that a fault fails instead of hanging.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/flutter_types.h"
#include "platform/linux/channel_frame.h"

namespace lumaveil::test {

class TestClient {
 public:
  explicit TestClient(const std::string& socketPath);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void sendBytes(const std::vector<uint8_t>& bytes);
  void sendCall(uint32_t id, const std::string& channel, const FlutterMethodCall& call);
  // The next frame, or nothing when the connection ended (or nothing came in time).
  std::optional<ChannelFrame> readFrame();
  // Reads the next frame, which must be the reply with `id`, and decodes it.
  std::optional<FlutterReply> readReply(uint32_t id);
  // True when the host closed the connection (rather than the read timing out).
  bool closedByHost();
  void close();

 private:
  int fd_ = -1;
};

}  // namespace lumaveil::test
