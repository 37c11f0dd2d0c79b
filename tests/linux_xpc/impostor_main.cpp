// A stranger on the helper's socket: listens on the path it is given, says "listening", then
// for each client that connects reports how many bytes it sent before hanging up.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  ::unlink(argv[1]);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0) {
    std::perror("impostor");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return 1;
    size_t total = 0;
    char buffer[4096];
    for (ssize_t count; (count = ::read(client, buffer, sizeof buffer)) > 0;) {
      total += static_cast<size_t>(count);
    }
    ::close(client);
    std::printf("received %zu bytes\n", total);
    std::fflush(stdout);
  }
}
