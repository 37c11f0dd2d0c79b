/*
 * Tests the helper install path and the carried helper version read from the bundle's info
 * dictionary. Install creates two authorization references: one with no rights, then one with the
 * bless right. It blesses the helper into the system launchd domain with the second reference and
 * frees both references. Failure cases use their own fake authorization, file manager and
 * blessing, so reference counts and installed files start fresh. Each failure is checked by its
 * final user-facing description.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper_client/lmv_xpc.h"
#include "tests/helper_client/helper_client_fixture.h"

namespace lumaveil::test {
namespace {

using LMVXPCInstallTest = HelperClientFixture;
using Refusal = FakeAuthorization::Refusal;

// ver and bld are the expected short version and build strings for one info dictionary.
struct InfoCase {
  std::string name;
  std::optional<InfoDictionary> info;
  std::string ver;
  std::string bld;
};

TEST_F(LMVXPCInstallTest, CarriedVersionComesFromTheInfoDictionary) {
  // Only the Helper-prefixed keys count, and each one separately. A plain CFBundleVersion, a
  // non-string value or a missing dictionary leaves the string empty.
  const std::vector<InfoCase> cases = {
      {"both keys",
       InfoDictionary{{"HelperCFBundleShortVersionString", std::string("1.4")},
                      {"HelperCFBundleVersion", std::string("140")}},
       "1.4", "140"},
      {"neither key", InfoDictionary{{"CFBundleVersion", std::string("9")}}, "", ""},
      {"values not strings",
       InfoDictionary{{"HelperCFBundleShortVersionString", InfoOtherValue{}},
                      {"HelperCFBundleVersion", InfoOtherValue{}}},
       "", ""},
      {"one key", InfoDictionary{{"HelperCFBundleVersion", std::string("7")}}, "", "7"},
      {"no dictionary", std::nullopt, "", ""},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    bundle.info = c.info;
    const LMVXPC xpcService(platform());
    EXPECT_EQ(xpcService.ver(), c.ver);
    EXPECT_EQ(xpcService.bld(), c.bld);
  }
}

TEST_F(LMVXPCInstallTest, InstallBlessesTheHelperWithTheLoadingReferenceAndFreesBoth) {
  const LMVXPC xpcService(platform());
  EXPECT_EQ(xpcService.install(), std::nullopt);

  const auto creates = authorization.creates();
  ASSERT_EQ(creates.size(), 2u);
  // The flags values are compared exactly as the client passes them to each create.
  EXPECT_EQ(creates[0].rights, std::nullopt);
  EXPECT_EQ(creates[0].flags, 16u);
  EXPECT_EQ(creates[1].rights,
            (AuthorizationRights{{"com.apple.ServiceManagement.blesshelper", 0}}));
  EXPECT_EQ(creates[1].flags, 19u);

  const auto calls = blessing.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].domain, kSMDomainSystemLaunchd);
  EXPECT_EQ(calls[0].label, "com.lumaveil.mac.helper");
  // The bless call must use the second reference, the one that carries the bless right.
  EXPECT_EQ(calls[0].reference, creates[1].reference);
  EXPECT_TRUE(calls[0].succeeded);
  EXPECT_TRUE(helperFileInstalled());

  // Both references are freed, none twice or unknown, each with flags 0.
  EXPECT_TRUE(authorization.outstanding().empty());
  EXPECT_EQ(authorization.invalidFrees(), 0u);
  for (const auto& free : authorization.frees()) EXPECT_EQ(free.flags, 0u);
}

// creates is how many authorization references the install made before stopping.
struct FailureCase {
  std::string name;
  Refusal refusal;
  bool blessFails;
  std::optional<PlatformError> blessError;
  std::string description;
  size_t creates;
};

// Each failure as a user finally reads it; every reference made on the way is freed.
TEST_F(LMVXPCInstallTest, FailuresAreDescribedExactlyAndLeakNoReference) {
  // A refused empty reference stops after one create, and every later failure comes after both
  // creates. A bless error without text falls back to a generic description naming the error's
  // domain and code. A failure with no error at all reads "Unknown error".
  const std::vector<FailureCase> cases = {
      {"empty reference refused", Refusal::emptyReference, false, std::nullopt,
       "Helper installation error. Unable to get a valid empty authorization reference to load "
       "Helper daemon",
       1},
      {"loading reference refused", Refusal::loadingReference, false, std::nullopt,
       "Helper installation error. Unable to get a valid loading authorization reference to "
       "load Helper daemon",
       2},
      {"bless fails with an error", Refusal::none, true,
       PlatformError{"CFErrorDomainLaunchd", 2, "The helper tool is not signed."},
       "Helper installation error. Error while installing the Helper: The helper tool is not "
       "signed.",
       2},
      {"bless fails with an error without text", Refusal::none, true,
       PlatformError{"CFErrorDomainLaunchd", 8, std::nullopt},
       "Helper installation error. Error while installing the Helper: The operation couldn\u2019t "
       "be completed. (CFErrorDomainLaunchd error 8.)",
       2},
      {"bless fails without an error", Refusal::none, true, std::nullopt,
       "Helper installation error. Error while installing the Helper: Unknown error", 2},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // These locals shadow the fixture's members of the same names, so each case counts its own
    // creates and files.
    FakeAuthorization authorization;
    FakeFileManager files;
    FakeJobBlessing blessing(authorization, files);
    authorization.setRefusal(c.refusal);
    if (c.blessFails) blessing.fail(c.blessError);
    const LMVXPC xpcService(
        HelperClientPlatform{dispatch, bundle, files, authorization, blessing, xpc, output});

    const std::optional<XPCError> failure = xpcService.install();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), XPCError::Case::helperInstallation);
    EXPECT_EQ(failure->localizedDescription(), c.description);
    EXPECT_EQ(authorization.creates().size(), c.creates);
    EXPECT_TRUE(authorization.outstanding().empty());
    EXPECT_EQ(authorization.invalidFrees(), 0u);
    EXPECT_FALSE(files.fileExistsAtPath(LMVXPC::kHelperPath));
  }
}

}  // namespace
}  // namespace lumaveil::test
