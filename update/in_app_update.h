#pragma once
// InAppUpdate: the object behind "com.lumaveil.app/inAppUpdate". It hands a downloaded installer
// to the privileged helper and answers with success, the helper's failure, or a timeout.

#include <memory>
#include <mutex>
#include <string>

#include "helper_client/lmv_xpc.h"
#include "platform/answer_once.h"
#include "platform/bundle.h"
#include "platform/dispatch.h"
#include "platform/flutter_plugin.h"

namespace lumaveil {

struct InAppUpdatePlatform {
  Dispatch& dispatch;
  ProcessInfo& processInfo;
  HelperClientPlatform helper;
};

class InAppUpdate : public FlutterPlugin {
 public:
  static constexpr const char* kChannel = "com.lumaveil.app/inAppUpdate";

  // Creates the channel and a new instance on the installed platform, and registers it.
  static void registerWithRegistrar(FlutterPluginRegistrar& registrar);
  // The platform pieces an instance uses, taken from the installed platform.
  static InAppUpdatePlatform installedPlatform();

  explicit InAppUpdate(const InAppUpdatePlatform& platform);

  void handleMethodCall(const FlutterMethodCall& call, FlutterResult result) override;
  // The helper proxy, or null after answering "XPC_CONNECTION_ERROR".
  std::shared_ptr<LMVHelperProtocol> ensureRemote(const std::shared_ptr<AnswerOnce>& answer);
  void handleInAppUpdate(const std::string& installerPath, FlutterResult result);

 private:
  Dispatch& dispatch_;
  ProcessInfo& processInfo_;
  std::mutex mutex_;  // remote is also read by the connection's handlers

  LMVXPC xpcService;
  std::shared_ptr<LMVHelperProtocol> remote;
};

}  // namespace lumaveil
