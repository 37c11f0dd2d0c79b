#pragma once
// The host process on Linux: reads its command line, opens the bundle, loads the core library,
// installs the platform, serves the channels and runs the main loop until the application quits.

#include <optional>
#include <string>

namespace lumaveil::linux_platform {

struct HostOptions {
  std::string bundle;         // the application bundle (Lumaveil.app)
  std::string systemRoot;     // the folder standing for the machine's system locations
  std::string channelSocket;  // where the interface connects
  std::string authorization = "allow";
};

class LinuxHost {
 public:
  // Parses the command line; an exit status when the process should end at once (help, or an
  // error already reported on standard error).
  static std::optional<int> parse(int argc, char** argv, HostOptions& options);
  // Runs the host; the process's exit status.
  static int run(const HostOptions& options);
};

}  // namespace lumaveil::linux_platform
