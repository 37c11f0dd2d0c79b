/*
 * Appends one JSON line per recorded event to the file opened by open. The record methods build
 * each entry with token values redacted, and append writes it to the descriptor, which was opened
 * in append mode.
 */
#include "bundle/packet_tunnel/tunnel_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "bundle/packet_tunnel/token_redaction.h"

namespace lumaveil::linux_platform {

TunnelJournal::~TunnelJournal() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> TunnelJournal::open(const std::string& path) {
  std::error_code made;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), made);
  if (made) return "cannot create the folder of " + path + ": " + made.message();
  // O_APPEND puts every write at the end of the file; the 0600 mode applies only when the file is
  // created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // A journal left with a wider mode is narrowed: it may hold what a user typed.
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    // errno is read before close, which could overwrite it.
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return "cannot open " + path + ": " + why;
  }
  fd_ = fd;
  return std::nullopt;
}

bool TunnelJournal::recordStart(const FlutterMap& options) {
  nlohmann::ordered_json recorded = nlohmann::ordered_json::object();
  for (const auto& [key, value] : options) {
    const auto* name = key.getIf<std::string>();
    const auto* text = value.getIf<std::string>();
    // Returning before append means a start with any non-string key or value leaves no line at
    // all.
    if (name == nullptr || text == nullptr) return false;
    // The token option is replaced whatever its text, even an empty one.
    recorded[*name] = *name == "token" ? std::string(kRedacted) : *text;
  }
  append({{"event", "start"}, {"options", std::move(recorded)}});
  return true;
}

void TunnelJournal::recordMessage(std::string_view text) {
  append({{"event", "message"}, {"text", redactTokenMembers(text)}});
}

void TunnelJournal::recordStop() {
  append({{"event", "stop"}});
}

void TunnelJournal::append(const nlohmann::ordered_json& entry) {
  if (fd_ < 0) return;
  // Text that is not UTF-8 is journaled with replacement characters rather than not at all.
  const std::string line =
      entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t count = ::write(fd_, data, left);
    // An interrupted write is retried, and a short write goes round again for the rest.
    if (count < 0 && errno == EINTR) continue;
    // On error the rest is abandoned, which can leave a partial line in the file.
    if (count <= 0) {
      std::fprintf(stderr, "PacketTunnel: cannot write the journal: %s\n", std::strerror(errno));
      return;
    }
    data += count;
    left -= static_cast<size_t>(count);
  }
}

}  // namespace lumaveil::linux_platform
