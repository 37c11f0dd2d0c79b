/*
 * Models the engine as a view controller that is also the messenger. Each registrar it makes
 * forwards delegate registrations back into the engine's delegates map and events log, and call()
 * routes a method call to the delegate registered under a channel name. FakeApplicationFramework
 * hands out one shared engine along with the application and plugin fakes, so a test inspects
 * everything through that one object.
 */
#pragma once
// A Flutter engine stand-in for the application shell's tests: registrars, channels and
// delegates are recorded in the order they were made, and a test can call a channel's delegate.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/flutter_plugin.h"

namespace lumaveil::test {

class FakeMethodChannel : public FlutterMethodChannel {
 public:
  explicit FakeMethodChannel(std::string name) : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  void setMethodCallHandler(FlutterMethodCallHandler handler) override {
    handler_ = std::move(handler);
  }
  // Outgoing calls are only recorded; nothing is delivered to handler_.
  void invokeMethod(const std::string& method, FlutterValue arguments) override {
    invoked.push_back(FlutterMethodCall{method, std::move(arguments)});
  }
  std::vector<FlutterMethodCall> invoked;
  FlutterMethodCallHandler handler_;

 private:
  std::string name_;
};

// One ordered log of everything the shell did with the engine.
struct EngineEvent {
  std::string what;  // "registrar" or "delegate"
  std::string name;  // registration key, or channel name
};

class FakeFlutterEngine : public FlutterViewController, public FlutterBinaryMessenger {
 public:
  class Registrar : public FlutterPluginRegistrar {
   public:
    Registrar(FakeFlutterEngine& engine, std::string key) : engine_(engine), key_(std::move(key)) {}
    FlutterBinaryMessenger& messenger() override { return engine_; }
    void addMethodCallDelegate(std::shared_ptr<FlutterPlugin> delegate,
                               std::shared_ptr<FlutterMethodChannel> channel) override {
      // A later delegate for the same channel name replaces the earlier one in delegates, though
      // both registrations are logged.
      engine_.delegates[channel->name()] = delegate;
      engine_.record({"delegate", channel->name()});
    }
    const std::string& key() const { return key_; }

   private:
    FakeFlutterEngine& engine_;
    std::string key_;
  };

  FlutterPluginRegistrar& registrarForPlugin(const std::string& key) override {
    // Every call makes a new registrar, even for a repeated key. unique_ptr keeps each registrar's
    // address fixed as the vector grows, so the returned reference stays valid.
    registrars.push_back(std::make_unique<Registrar>(*this, key));
    record({"registrar", key});
    return *registrars.back();
  }
  std::shared_ptr<FlutterMethodChannel> makeMethodChannel(const std::string& name) override {
    // Channels are kept but not wired to any delegate; call() finds a channel only after a
    // registrar's addMethodCallDelegate names it.
    auto channel = std::make_shared<FakeMethodChannel>(name);
    channels.push_back(channel);
    return channel;
  }
  // Delivers a call to the delegate registered for the channel, as the engine would.
  bool call(const std::string& channel, const FlutterMethodCall& methodCall, FlutterResult result) {
    auto it = delegates.find(channel);
    // A false result tells the test that no delegate was registered under that name, and result is
    // then never invoked.
    if (it == delegates.end()) return false;
    it->second->handleMethodCall(methodCall, std::move(result));
    return true;
  }

  void record(EngineEvent event) {
    events.push_back(std::move(event));
    // The callback runs after the event is stored, so it already finds that event at the end of
    // events.
    if (onEvent) onEvent(events.back());
  }

  std::vector<EngineEvent> events;
  std::function<void(const EngineEvent&)> onEvent;
  std::vector<std::unique_ptr<Registrar>> registrars;
  std::vector<std::shared_ptr<FakeMethodChannel>> channels;
  std::map<std::string, std::shared_ptr<FlutterPlugin>> delegates;
};

class FakeDeepLinkPlugin : public DeepLinkPlugin {
 public:
  std::optional<std::string> universalLink(const NSUserActivity& activity) override {
    ++lookups;
    return activity.webpageURL;
  }
  void deliverLink(const std::string& absoluteString) override { delivered.push_back(absoluteString); }
  int lookups = 0;
  std::vector<std::string> delivered;
};

class FakePlatformPlugins : public PlatformPlugins {
 public:
  void registerPlugin(const std::string& key, FlutterPluginRegistrar&) override {
    registered.push_back(key);
    // The key is recorded before the callback runs, so onRegister already sees it in registered.
    if (onRegister) onRegister(key);
  }
  DeepLinkPlugin& deepLinkPlugin() override { return deepLinks; }
  std::vector<std::string> registered;
  std::function<void(const std::string&)> onRegister;
  FakeDeepLinkPlugin deepLinks;
};

class FakeApplication : public NSApplication {
 public:
  std::vector<std::shared_ptr<NSWindow>> windows() const override { return windowList; }
  void activateIgnoringOtherApps(bool flag) override { activations.push_back(flag); }
  std::vector<std::shared_ptr<NSWindow>> windowList;
  std::vector<bool> activations;
};

class FakeApplicationFramework : public ApplicationFramework {
 public:
  std::shared_ptr<FlutterViewController> makeFlutterViewController() override {
    // Every controller is the same engine, so all of them share one log; controllersMade counts
    // the requests.
    ++controllersMade;
    return engine;
  }
  NSApplication& sharedApplication() override { return application; }
  PlatformPlugins& platformPlugins() override { return plugins; }

  std::shared_ptr<FakeFlutterEngine> engine = std::make_shared<FakeFlutterEngine>();
  FakeApplication application;
  FakePlatformPlugins plugins;
  int controllersMade = 0;
};

}  // namespace lumaveil::test
