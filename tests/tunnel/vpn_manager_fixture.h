#pragma once
// A VPNManager on fake preferences, bundle, log and core library, with virtual time.

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/captured_output.h"
#include "tests/support/fake_bundle.h"
#include "tests/support/fake_core_library.h"
#include "tests/support/fake_vpn_preferences.h"
#include "tests/support/virtual_dispatch.h"
#include "tunnel/tunnel_settings.h"
#include "tunnel/vpn_manager.h"

namespace lumaveil::test {

class VPNManagerFixture {
 protected:
  // Distinct values for every setting a start uses; rules and tlsMode stay absent.
  static TunnelSettings sampleSettings() {
    TunnelSettings s;
    s.ip = "10.0.0.1";
    s.port = "443";
    s.hive = "hive-1";
    s.dnsProtocol = "doh";
    s.uploadSpeedLimit = "100";
    s.downloadSpeedLimit = "200";
    s.ipv6Enable = "on";
    s.app = "app-1";
    s.uid = "uid-1";
    s.token = "tok-1";
    s.device = "dev-1";
    s.version = "1.2.3";
    s.state = "on";
    s.deviceApp = "Lumaveil";
    s.deviceName = "Studio Mac";
    s.deviceBrand = "Apple";
    s.deviceModel = "Mac14,13";
    s.deviceOsVersion = "14.2";
    return s;
  }

  // Hands the values over through the manager's own calls (rules only when present) and lets
  // every callback they start run; no completion is awaited.
  void give(const TunnelSettings& s) {
    auto ignore = [](std::optional<PlatformError>) {};
    manager->tunnelInit(s.deviceApp, s.deviceName, s.deviceBrand, s.deviceModel, s.deviceOsVersion);
    manager->setHive(s.ip, s.port, s.hive, s.dnsProtocol, s.uploadSpeedLimit, s.downloadSpeedLimit,
                     s.ipv6Enable, ignore);
    manager->setToken(s.app, s.uid, s.token, s.device, s.version, ignore);
    manager->setForce(s.state, ignore);
    if (s.rules) manager->setRule(s.rules, ignore);
    prefs.settle();
  }

  // Seeds this application's profile in status connected and lets an access pick it up.
  void connect() {
    prefs.addProfile({.status = VPNStatus::connected});
    manager->access([](std::optional<PlatformError>) {});
    prefs.settle();
    ASSERT_TRUE(manager->connected());
  }

  VirtualDispatch dispatch;
  FakeVPNPreferences prefs{dispatch};
  FakeBundle bundle;
  CapturedOutput output;
  FakeCoreLibrary core;
  std::shared_ptr<VPNManager> manager = VPNManager::make({prefs, bundle, output, core});
};

class VPNManagerTest : public VPNManagerFixture, public ::testing::Test {};

}  // namespace lumaveil::test
