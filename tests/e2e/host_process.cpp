/*
 * Starts the host executable of an assembled bundle with posix_spawn, pointed at a system root
 * that is either given or a fresh temporary folder, and gathers its standard output and error
 * through two pipes. pump is the only reader of those pipes, and the wait helpers, out(), err()
 * and wait() all drive it, so text builds up only while one of them runs. Calls go over one lazily
 * opened TestClient with increasing ids. The destructor drops that client and ends the host with
 * SIGTERM, then SIGKILL. For a temporary root it also kills every process still started with that
 * root.
 */
#include "tests/e2e/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace lumaveil::test {

std::string bundlesDir() { return LUMAVEIL_BUNDLES_DIR; }

std::string bundlePath(const std::string& mode) {
  return bundlesDir() + "/" + mode + "/Lumaveil.app";
}

HostProcess::HostProcess(Options options) {
  // An empty systemRoot means a fresh TempFolder that this object owns, with its "system"
  // subfolder as the root; owning it is what later makes the destructor kill leftover daemons.
  if (options.systemRoot.empty()) {
    temp_ = std::make_unique<TempFolder>();
    root_ = temp_->path() + "/system";
  } else {
    root_ = options.systemRoot;
  }
  const std::string bundle = options.bundle.empty() ? bundlePath(options.mode) : options.bundle;
  std::vector<std::string> argv = {bundle + "/Contents/MacOS/lumaveil-host", "--bundle", bundle,
                                   "--system-root", root_};
  argv.insert(argv.end(), options.extraArguments.begin(), options.extraArguments.end());
  // With a given bundle, the executable still comes from the mode's assembled bundle; only the
  // --bundle argument names the given one.
  if (!options.bundle.empty()) {
    argv[0] = bundlePath(options.mode) + "/Contents/MacOS/lumaveil-host";
  }

  // The child's environment is this process's, minus each variable that options.environment names,
  // plus the given ones. A given value therefore replaces an inherited one instead of being listed
  // twice.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (options.environment.count(name) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : options.environment) env.push_back(name + "=" + value);

  int out[2], err[2];
  // O_CLOEXEC keeps the raw pipe ends out of the host, which gets only the dup2 copies as
  // descriptors 1 and 2. If either pipe fails, pid_ stays -1 and no descriptor is stored, so wait
  // returns -1 and the destructor signals nothing.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // args[0] is a full path, since posix_spawn does no PATH search. On failure pid_ goes back to
  // -1, so signal, wait and the destructor treat the host as never started.
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed just above. Once every process holding the other ends has
  // exited, read returns 0 and pump sets these members to -1.
  outFd_ = out[0];
  errFd_ = err[0];
  if (options.waitForReady) waitReady();
}

HostProcess::~HostProcess() {
  // The client connection closes before the host is asked to stop.
  client_.reset();
  // A collected status means the host is already gone. Otherwise it gets SIGTERM and ten seconds,
  // then SIGKILL and five more, and wait reaps it either way.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGTERM);
    if (wait(std::chrono::seconds(10)) == -1) {
      ::kill(pid_, SIGKILL);
      wait(std::chrono::seconds(5));
    }
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
  // A helper daemon outlives its host, as launchd's would; a test's system root takes its own
  // daemons with it.
  if (temp_) killProcessesServing(root_);
}

void killProcessesServing(const std::string& systemRoot) {
  std::error_code error;
  // The error_code form ends the loop at once instead of throwing when /proc cannot be read. Only
  // all-digit entry names are processes.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // cmdline separates arguments with NUL, so the root must be one whole argument right after the
    // flag. A root of /t/system does not match a process given /t/system2.
    const std::string wanted = std::string("--system-root") + '\0' + systemRoot + '\0';
    if (cmdline.find(wanted) == std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    // The test process itself is never killed, even if its own arguments match.
    if (pid == ::getpid()) continue;
    ::kill(pid, SIGKILL);
  }
}

