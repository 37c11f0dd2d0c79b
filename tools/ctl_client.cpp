/*
 * Connects to the host over a Unix-domain socket. It either makes one method call and waits for
 * the reply, or stays connected and hands each incoming call to a sink. call() runs a private asio
 * io_context on the calling thread, where a timer races the connect-and-read path; the first to
 * report through finish fixes the outcome and stops the loop. listen() connects synchronously and
 * runs until the connection ends, returning failure text only when the close carried a reason.
 * Both first check the path length against sockaddr_un.
 */
#include "tools/ctl_client.h"

#include <sys/un.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <cstdio>

#include "platform/linux/frame_connection.h"
#include "platform/linux/standard_codec.h"

namespace lumaveil {

namespace {

// Each connection carries a single call, so a fixed id is enough to match its reply.
constexpr uint32_t kCallId = 1;

std::optional<std::string> checkPath(const std::string& path) {
  // sun_path must also hold the terminating zero, so a path exactly as long as the buffer is
  // rejected too.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path))
    return "the socket path " + path + " is too long";
  return std::nullopt;
}

std::string secondsText(std::chrono::milliseconds timeout) {
  char text[32];
  // %g drops trailing zeros: 1500 ms prints "1.5", and 5000 ms prints "5".
  std::snprintf(text, sizeof text, "%g", static_cast<double>(timeout.count()) / 1000.0);
  return text;
}

}  // namespace

CtlClient::CallOutcome CtlClient::call(const std::string& channel, const FlutterMethodCall& call,
                                       std::chrono::milliseconds timeout) {
  if (auto error = checkPath(socketPath_)) return {std::nullopt, *error};
  auto frame = makeCallFrame(kCallId, channel, call);
  if (!frame) return {std::nullopt, "the call is larger than a frame may be"};

  asio::io_context io;
  CallOutcome outcome;
  // The first result wins. Once a reply or failure text is set, later callbacks change nothing,
  // such as a timeout after the reply or a close after a timeout.
  auto finish = [&](CallOutcome result) {
    if (outcome.reply || !outcome.failure.empty()) return;
    outcome = std::move(result);
    io.stop();
  };
  asio::steady_timer timer(io, timeout);
  // A cancelled wait reports an error and is ignored; only a real expiry fails the call.
  timer.async_wait([&](const asio::error_code& error) {
    if (!error)
      finish({std::nullopt, "the host did not answer within " + secondsText(timeout) + " s"});
  });

  // Declared outside the handler so the connection outlives it and can be closed after the loop;
  // it stays null when connecting fails.
  std::shared_ptr<FrameConnection> connection;
  FrameConnection::Socket socket(io);
  socket.async_connect(socketPath_, [&](const asio::error_code& error) {
    if (error) {
      finish({std::nullopt, "cannot reach the host at " + socketPath_ + ": " + error.message()});
      return;
    }
    connection = FrameConnection::make(std::move(socket));
    connection->start(
        [&](ChannelFrame reply) {
          // The host's own calls (deep links) may arrive meanwhile; only our reply matters.
          if (reply.kind != FrameKind::reply || reply.id != kCallId) return;
          std::string why;
          auto decoded = codec::decodeReply(reply.payload(), &why);
          if (!decoded) {
            finish({std::nullopt, "the host's reply cannot be decoded: " + why});
          } else {
            finish({std::move(*decoded), ""});
          }
        },
        [&](const std::string& reason) {
          finish({std::nullopt, "the host closed the connection before answering" +
                                    (reason.empty() ? "" : ": " + reason)});
        });
    // Sent after start, so the reply handler is already in place before any answer can arrive.
    connection->send(std::move(*frame));
  });
  io.run();
  // Stopping the loop does not close the connection, so it is closed explicitly here.
  if (connection) connection->close();
  return outcome;
}

std::optional<std::string> CtlClient::listen(const CallSink& onCall) {
  if (auto error = checkPath(socketPath_)) return error;
  asio::io_context io;
  FrameConnection::Socket socket(io);
  asio::error_code error;
  socket.connect(socketPath_, error);
  if (error) return "cannot reach the host at " + socketPath_ + ": " + error.message();

  std::optional<std::string> failure;
  auto connection = FrameConnection::make(std::move(socket));
  connection->start(
      [&](ChannelFrame frame) {
        // Replies and other frame kinds are skipped. An undecodable call is reported on stderr and
        // does not end listening.
        if (frame.kind != FrameKind::call) return;
        std::string why;
        auto call = codec::decodeMethodCall(frame.payload(), &why);
        if (!call) {
          std::fprintf(stderr, "lumaveil-ctl: ignored an undecodable call on %s: %s\n",
                       frame.channel.c_str(), why.c_str());
          return;
        }
        onCall(frame.channel, *call);
      },
      [&](const std::string& reason) {
        // A close with an empty reason counts as an orderly end and yields nullopt.
        if (!reason.empty()) failure = "the connection to the host failed: " + reason;
      });
  io.run();
  return failure;
}

}  // namespace lumaveil
