#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "helper_client/lmv_xpc.h"
#include "platform/linux/xpc/linux_authorization.h"
#include "platform/linux/xpc/linux_job_blessing.h"
#include "tests/linux_xpc/helper_system.h"
#include "tests/support/captured_output.h"
#include "tests/support/fake_bundle.h"

namespace lumaveil::test {
namespace {

using linux_platform::LinuxAuthorization;
using Mode = LinuxAuthorization::Mode;

// The flags sent with the loading request. Flag value 16 is the contrasting case: with the bless
// right under Mode::allow it still succeeds but grants no right.
constexpr uint32_t kLoadingFlags = 19;
const AuthorizationRights kBlessRights{{"com.apple.ServiceManagement.blesshelper", 0}};

// The expected status of the empty request and of the loading request under one mode.
struct ModeCase {
  const char* name;
  Mode mode;
  OSStatus empty;
  OSStatus loading;
};

class AuthorizationModes : public testing::TestWithParam<ModeCase> {};

TEST_P(AuthorizationModes, AnswerTheEmptyAndTheLoadingRequest) {
  const ModeCase& c = GetParam();
  LinuxAuthorization authorization(c.mode);
  // The references start at 0, so a refused request that writes nothing shows as 0.
  AuthorizationRef empty = 0;
  AuthorizationRef loading = 0;
  EXPECT_EQ(authorization.AuthorizationCreate(nullptr, 16, &empty), c.empty);
  EXPECT_EQ(authorization.AuthorizationCreate(&kBlessRights, kLoadingFlags, &loading), c.loading);
  // A refused request hands out no reference.
  EXPECT_EQ(empty != 0, c.empty == errAuthorizationSuccess);
  EXPECT_EQ(loading != 0, c.loading == errAuthorizationSuccess);
  EXPECT_EQ(authorization.holdsRight(loading, kBlessRights[0].name),
            c.loading == errAuthorizationSuccess);
  // The empty request asked for no rights, so it never holds the bless right, even when it
  // succeeds.
  EXPECT_FALSE(authorization.holdsRight(empty, kBlessRights[0].name));
}

// Mode::deny refuses only the loading request, while Mode::denyEmpty refuses only the empty one.
INSTANTIATE_TEST_SUITE_P(
    Modes, AuthorizationModes,
    testing::Values(
        ModeCase{"Allow", Mode::allow, errAuthorizationSuccess, errAuthorizationSuccess},
        ModeCase{"Deny", Mode::deny, errAuthorizationSuccess, errAuthorizationCanceled},
        ModeCase{"DenyEmpty", Mode::denyEmpty, errAuthorizationDenied, errAuthorizationSuccess}),
    [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST(LinuxAuthorization, GrantsARightOnlyWhenAskedToExtendAndUntilFreed) {
  LinuxAuthorization authorization(Mode::allow);
  AuthorizationRef preAuthorizeOnly = 0;
  AuthorizationRef extended = 0;
  ASSERT_EQ(authorization.AuthorizationCreate(&kBlessRights, 16, &preAuthorizeOnly), 0);
  ASSERT_EQ(authorization.AuthorizationCreate(&kBlessRights, kLoadingFlags, &extended), 0);
  EXPECT_FALSE(authorization.holdsRight(preAuthorizeOnly, kBlessRights[0].name));
  EXPECT_TRUE(authorization.holdsRight(extended, kBlessRights[0].name));
  // Freeing revokes the right. A second free of the same reference is rejected.
  EXPECT_EQ(authorization.AuthorizationFree(extended, 0), errAuthorizationSuccess);
  EXPECT_FALSE(authorization.holdsRight(extended, kBlessRights[0].name));
  EXPECT_EQ(authorization.AuthorizationFree(extended, 0), -60002);  // errAuthorizationInvalidRef
}

TEST(LinuxAuthorization, ParsesTheCommandLineModes) {
  EXPECT_EQ(LinuxAuthorization::parseMode("allow"), Mode::allow);
  EXPECT_EQ(LinuxAuthorization::parseMode("deny"), Mode::deny);
  EXPECT_EQ(LinuxAuthorization::parseMode("deny-empty"), Mode::denyEmpty);
  // Parsing is case-sensitive, so a capitalised mode name is not recognised.
  EXPECT_EQ(LinuxAuthorization::parseMode("Deny"), std::nullopt);
}

class JobBlessing : public testing::Test {
 protected:
  // Under the default flags the returned reference holds the bless right.
  AuthorizationRef reference(uint32_t flags = kLoadingFlags) {
    AuthorizationRef created = 0;
    EXPECT_EQ(system.authorization.AuthorizationCreate(&kBlessRights, flags, &created), 0);
    return created;
  }
  // Blesses the HelperSystem's label in the system domain, leaving any error in the fixture's
  // error field.
  bool bless(AuthorizationRef authorization) {
    return system.blessing.SMJobBless(kSMDomainSystemLaunchd, HelperSystem::kLabel, authorization,
                                      &error);
  }

  HelperSystem system;
  std::optional<PlatformError> error;
};

TEST_F(JobBlessing, InstallsTheCarriedHelperAsAnExecutableCopy) {
  ASSERT_TRUE(bless(reference())) << error->description();
  struct stat info {};
  ASSERT_EQ(::stat(system.installedPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // The installed file must be a byte-identical copy of the one the bundle carries.
  EXPECT_EQ(readFile(system.installedPath()), readFile(system.carriedPath()));
  // Nothing but the helper is left in the folder: the temporary copy was renamed into place.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(system.installedPath()).parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(JobBlessing, ReplacesTheInstalledFileWithANewOne) {
  system.carry(LUMAVEIL_TEST_OLD_HELPER);
  ASSERT_TRUE(bless(reference()));
  struct stat before {};
  ::stat(system.installedPath().c_str(), &before);
  system.carry(LUMAVEIL_TEST_HELPER);
  ASSERT_TRUE(bless(reference()));
  struct stat after {};
  ::stat(system.installedPath().c_str(), &after);
  // A new file, not the old one rewritten: a running old helper keeps its own copy.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(readFile(system.installedPath()), readFile(LUMAVEIL_TEST_HELPER));
}

TEST_F(JobBlessing, RefusesAReferenceWithoutTheBlessRight) {
  // With flags 16 the reference exists but lacks the right, so blessing fails with code 4 and
  // installs nothing.
  EXPECT_FALSE(bless(reference(16)));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "CFErrorDomainLaunchd");
  EXPECT_EQ(error->code, 4);
  EXPECT_FALSE(std::filesystem::exists(system.installedPath()));
}

TEST_F(JobBlessing, ReportsAHelperMissingFromTheBundle) {
  // With no helper in the bundle, the failure (code 2) names the path where the helper was
  // expected.
  system.carryNothing();
  EXPECT_FALSE(bless(reference()));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "CFErrorDomainLaunchd");
  EXPECT_EQ(error->code, 2);
  EXPECT_NE(error->localizedDescription().find(system.carriedPath()), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(system.installedPath()));
}

// The helper client's installation through the stand-ins, as the host wires them.
struct InstallCase {
  const char* name;
  Mode mode;
  bool carried;
  std::optional<std::string> message;  // the installation error's message, none on success
};

class InstallThroughStandIns : public testing::TestWithParam<InstallCase> {};

TEST_P(InstallThroughStandIns, GivesTheSystemsAnswer) {
  const InstallCase& c = GetParam();
  HelperSystem system;
  if (!c.carried) system.carryNothing();
  LinuxAuthorization authorization(c.mode);
  linux_platform::LinuxJobBlessing blessing(system.root, system.bundlePath(), authorization);
  FakeBundle bundle;
  FakeFileManager files;
  CapturedOutput output;
  // The same authorization instance is given to both the blessing and the client, so the mode
  // chosen here decides every authorization step of install().
  LMVXPC xpc(HelperClientPlatform{system.dispatch, bundle, files, authorization, blessing,
                                  system.connector, output});

  std::optional<XPCError> failure = xpc.install();

  if (!c.message) {
    EXPECT_FALSE(failure) << failure->localizedDescription();
    EXPECT_TRUE(std::filesystem::exists(system.installedPath()));
    return;
  }
  ASSERT_TRUE(failure);
  std::string message = *c.message;
  // "$CARRIED" is 8 characters long and is replaced by this run's carried path, which differs with
  // each temporary root.
  if (auto at = message.find("$CARRIED"); at != std::string::npos) {
    message.replace(at, 8, system.carriedPath());
  }
  EXPECT_EQ(failure->localizedDescription(), "Helper installation error. " + message);
  EXPECT_FALSE(std::filesystem::exists(system.installedPath()));
}

// Each mode fails at a different step. denyEmpty fails at the empty reference, deny fails at the
// loading reference, and a missing helper fails inside blessing, whose message is wrapped in the
// client's prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallThroughStandIns,
    testing::Values(
        InstallCase{"Allowed", Mode::allow, true, std::nullopt},
        InstallCase{"EmptyAuthorizationRefused", Mode::denyEmpty, true,
                    "Unable to get a valid empty authorization reference to load Helper daemon"},
        InstallCase{"PromptCancelled", Mode::deny, true,
                    "Unable to get a valid loading authorization reference to load Helper daemon"},
        InstallCase{"HelperMissingFromTheBundle", Mode::allow, false,
                    "Error while installing the Helper: The helper tool $CARRIED is missing from "
                    "the application bundle"}),
    [](const testing::TestParamInfo<InstallCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumaveil::test
