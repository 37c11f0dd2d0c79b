/*
 * Fakes XPC connections: each connection records under its own mutex what the host sets on it,
 * then hands back the connector's helper as its proxy or reports the configured refusal. Events
 * that a test triggers are posted to the helper's queue and run only when the dispatch is drained.
 * Each connection gets a copy of the connector's current helper and proxy availability when it is
 * made, so setHelper() and refuseProxies() change only later connections. The connector keeps
 * every helper it has used so that its destructor can drop their undelivered replies.
 */
#include "tests/support/fake_xpc.h"

#include <utility>

namespace lumaveil::test {

FakeXPCConnection::FakeXPCConnection(std::string serviceName, uint64_t options,
                                     std::shared_ptr<FakeHelper> helper,
                                     FakeProxyAvailability availability)
    : serviceName_(std::move(serviceName)),
      options_(options),
      helper_(std::move(helper)),
      availability_(std::move(availability)) {}

void FakeXPCConnection::record(const char* call) {
  // Callers hold mutex_ when they call this.
  calls_.emplace_back(call);
}

void FakeXPCConnection::setRemoteObjectInterface(XPCInterface interface) {
  std::lock_guard lock(mutex_);
  record("setRemoteObjectInterface");
  interface_ = std::move(interface);
}

void FakeXPCConnection::setCodeSigningRequirement(const std::string& requirement) {
  std::lock_guard lock(mutex_);
  record("setCodeSigningRequirement");
  requirement_ = requirement;
}

void FakeXPCConnection::setInvalidationHandler(Block handler) {
  std::lock_guard lock(mutex_);
  record("setInvalidationHandler");
  invalidationHandler_ = std::move(handler);
}

void FakeXPCConnection::setInterruptionHandler(Block handler) {
  std::lock_guard lock(mutex_);
  record("setInterruptionHandler");
  interruptionHandler_ = std::move(handler);
}

void FakeXPCConnection::resume() {
  std::lock_guard lock(mutex_);
  record("resume");
  resumed_ = true;
}

std::shared_ptr<XPCRemoteObjectProxy> FakeXPCConnection::remoteObjectProxyWithErrorHandler(
    std::function<void(PlatformError)> errorHandler) {
  {
    std::lock_guard lock(mutex_);
    record("remoteObjectProxyWithErrorHandler");
    // The handler is stored even when a proxy is returned, so reportError() can reach it later. It
    // is copied rather than moved because it is also used just below.
    errorHandler_ = errorHandler;
  }
  if (availability_.conforming) return helper_;
  // A refusal without an error returns null and never calls the handler.
  if (availability_.error) errorHandler(*availability_.error);
  return nullptr;
}

std::optional<XPCInterface> FakeXPCConnection::remoteInterface() const {
  std::lock_guard lock(mutex_);
  return interface_;
}

std::optional<std::string> FakeXPCConnection::codeSigningRequirement() const {
  std::lock_guard lock(mutex_);
  return requirement_;
}

bool FakeXPCConnection::resumed() const {
  std::lock_guard lock(mutex_);
  return resumed_;
}

bool FakeXPCConnection::hasInvalidationHandler() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(invalidationHandler_);
}

bool FakeXPCConnection::hasInterruptionHandler() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(interruptionHandler_);
}

std::vector<std::string> FakeXPCConnection::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// The queued block holds the connection weakly: a handler that captures its owner must not be
// kept alive by a block the test never lets run.
void FakeXPCConnection::post(std::function<void(FakeXPCConnection&)> work) {
  helper_->queue()->async([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void FakeXPCConnection::triggerInterruption() {
  post([](FakeXPCConnection& connection) {
    Block handler;
    {
      std::lock_guard lock(connection.mutex_);
      // The handler is copied under the lock and run outside it, so it can call back into this
      // connection, for example to set a new handler, without relocking the mutex.
      handler = connection.interruptionHandler_;
    }
    // If the host never set this handler, the event does nothing.
    if (handler) handler();
  });
}

void FakeXPCConnection::triggerInvalidation() {
  post([](FakeXPCConnection& connection) {
    Block handler;
    {
      std::lock_guard lock(connection.mutex_);
      handler = connection.invalidationHandler_;
    }
    if (handler) handler();
  });
}

void FakeXPCConnection::reportError(PlatformError error) {
  post([error = std::move(error)](FakeXPCConnection& connection) {
    std::function<void(PlatformError)> handler;
    {
      std::lock_guard lock(connection.mutex_);
      handler = connection.errorHandler_;
    }
    if (handler) handler(error);
  });
}

FakeXPCConnector::FakeXPCConnector(Dispatch& dispatch) : helper_(FakeHelper::create(dispatch)) {
  // The first helper is recorded here so that the destructor also covers it.
  handedOut_.push_back(helper_);
}

FakeXPCConnector::~FakeXPCConnector() {
  // Covers every helper that was ever set, not only the current one.
  for (const auto& helper : handedOut_) helper->dropUndeliveredReplies();
}

std::shared_ptr<XPCConnection> FakeXPCConnector::connectionWithMachServiceName(
    const std::string& name, uint64_t options) {
  std::lock_guard lock(mutex_);
  // availability_ and helper_ are copied now, so this connection keeps them even if the connector
  // changes later.
  auto connection = std::make_shared<FakeXPCConnection>(name, options, helper_, availability_);
  connections_.push_back(connection);
  return connection;
}

std::shared_ptr<FakeHelper> FakeXPCConnector::helper() const {
  std::lock_guard lock(mutex_);
  return helper_;
}

void FakeXPCConnector::setHelper(std::shared_ptr<FakeHelper> helper) {
  std::lock_guard lock(mutex_);
  helper_ = std::move(helper);
  // Earlier helpers stay in handedOut_ and are still cleared by the destructor.
  handedOut_.push_back(helper_);
}

void FakeXPCConnector::refuseProxies(std::optional<PlatformError> error) {
  std::lock_guard lock(mutex_);
  availability_ = FakeProxyAvailability{false, std::move(error)};
}

void FakeXPCConnector::acceptProxies() {
  std::lock_guard lock(mutex_);
  // The default availability returns a conforming proxy and carries no error.
  availability_ = FakeProxyAvailability{};
}

std::vector<std::shared_ptr<FakeXPCConnection>> FakeXPCConnector::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

size_t FakeXPCConnector::connectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

std::shared_ptr<FakeXPCConnection> FakeXPCConnector::lastConnection() const {
  std::lock_guard lock(mutex_);
  return connections_.empty() ? nullptr : connections_.back();
}

}  // namespace lumaveil::test
