#pragma once
// Records what an error completion receives; a second call fails the test.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/platform_error.h"

namespace lumaveil::test {

class CompletionProbe {
 public:
  ErrorCompletion callback() {
    return [calls = calls_](std::optional<PlatformError> error) {
      if (!calls->empty()) ADD_FAILURE() << "completion called more than once";
      calls->push_back(std::move(error));
    };
  }
  bool called() const { return !calls_->empty(); }
  // Called, and with no error.
  bool succeeded() const { return called() && !calls_->front(); }
  std::optional<PlatformError> error() const { return called() ? calls_->front() : std::nullopt; }

 private:
  std::shared_ptr<std::vector<std::optional<PlatformError>>> calls_ =
      std::make_shared<std::vector<std::optional<PlatformError>>>();
};

}  // namespace lumaveil::test