void HostProcess::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  // poll ignores descriptors already set to -1, so with both pipes closed this call just sleeps
  // for the timeout.
  if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    // POLLHUP is handled too. At end of file read returns 0, which closes that descriptor and
    // marks its member -1. A failed read is dropped, and each call reads at most 4096 bytes per
    // pipe.
    if ((fds[i].revents & (POLLIN | POLLHUP)) == 0 || fds[i].fd < 0) continue;
    ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
    if (n == 0) {
      ::close(fds[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
    }
  }
}

namespace {

// The check runs before each pump, so a condition that is already true returns at once even with a
// zero timeout. Because pump blocks up to its own timeout, the deadline can be overshot by about
// that much.
template <class Check>
bool waitUntil(std::chrono::milliseconds timeout, Check check, std::function<void()> pump) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump();
  }
  return true;
}

}  // namespace

bool HostProcess::waitReady(std::chrono::milliseconds timeout) {
  ready_ = waitUntil(
      timeout,
      [this] {
        // Both pipes closed means the host ended, which stops the wait early. The next statement
        // then decides readiness from the text alone.
        return err_.find("lumaveil-host: serving channels on") != std::string::npos ||
               (outFd_ < 0 && errFd_ < 0);
      },
      [this] { pump(std::chrono::milliseconds(50)); });
  ready_ = ready_ && err_.find("serving channels on") != std::string::npos;
  return ready_;
}

bool HostProcess::waitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
  return waitUntil(
      timeout, [&] { return err_.find(text) != std::string::npos; },
      [this] { pump(std::chrono::milliseconds(50)); });
}

bool HostProcess::waitForStdout(const std::string& text, std::chrono::milliseconds timeout) {
  return waitUntil(
      timeout, [&] { return out_.find(text) != std::string::npos; },
      [this] { pump(std::chrono::milliseconds(50)); });
}

const std::string& HostProcess::out() {
  pump(std::chrono::milliseconds(0));
  return out_;
}

const std::string& HostProcess::err() {
  pump(std::chrono::milliseconds(0));
  return err_;
}

TestClient& HostProcess::client() {
  if (!client_) client_ = connect();
  return *client_;
}

std::unique_ptr<TestClient> HostProcess::connect() const {
  return std::make_unique<TestClient>(socketPath());
}

std::optional<FlutterReply> HostProcess::call(const std::string& channel,
                                              const std::string& method, FlutterValue arguments) {
  // Ids start at 1 and grow with each call, so readReply can pick this call's reply on the shared
  // connection.
  const uint32_t id = nextId_++;
  client().sendCall(id, channel, FlutterMethodCall{method, std::move(arguments)});
  return client().readReply(id);
}

void HostProcess::signal(int signal) {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

int HostProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // Example: a host ended by SIGTERM (15) yields 143, and exit code 0 yields 0. The pump
      // drains output written just before the end, and later calls return the cached status.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      pump(std::chrono::milliseconds(0));
      return *status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // The pipes close when the host ends: waiting on them needs no sleep of its own.
    pump(std::chrono::milliseconds(20));
  }
}

// A FlutterReply holds either a FlutterValue or a FlutterError. No reply, an error, or a
// non-string value each give nullopt.
std::optional<std::string> stringResult(const std::optional<FlutterReply>& reply) {
  if (!reply) return std::nullopt;
  const auto* value = std::get_if<FlutterValue>(&*reply);
  if (value == nullptr) return std::nullopt;
  if (const auto* text = value->getIf<std::string>()) return *text;
  return std::nullopt;
}

// True only for a reply that is a value and null; an absent reply or an error gives false.
bool isNullResult(const std::optional<FlutterReply>& reply) {
  return reply && std::holds_alternative<FlutterValue>(*reply) &&
         std::get<FlutterValue>(*reply).isNull();
}

std::optional<FlutterError> errorResult(const std::optional<FlutterReply>& reply) {
  if (!reply) return std::nullopt;
  if (const auto* error = std::get_if<FlutterError>(&*reply)) return *error;
  return std::nullopt;
}

}  // namespace lumaveil::test
