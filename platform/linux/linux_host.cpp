/*
 * Runs the Linux host. It parses options, loads the bundle and core library, builds the platform
 * services on one dispatch loop, serves the interface's channels on a socket path, and runs until
 * a quit request, SIGINT or SIGTERM. Everything lives on run's stack, and the process ends with
 * _Exit rather than returning, so those objects are never destroyed.
 */
#include "platform/linux/linux_host.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "platform/linux/application_channel.h"
#include "platform/linux/channel_server.h"
#include "platform/linux/linux_application_framework.h"
#include "platform/linux/linux_bundle.h"
#include "platform/linux/linux_core_library.h"
#include "platform/linux/linux_dispatch.h"
#include "platform/linux/linux_file_manager.h"
#include "platform/linux/linux_logging.h"
#include "platform/linux/linux_system_services.h"
#include "platform/platform_services.h"
#include "vpn_channel/vpn_plugin.h"

namespace lumaveil {

int NSApplicationMain(int argc, char** argv) {
  linux_platform::HostOptions options;
  // Exits at once for help or for a reported parse error; neither path returns.
  if (auto status = linux_platform::LinuxHost::parse(argc, argv, options)) std::exit(*status);
  std::exit(linux_platform::LinuxHost::run(options));
}

namespace linux_platform {

namespace {

int fail(const std::string& message) {
  std::cerr << "lumaveil-host: " << message << std::endl;
  return 1;
}

std::string executablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  // An unreadable link yields an empty path, which bundleOfExecutable turns into ".".
  return error ? std::string() : path.string();
}

}  // namespace

std::optional<int> LinuxHost::parse(int argc, char** argv, HostOptions& options) {
  CLI::App app{"Lumaveil host: serves the interface's channels and drives the VPN."};
  app.add_option("--bundle", options.bundle,
                 "the application bundle (default: the one holding this executable)");
  app.add_option("--system-root", options.systemRoot,
                 "the folder standing for the machine's system locations");
  app.add_option("--channel-socket", options.channelSocket,
                 "the channel socket (default: <root>/var/run/lumaveil-host.sock)");
  app.add_option("--authorization", options.authorization,
                 "what the administrator prompt answers")
      ->check(CLI::IsMember({"allow", "deny", "deny-empty"}));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Prints the help or the error and gives back its status, which is zero for help.
    return app.exit(error);
  }
  if (options.bundle.empty()) options.bundle = LinuxBundle::bundleOfExecutable(executablePath());
  // The system root is filled in before the socket because the socket's default is built from it.
  if (options.systemRoot.empty()) options.systemRoot = SystemRoot::defaultRoot();
  if (options.channelSocket.empty()) {
    options.channelSocket = options.systemRoot + "/var/run/lumaveil-host.sock";
  }
  return std::nullopt;
}

int LinuxHost::run(const HostOptions& options) {
  // A client that vanishes mid-write must cost its connection, not the host.
  ::signal(SIGPIPE, SIG_IGN);
  // SIGINT and SIGTERM are read from a descriptor on the main loop rather than caught by a handler:
  // blocked here, before any thread exists, every thread inherits the mask, and a signal that comes
  // early waits until the loop reads it. Spawned processes get a clear mask.
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  sigaddset(&quitSignals, SIGINT);
  sigaddset(&quitSignals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

  LinuxBundle bundle;
  std::string error;
  if (!bundle.load(options.bundle, &error)) return fail(error);
  // privateFrameworksPath always has a value, so dereferencing it here is sound.
  const std::string corePath = *bundle.privateFrameworksPath() + "/core.dylib";
  auto core = LinuxCoreLibrary::load(corePath, &error);
  if (!core) return fail(error);

  SystemRoot root(options.systemRoot);
  std::error_code made;
  // A folder that already exists is not an error.
  std::filesystem::create_directories(root.path(), made);
  if (made) return fail("cannot create the system root " + root.path() + ": " + made.message());

  LinuxDispatch dispatch;
  LinuxStandardOutput standardOutput;
  LinuxSystemLog systemLog("lumaveil-host");
  LinuxFileManager files(root);
  LinuxProcessInfo processInfo;
  LinuxDynamicLoader loader;
  auto system = LinuxSystemServices::make(dispatch, root, options.bundle, options.authorization);

  ChannelServer server(dispatch, dispatch.ioContext());
  if (auto refused = server.listen(options.channelSocket)) return fail(*refused);
  LinuxBinaryMessenger messenger(dispatch, server);
  LinuxApplicationFramework framework(messenger);

  // The services hold pointers to these locals, which stay valid because run never returns
  // normally.
  installPlatform(PlatformServices{&dispatch, &bundle, &files, &processInfo, &standardOutput,
                                   &systemLog, core.get(), &loader, &system->preferences(),
                                   &system->xpc(), &system->authorization(),
                                   &system->jobBlessing()});

  // The interface is built after installPlatform, so the services are already installed when the
  // window wakes.
  MainInterface ui = loadMainInterface(framework);
  framework.application().addWindow(ui.mainWindow);
  ui.mainWindow->awakeFromNib();

  // Quitting runs the delegate's terminate step once, then ends the loop.
  bool quitting = false;
  auto quit = [&] {
    // Both a signal and the application channel can ask to quit, but only the first request runs
    // the terminate step.
    if (quitting) return;
    quitting = true;
    ui.delegate->applicationWillTerminate();
    dispatch.stop();
  };
  ApplicationChannel application(framework.application(), ui.delegate, ui.mainWindow,
                                 [&] { dispatch.mainQueue().async(quit); });
  messenger.setMethodCallHandler(
      ApplicationChannel::kChannel,
      [&application](const FlutterMethodCall& call, FlutterResult result) {
        application.handle(call, std::move(result));
      });
  // Reads the signals blocked above. Close-on-exec keeps the descriptor out of spawned processes,
  // and non-blocking mode suits the asynchronous read.
  const int signalFd = ::signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) return fail("cannot watch SIGINT and SIGTERM");
  asio::posix::stream_descriptor signals(dispatch.ioContext(), signalFd);
  signalfd_siginfo received{};
  // Only one read is armed, so only the first signal quits and later ones stay blocked and
  // pending. received lives on run's frame, which outlives the read.
  signals.async_read_some(asio::buffer(&received, sizeof received),
                          [&](const asio::error_code& failed, size_t) {
                            if (!failed) quit();
                          });

  const bool packetTunnel = VPNPlugin::shared()->packetTunnelMode();
  std::cerr << "lumaveil-host: serving channels on " << options.channelSocket << " ("
            << (packetTunnel ? "packet-tunnel" : "helper") << " mode)" << std::endl;

  dispatch.run();
  // Let the replies already written (the answer to "quit") leave before the process ends.
  dispatch.ioContext().restart();
  dispatch.ioContext().poll();
  server.close();
  // _Exit skips flushing C streams, so they are flushed here.
  std::fflush(nullptr);
  // Process-wide objects live until the process ends; no teardown races the helper threads.
  std::_Exit(0);
}

}  // namespace linux_platform
}  // namespace lumaveil
