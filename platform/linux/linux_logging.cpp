/*
 * Writes lines to standard output, and to syslog with an echo on standard error, each under its
 * own mutex.
 */
#include "platform/linux/linux_logging.h"

#include <syslog.h>
#include <unistd.h>

#include <string>

namespace lumaveil::linux_platform {

namespace {

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An error or a zero-byte write abandons the rest of the text, including when the write was
    // interrupted.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void LinuxStandardOutput::writeLine(std::string_view text) {
  std::string line(text);
  // The newline is added before locking, so each line is handed to write in one piece.
  line += '\n';
  std::lock_guard lock(mutex_);
  writeAll(STDOUT_FILENO, line);
}

LinuxSystemLog::LinuxSystemLog(const char* identity) { ::openlog(identity, LOG_PID, LOG_USER); }

LinuxSystemLog::~LinuxSystemLog() { ::closelog(); }

void LinuxSystemLog::log(std::string_view line) {
  std::string text(line);
  // The "%s" format keeps percent signs in the text from being read as conversions.
  std::lock_guard lock(mutex_);
  ::syslog(LOG_NOTICE, "%s", text.c_str());
  writeAll(STDERR_FILENO, text + "\n");
}

}  // namespace lumaveil::linux_platform
