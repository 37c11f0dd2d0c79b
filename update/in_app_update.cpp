/*
 * Answers the "inAppUpdate" method: it checks that the arguments carry an installer path, connects
 * to the privileged helper on first use and keeps that proxy, then asks the helper to install that
 * path for this process's identifier. Each call wraps its result in one answer-once guard that is
 * shared by a connection failure, the helper's reply and a timer on the dispatch queue. Whichever
 * of these comes first answers, and the later ones are dropped. The connected proxy is stored
 * under the mutex and reused by later calls.
 */
#include "update/in_app_update.h"

#include "platform/platform_services.h"

namespace lumaveil {

namespace {

// Seconds the installer is given before the call answers "TIMEOUT"; a helper reply that arrives
// later finds the call already answered.
constexpr int kInstallerTimeout = 40;

// The installer path, when the arguments are a map of strings to strings that holds it.
std::optional<std::string> installerPathOf(const FlutterValue& arguments) {
  const auto* map = arguments.getIf<FlutterMap>();
  if (map == nullptr) return std::nullopt;
  std::optional<std::string> path;
  // Any key or value that is not a string rejects the whole map, even one unrelated to the path,
  // and a map without "installerPath" also yields no path; both cases end in INVALID_ARGUMENT.
  for (const auto& [key, value] : *map) {
    const auto* name = key.getIf<std::string>();
    const auto* text = value.getIf<std::string>();
    if (name == nullptr || text == nullptr) return std::nullopt;
    if (*name == "installerPath") path = *text;
  }
  return path;
}

}  // namespace

InAppUpdatePlatform InAppUpdate::installedPlatform() {
  const PlatformServices& p = lumaveil::installedPlatform();
  return InAppUpdatePlatform{
      *p.dispatch, *p.processInfo,
      HelperClientPlatform{*p.dispatch, *p.bundle, *p.fileManager, *p.authorization,
                           *p.jobBlessing, *p.xpc, *p.standardOutput}};
}

void InAppUpdate::registerWithRegistrar(FlutterPluginRegistrar& registrar) {
  auto channel = FlutterMethodChannel::methodChannelWithName(kChannel, registrar.messenger());
  registrar.addMethodCallDelegate(std::make_shared<InAppUpdate>(installedPlatform()), channel);
}

InAppUpdate::InAppUpdate(const InAppUpdatePlatform& platform)
    : dispatch_(platform.dispatch),
      processInfo_(platform.processInfo),
      xpcService(platform.helper) {}

void InAppUpdate::handleMethodCall(const FlutterMethodCall& call, FlutterResult result) {
  if (call.method != "inAppUpdate") {
    result(FlutterMethodNotImplemented);
    return;
  }
  auto path = installerPathOf(call.arguments);
  if (!path) {
    result(FlutterError{"INVALID_ARGUMENT", "Invalid arguments", {}});
    return;
  }
  handleInAppUpdate(*path, std::move(result));
}

std::shared_ptr<LMVHelperProtocol> InAppUpdate::ensureRemote(
    const std::shared_ptr<AnswerOnce>& answer) {
  {
    std::lock_guard lock(mutex_);
    // A proxy kept by an earlier call is returned without connecting again.
    if (remote) return remote;
  }
  // The connection is attempted without the lock held, and the owner passed is null.
  ConnectResult connected = xpcService.connect(nullptr);
  if (auto* error = std::get_if<XPCError>(&connected)) {
    // The call is answered here, and the null return makes handleInAppUpdate stop before it sends
    // a request or arms the timer.
    answer->answer(FlutterError{"XPC_CONNECTION_ERROR", error->localizedDescription(), {}});
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  remote = std::get<std::shared_ptr<LMVHelperProtocol>>(std::move(connected));
  return remote;
}

void InAppUpdate::handleInAppUpdate(const std::string& installerPath, FlutterResult result) {
  auto answer = AnswerOnce::make(dispatch_, std::move(result));
  auto proxy = ensureRemote(answer);
  if (!proxy) return;
  // The helper is given this process's identifier along with the installer path.
  const int32_t processID = processInfo_.processIdentifier();
  proxy->inAppUpdate(installerPath, processID, [answer](std::optional<PlatformError> error) {
    if (error) {
      answer->answer(
          FlutterError{"INSTALL_FAILED", "Installer failed", FlutterValue(error->localizedDescription())});
    } else {
      answer->answer(FlutterValue());
    }
  });
  // The timer is armed only after the request is sent; 40 seconds later it answers TIMEOUT unless
  // the helper's reply has already answered.
  dispatch_.asyncAfter(kInstallerTimeout, [answer] {
    answer->answer(FlutterError{"TIMEOUT", "Installer operation timed out", {}});
  });
}

}  // namespace lumaveil
