// The helper daemon stand-in, started by launchd as
//   com.lumaveil.mac.helper --system-root DIR
// It serves the helper protocol on the mach-service socket below DIR until it is told to exit
// or signalled. Its build version is fixed when it is built.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <asio/io_context.hpp>
#include <cstdio>

#include "bundle/helper/helper_daemon.h"
#include "bundle/helper/helper_journal.h"
#include "bundle/helper/helper_service.h"
#include "platform/linux/asio_queue.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", lumaveil::HelperDaemon::kLabel, message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  CLI::App app{"The Lumaveil helper daemon."};
  app.add_option("--system-root", root, "the folder standing for the machine's system locations")
      ->required();
  CLI11_PARSE(app, argc, argv);
  // A client that vanishes mid-reply costs its connection, not the daemon.
  ::signal(SIGPIPE, SIG_IGN);

  const std::string label = lumaveil::HelperDaemon::kLabel;
  const std::string logs = root + "/var/log";
  ::mkdir((root + "/var").c_str(), 0755);
  ::mkdir(logs.c_str(), 0755);
  lumaveil::HelperJournal journal;
  if (auto error = journal.open(logs + "/" + label + ".journal")) return fail(*error);

  lumaveil::HelperService service({LUMAVEIL_HELPER_VERSION, LUMAVEIL_HELPER_BUILD}, journal);
  asio::io_context io;
  lumaveil::HelperDaemon daemon(io, root, service);
  if (auto error = daemon.start()) return fail(*error);
  std::fprintf(stderr, "%s: version %s (%s) serving, pid %d\n", label.c_str(),
               LUMAVEIL_HELPER_VERSION, LUMAVEIL_HELPER_BUILD, static_cast<int>(::getpid()));
  lumaveil::runQueueLoop(io, label);
  journal.flush();
  return 0;
}
