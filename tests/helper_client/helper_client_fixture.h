/*
 * Gives helper-client tests a full HelperClientPlatform built from fakes that share one
 * VirtualDispatch, plus a HelperOwner double. carried() replaces the whole fake Info dictionary
 * with the helper's short version "1.0" and the given build, then constructs an LMVXPC on that
 * platform. FakeHelperOwner returns whatever proxy the test set. It records each resendSettings
 * call under a mutex, because those calls may arrive from the connection queue as well as the main
 * thread.
 */
#pragma once
// The platform of the helper client made of fakes, and an owner of a helper connection.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helper_client/lmv_xpc.h"
#include "tests/support/captured_output.h"
#include "tests/support/fake_authorization.h"
#include "tests/support/fake_bundle.h"
#include "tests/support/fake_xpc.h"
#include "tests/support/virtual_dispatch.h"

namespace lumaveil::test {

class HelperClientFixture : public ::testing::Test {
 protected:
  HelperClientPlatform platform() {
    return HelperClientPlatform{dispatch, bundle, files, authorization, blessing, xpc, output};
  }
  // The carried helper as the application's Info.plist describes it.
  LMVXPC carried(const std::string& build) {
    bundle.info = InfoDictionary{{"HelperCFBundleShortVersionString", std::string("1.0")},
                                 {"HelperCFBundleVersion", build}};
    return LMVXPC(platform());
  }
  void installHelperFile() { files.addFile(LMVXPC::kHelperPath); }
  bool helperFileInstalled() const { return files.fileExistsAtPath(LMVXPC::kHelperPath); }
  std::shared_ptr<FakeHelper> helper() const { return xpc.helper(); }

  VirtualDispatch dispatch;
  FakeBundle bundle;
  FakeFileManager files;
  FakeAuthorization authorization;
  // Members are built in declaration order, so authorization and files exist before blessing takes
  // them, and dispatch exists before xpc.
  FakeJobBlessing blessing{authorization, files};
  CapturedOutput output;
  FakeXPCConnector xpc{dispatch};
};

// An owner whose proxy the test sets; records what it is asked to re-send, and on which thread.
class FakeHelperOwner : public HelperOwner {
 public:
  explicit FakeHelperOwner(Dispatch& dispatch) : dispatch_(dispatch) {}

  std::shared_ptr<LMVHelperProtocol> currentRemote() override {
    std::lock_guard lock(mutex_);
    return remote_;
  }
  std::string coreLibraryPath() const override { return "/x/core.dylib"; }
  void resendSettings(std::shared_ptr<LMVHelperProtocol> proxy) override {
    std::lock_guard lock(mutex_);
    resent_.push_back(std::move(proxy));
    // Once any resend has happened on the main thread, this flag stays true.
    resentOnMainThread_ = resentOnMainThread_ || dispatch_.isMainThread();
  }

  void setRemote(std::shared_ptr<LMVHelperProtocol> proxy) {
    std::lock_guard lock(mutex_);
    remote_ = std::move(proxy);
  }
  std::vector<std::shared_ptr<LMVHelperProtocol>> resent() const {
    std::lock_guard lock(mutex_);
    return resent_;
  }
  bool resentOnMainThread() const {
    std::lock_guard lock(mutex_);
    return resentOnMainThread_;
  }

 private:
  Dispatch& dispatch_;
  mutable std::mutex mutex_;
  std::shared_ptr<LMVHelperProtocol> remote_;
  std::vector<std::shared_ptr<LMVHelperProtocol>> resent_;
  bool resentOnMainThread_ = false;
};

}  // namespace lumaveil::test
