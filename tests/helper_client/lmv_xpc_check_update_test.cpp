/*
 * Tests how the update check completes for each kind of version reply from the helper. A recorder
 * collects every completion value and whether it ran on the main queue. Each test sets a build or
 * a canned reply on the fixture's fake helper, starts the check, then drains or advances the fake
 * dispatch past the five-second timer. The outcomes are optional booleans: true after an install,
 * false when no install is needed, and none when there is no proxy, the install fails or no reply
 * arrives in time.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helper_client/lmv_helper_proxy.h"
#include "helper_client/lmv_xpc.h"
#include "tests/helper_client/helper_client_fixture.h"

namespace lumaveil::test {
namespace {

using ReplyMode = FakeHelper::ReplyMode;

// Every outcome the update check completes with, and whether it came on the main queue.
class OutcomeRecorder {
 public:
  // The dispatch is only read when a completion runs, to note whether that completion ran on the
  // main queue.
  explicit OutcomeRecorder(Dispatch& dispatch) : dispatch_(dispatch) {}
  // The returned closure captures this, so the recorder must outlive every completion handed out.
  // Each call appends one outcome and one queue flag, so both vectors stay the same length.
  UpdateCheckCompletion completion() {
    return [this](std::optional<bool> outcome) {
      // Completions may arrive from the connection's queue or from the main queue, so appends and
      // reads share one mutex.
      std::lock_guard lock(mutex_);
      outcomes_.push_back(outcome);
      onMain_.push_back(dispatch_.isMainThread());
    };
  }
  // Returns a copy taken under the lock, so the test can compare it while later completions keep
  // appending.
  std::vector<std::optional<bool>> outcomes() const {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }
  std::vector<bool> onMain() const {
    std::lock_guard lock(mutex_);
    return onMain_;
  }

 private:
  Dispatch& dispatch_;
  mutable std::mutex mutex_;
  std::vector<std::optional<bool>> outcomes_;
  std::vector<bool> onMain_;
};

// Each check wraps the fixture's fake helper in a fresh proxy and reports to the shared recorder.
class CheckUpdateTest : public HelperClientFixture {
 protected:
  void check(const LMVXPC& xpcService) {
    xpcService.checkUpdate(std::make_shared<LMVHelperProxy>(helper()), recorder.completion());
  }

  // dispatch is a member of the base fixture, so it already exists when this initializer runs.
  OutcomeRecorder recorder{dispatch};
};

using Outcomes = std::vector<std::optional<bool>>;

TEST_F(CheckUpdateTest, WithoutAProxyLogsAndCompletesWithNoneOnce) {
  // A null proxy completes at once, before any time passes, and later time adds no second
  // completion.
  carried("7").checkUpdate(nullptr, recorder.completion());
  EXPECT_EQ(recorder.outcomes(), Outcomes{std::nullopt});
  dispatch.advanceSeconds(10);
  EXPECT_EQ(recorder.outcomes(), Outcomes{std::nullopt});
  EXPECT_EQ(output.stdoutLines(), std::vector<std::string>{"Helper not initialized"});
}

// One comparison case: running is the helper's build, carried is the bundle's
// HelperCFBundleVersion, and installs is the expected outcome.
struct BuildCase {
  std::string name;
  std::optional<XPCValues> reply;  // none: the helper's default with `running` as build
  std::string running;
  std::string carried;
  bool installs;
};

// Completes once, after the reply and on the connection's queue: true when an older helper was
// replaced, false otherwise; the timer that fires later changes nothing.
TEST_F(CheckUpdateTest, ReplyDecidesWhetherToInstall) {
  // Versions are compared part by part as numbers: "1.2" equals "1.2.0", and "1.9" is older than
  // "1.10" because 9 < 10. An empty, missing or non-string running build installs. An empty
  // carried build never installs. In the last case the reply's first value "0.0.1" is ignored and
  // build "5" equals carried "5", so nothing is installed.
  const std::vector<BuildCase> cases = {
      {"padded equal", std::nullopt, "1.2", "1.2.0", false},
      {"older by value", std::nullopt, "1.9", "1.10", true},
      {"newer", std::nullopt, "2", "1.9.9", false},
      {"running empty", std::nullopt, "", "7", true},
      {"running missing", XPCValues{}, "", "7", true},
      {"running not a string", XPCValues{"7", int32_t{9}}, "", "7", true},
      {"carried empty", std::nullopt, "7", "", false},
      {"both empty", std::nullopt, "", "", false},
      {"only the build counts", XPCValues{"0.0.1", "5"}, "", "5", false},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A file manager and a blessing local to each case keep one case's install from making the
    // next case see the helper as installed.
    FakeFileManager installed;
    FakeJobBlessing blessingHere(authorization, installed);
    OutcomeRecorder outcomes(dispatch);
    helper()->setBuild(c.running);
    if (c.reply) {
      helper()->setReply("getVersion", *c.reply);
    } else {
      helper()->clearReply("getVersion");
    }
    // The carried build is read from the bundle, so it must be set before the service is
    // constructed.
    bundle.info = InfoDictionary{{"HelperCFBundleVersion", c.carried}};
    const LMVXPC xpcService(HelperClientPlatform{dispatch, bundle, installed, authorization,
                                                 blessingHere, xpc, output});

    xpcService.checkUpdate(std::make_shared<LMVHelperProxy>(helper()), outcomes.completion());
    // Draining delivers the reply, which completes on the connection's queue and not on the main
    // queue.
    dispatch.runUntilIdle();
    EXPECT_EQ(outcomes.outcomes(), Outcomes{c.installs});
    EXPECT_EQ(outcomes.onMain(), std::vector<bool>{false});
    EXPECT_EQ(blessingHere.calls().size(), c.installs ? 1u : 0u);
    EXPECT_EQ(installed.fileExistsAtPath(LMVXPC::kHelperPath), c.installs);
    // Six seconds is past the five-second timer, and the single outcome stays unchanged.
    dispatch.advanceSeconds(6);
    EXPECT_EQ(outcomes.outcomes(), Outcomes{c.installs});
  }
  EXPECT_TRUE(output.stdoutLines().empty());
  EXPECT_TRUE(authorization.outstanding().empty());
}

TEST_F(CheckUpdateTest, FailedInstallLogsItsDescriptionAndCompletesWithNoneOnce) {
  // Running build "1" is older than carried "2", so the check goes on to install, and the loading
  // authorization is refused.
  helper()->setBuild("1");
  authorization.setRefusal(FakeAuthorization::Refusal::loadingReference);
  check(carried("2"));
  dispatch.advanceSeconds(6);
  EXPECT_EQ(recorder.outcomes(), Outcomes{std::nullopt});
  EXPECT_EQ(output.stdoutLines(),
            std::vector<std::string>{"Helper installation error. Unable to get a valid loading "
                                     "authorization reference to load Helper daemon"});
  EXPECT_FALSE(helperFileInstalled());
}

TEST_F(CheckUpdateTest, NoReplyCompletesWithNoneAtFiveSecondsOnTheMainQueue) {
  // With no reply, only the timer can complete the check.
  helper()->setReplyMode("getVersion", ReplyMode::never);
  check(carried("2"));
  dispatch.advanceSeconds(4.9);
  EXPECT_TRUE(recorder.outcomes().empty());
  dispatch.advanceSeconds(0.1);
  EXPECT_EQ(recorder.outcomes(), Outcomes{std::nullopt});
  EXPECT_EQ(recorder.onMain(), std::vector<bool>{true});
  dispatch.advanceSeconds(60);
  EXPECT_EQ(recorder.outcomes(), Outcomes{std::nullopt});
  // The check sends getVersion and nothing else, even after the timeout.
  EXPECT_EQ(helper()->methods(), std::vector<std::string>{"getVersion"});
}

// The timer does not mark the check as answered: a reply after six seconds completes again,
// this time with the reply's outcome.
TEST_F(CheckUpdateTest, LateReplyCompletesASecondTimeWithItsOutcome) {
  // Build "1" is older than carried "2" and installs. Build "3" is newer and does not.
  for (const auto& [running, outcome] : {std::pair{"1", true}, std::pair{"3", false}}) {
    SCOPED_TRACE(running);
    OutcomeRecorder outcomes(dispatch);
    helper()->setBuild(running);
    helper()->setReplyMode("getVersion", ReplyMode::late);
    carried("2").checkUpdate(std::make_shared<LMVHelperProxy>(helper()), outcomes.completion());
    dispatch.advanceSeconds(6);
    EXPECT_EQ(outcomes.outcomes(), Outcomes{std::nullopt});
    // One held getVersion reply is released, one second after the timer already completed with
    // none.
    EXPECT_EQ(helper()->releaseHeld("getVersion"), 1u);
    dispatch.runUntilIdle();
    EXPECT_EQ(outcomes.outcomes(), (Outcomes{std::nullopt, outcome}));
    EXPECT_EQ(outcomes.onMain(), (std::vector<bool>{true, false}));
  }
  // The blessing and helper file are the fixture's and shared across both rounds, so only the
  // first round's install shows up.
  EXPECT_EQ(blessing.calls().size(), 1u);
  EXPECT_TRUE(helperFileInstalled());
}

}  // namespace
}  // namespace lumaveil::test
