/*
 * Builds one VPNPlugin on fakes that share state. The same virtual dispatch drives the
 * preferences, the XPC connector and the helper client, and one bundle and file manager feed both
 * the plug-in and its sub-platforms. The constructor seeds files and bundle info before making the
 * plug-in, so the plug-in sees them when it is created. Tests send calls through call(), read
 * replies from the recorder by index, and reach the current fake helper through the connector.
 */
#pragma once
// A VPNPlugin on fakes: virtual time, in-memory VPN preferences, a fake helper behind a fake XPC
// connector, fake authorization and job blessing, and a recorder for the channel's replies.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "helper_client/lmv_xpc.h"
#include "tests/support/captured_output.h"
#include "tests/support/fake_authorization.h"
#include "tests/support/fake_bundle.h"
#include "tests/support/fake_core_library.h"
#include "tests/support/fake_helper.h"
#include "tests/support/fake_vpn_preferences.h"
#include "tests/support/fake_xpc.h"
#include "tests/support/reply_recorder.h"
#include "tests/support/virtual_dispatch.h"
#include "vpn_channel/vpn_plugin.h"

namespace lumaveil::test {

// packetTunnel adds the PacketTunnel.appex file under the app's plug-ins path; helper leaves that
// file out.
enum class Mode { packetTunnel, helper };

inline const char* modeName(Mode mode) {
  return mode == Mode::packetTunnel ? "packetTunnel" : "helper";
}

inline constexpr const char* kCore = "/Applications/Lumaveil.app/Contents/Frameworks/core.dylib";

class PluginFixture {
 public:
  explicit PluginFixture(Mode mode, bool helperInstalled = true) {
    if (mode == Mode::packetTunnel) {
      files.addFile("/Applications/Lumaveil.app/Contents/PlugIns/PacketTunnel.appex");
    }
    // With helperInstalled false, the helper binary is absent from the fake file system.
    if (helperInstalled) files.addFile(LMVXPC::kHelperPath);
    // The resync tests compare the helper's reported build against this: build "0" counts as older
    // and triggers a replacement, while "2" counts as same-or-newer.
    bundle.info = InfoDictionary{{"HelperCFBundleShortVersionString", std::string("1.0.0")},
                                 {"HelperCFBundleVersion", std::string("1")}};
    plugin = VPNPlugin::make(platform());
  }

  // Used by the constructor, and also by tests that make a second plug-in after changing the
  // fakes.
  VPNPluginPlatform platform() {
    return VPNPluginPlatform{
        dispatch,
        bundle,
        files,
        output,
        core,
        VPNManagerPlatform{prefs, bundle, output, core},
        HelperClientPlatform{dispatch, bundle, files, authorization, blessing, xpc, output}};
  }

  // Delivers a call as the channel would, on the main thread; returns the call's reply index.
  size_t call(const std::string& method, FlutterValue arguments = {}) {
    // The reply count before the call is the index this call's reply will take in the recorder.
    const size_t index = replies.calls();
    plugin->handleMethodCall(FlutterMethodCall{method, std::move(arguments)}, replies.result());
    return index;
  }
  std::shared_ptr<FakeHelper> helper() { return xpc.helper(); }
  std::vector<std::string> helperLog() { return helper()->log(); }

  VirtualDispatch dispatch;
  FakeBundle bundle;
  FakeFileManager files;
  CapturedOutput output;
  FakeCoreLibrary core;
  // Members are built in declaration order, so dispatch exists before prefs and xpc take it, and
  // authorization and files exist before blessing. plugin comes last and is made in the
  // constructor body.
  FakeVPNPreferences prefs{dispatch};
  FakeAuthorization authorization;
  FakeJobBlessing blessing{authorization, files};
  FakeXPCConnector xpc{dispatch};
  ReplyRecorder replies;
  std::shared_ptr<VPNPlugin> plugin;
};

// Shorthand for a map whose keys and values are all strings, the only shape the channel decodes
// without clearing.
inline FlutterValue map(std::initializer_list<std::pair<std::string, std::string>> entries) {
  return FlutterValue::stringMap(entries);
}

// Returns the error only when a reply was recorded and it holds a FlutterError; a missing or
// successful reply gives nullopt.
inline std::optional<FlutterError> errorOf(const std::optional<FlutterReply>& reply) {
  if (!reply) return std::nullopt;
  if (const auto* e = std::get_if<FlutterError>(&*reply)) return *e;
  return std::nullopt;
}

}  // namespace lumaveil::test
