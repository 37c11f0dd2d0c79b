// Interim services: until the VPN-preferences and XPC stand-ins land, every request is refused
// with a clear error, so the channels answer soundly.

#include "platform/linux/linux_system_services.h"

namespace lumaveil::linux_platform {

namespace {

PlatformError unavailable(const char* what) {
  return PlatformError{"com.lumaveil.linux", 1, std::string(what) + " are not available yet"};
}

class NoProfile : public TunnelProviderManager {
 public:
  explicit NoProfile(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}
  std::optional<TunnelProviderProtocol> protocolConfiguration() const override { return protocol_; }
  void setProtocolConfiguration(std::optional<TunnelProviderProtocol> p) override { protocol_ = p; }
  bool isEnabled() const override { return enabled_; }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  std::string localizedDescription() const override { return description_; }
  void setLocalizedDescription(std::string d) override { description_ = std::move(d); }
  std::shared_ptr<VPNConnection> connection() override { return nullptr; }
  void saveToPreferences(ErrorCompletion completion) override {
    queue_->async([completion] { completion(unavailable("VPN preferences")); });
  }

 private:
  std::shared_ptr<DispatchQueue> queue_;
  std::optional<TunnelProviderProtocol> protocol_;
  bool enabled_ = false;
  std::string description_;
};

class InterimPreferences : public VPNPreferences {
 public:
  explicit InterimPreferences(LinuxDispatch& dispatch)
      : queue_(dispatch.makeSerialQueue("vpn-preferences")) {}
  void loadAllFromPreferences(ProfilesCompletion completion) override {
    queue_->async([completion] { completion({}, unavailable("VPN preferences")); });
  }
  std::shared_ptr<TunnelProviderManager> makeManager() override {
    return std::make_shared<NoProfile>(queue_);
  }
  ObserverToken addStatusObserver(StatusObserver) override { return std::make_shared<int>(0); }

 private:
  std::shared_ptr<DispatchQueue> queue_;
};

class InterimConnection : public XPCConnection {
 public:
  void setRemoteObjectInterface(XPCInterface) override {}
  void setCodeSigningRequirement(const std::string&) override {}
  void setInvalidationHandler(Block) override {}
  void setInterruptionHandler(Block) override {}
  void resume() override {}
  std::shared_ptr<XPCRemoteObjectProxy> remoteObjectProxyWithErrorHandler(
      std::function<void(PlatformError)> errorHandler) override {
    errorHandler(unavailable("helper connections"));
    return nullptr;
  }
};

class InterimXPC : public XPCConnector {
 public:
  std::shared_ptr<XPCConnection> connectionWithMachServiceName(const std::string&,
                                                               uint64_t) override {
    return std::make_shared<InterimConnection>();
  }
};

class InterimAuthorization : public Authorization {
 public:
  OSStatus AuthorizationCreate(const AuthorizationRights*, uint32_t,
                               AuthorizationRef* authorization) override {
    *authorization = 1;
    return errAuthorizationSuccess;
  }
  OSStatus AuthorizationFree(AuthorizationRef, uint32_t) override { return 0; }
};

class InterimJobBlessing : public JobBlessing {
 public:
  bool SMJobBless(const std::string&, const std::string&, AuthorizationRef,
                  std::optional<PlatformError>* error) override {
    *error = unavailable("helper installations");
    return false;
  }
};

class InterimServices : public LinuxSystemServices {
 public:
  explicit InterimServices(LinuxDispatch& dispatch) : preferences_(dispatch) {}
  VPNPreferences& preferences() override { return preferences_; }
  XPCConnector& xpc() override { return xpc_; }
  Authorization& authorization() override { return authorization_; }
  JobBlessing& jobBlessing() override { return blessing_; }

 private:
  InterimPreferences preferences_;
  InterimXPC xpc_;
  InterimAuthorization authorization_;
  InterimJobBlessing blessing_;
};

}  // namespace

std::unique_ptr<LinuxSystemServices> LinuxSystemServices::make(LinuxDispatch& dispatch,
                                                               const SystemRoot&,
                                                               const std::string&,
                                                               const std::string&) {
  return std::make_unique<InterimServices>(dispatch);
}

}  // namespace lumaveil::linux_platform
