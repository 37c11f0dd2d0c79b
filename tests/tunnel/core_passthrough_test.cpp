// The three calls passed through to the core library.

#include <array>
#include <string>
#include <vector>

#include "tests/tunnel/vpn_manager_fixture.h"

namespace lumaveil::test {
namespace {

// An absent device name reaches the core as an empty string but stays absent in the manager, while
// an explicit empty model is stored as empty.
TEST_F(VPNManagerTest, TunnelInitStoresTheValuesAndPassesAbsentOnesAsEmpty) {
  manager->tunnelInit("app", std::nullopt, "brand", "", "14.2");
  ASSERT_EQ(core.initCalls.size(), 1u);
  EXPECT_EQ(core.initCalls[0], (std::array<std::string, 5>{"app", "", "brand", "", "14.2"}));
  EXPECT_EQ(manager->deviceApp(), "app");
  EXPECT_FALSE(manager->deviceName());
  EXPECT_EQ(manager->deviceBrand(), "brand");
  EXPECT_EQ(manager->deviceModel(), "") << "empty is not absent";
  EXPECT_EQ(manager->deviceOsVersion(), "14.2");
}

TEST_F(VPNManagerTest, VersionAndPropertyComeFromTheCoreLibrary) {
  core.version = "2.4.1 (build 77)";
  core.properties = {{"", "empty key"}, {"ip", "10.1.1.1"}};
  EXPECT_EQ(manager->getTunnelVersion(), "2.4.1 (build 77)");
  EXPECT_EQ(manager->tunnelProperty("ip"), "10.1.1.1");
  // An absent key is sent to the core as the empty key, as the recorded keys show.
  EXPECT_EQ(manager->tunnelProperty(std::nullopt), "empty key");
  EXPECT_EQ(core.propertyKeys, (std::vector<std::string>{"ip", ""}));
}

}  // namespace
}  // namespace lumaveil::test
