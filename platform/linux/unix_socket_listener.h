#pragma once
// The listening socket of a server that must be the only one on its path: the parent folder is
// made private (0700) when it has to be created, the socket file is 0600, a lock file beside it
// (<path>.lock) says whether a live server holds the path. A stale socket file left by a server
// that died is replaced; a live server's socket is never taken over.

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <optional>
#include <string>

namespace lumaveil {

class UnixSocketListener {
 public:
  using Acceptor = asio::local::stream_protocol::acceptor;

  explicit UnixSocketListener(asio::io_context& io) : acceptor_(io) {}
  ~UnixSocketListener() { close(); }
  UnixSocketListener(const UnixSocketListener&) = delete;
  UnixSocketListener& operator=(const UnixSocketListener&) = delete;

  // Binds and listens on `path`; on failure, says why in one sentence.
  std::optional<std::string> open(const std::string& path);
  // Stops listening and removes the socket file this listener made.
  void close();

  Acceptor& acceptor() { return acceptor_; }
  const std::string& path() const { return path_; }

 private:
  std::optional<std::string> lock(const std::string& path);
  std::optional<std::string> removeStaleSocket(const std::string& path);
  std::optional<std::string> bindAndListen(const std::string& path);

  Acceptor acceptor_;
  std::string path_;
  int lockFd_ = -1;
};

}  // namespace lumaveil
