#include <gtest/gtest.h>

#include <string>

#include "helper_client/lmv_xpc.h"

namespace lumaveil::test {
namespace {

constexpr auto ascending = NSComparisonResult::orderedAscending;
constexpr auto same = NSComparisonResult::orderedSame;
constexpr auto descending = NSComparisonResult::orderedDescending;

struct Case {
  std::string running;
  std::string carried;
  NSComparisonResult expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << '"' << c.running << "\" against \"" << c.carried << '"';
}

class CompareVersionsTest : public ::testing::TestWithParam<Case> {};

TEST_P(CompareVersionsTest, OrdersRunningAgainstCarried) {
  const Case& c = GetParam();
  EXPECT_EQ(compareVersions(c.running, c.carried), c.expected);
}

NSComparisonResult reversed(NSComparisonResult order) {
  return static_cast<NSComparisonResult>(-static_cast<int>(order));
}

// The order is antisymmetric: swapping the sides reverses every answer.
TEST_P(CompareVersionsTest, SwappingTheSidesReversesTheOrder) {
  const Case& c = GetParam();
  EXPECT_EQ(compareVersions(c.carried, c.running), reversed(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Builds, CompareVersionsTest,
    ::testing::Values(
        // Padding with "0" pieces.
        Case{"1.2", "1.2.0", same}, Case{"1", "1.0.0.0", same}, Case{"2", "1.9.9", descending},
        Case{"1.2", "1.2.1", ascending},
        // Digit runs by value, not by text.
        Case{"1.9", "1.10", ascending}, Case{"10", "9", descending},
        Case{"1.2.10", "1.2.9", descending}, Case{"1.2.3", "1.2.3", same},
        // Empty builds: one empty piece, a proper prefix of anything longer.
        Case{"", "7", ascending}, Case{"", "", same}, Case{"", "0", ascending},
        Case{"", "1.0", ascending},
        // Empty pieces count: "1..2" is 1, "", 2, and "." sorts before any digit.
        Case{"1..2", "1.0.2", ascending}, Case{"1..2", "1.2", ascending},
        Case{"1..2", "1..2", same}, Case{"1.", "1.0", ascending},
        // Letters by character code, case-sensitively; a proper prefix first.
        Case{"1.2a", "1.2b", ascending}, Case{"1.2B", "1.2a", ascending},
        Case{"1.2a", "1.2", descending}, Case{"a", "A", descending},
        Case{"1.2-beta", "1.2-alpha", descending}, Case{"1a10", "1a9", descending},
        Case{"b", "10", descending},
        // Digit runs beyond 64 bits compare by value.
        Case{"18446744073709551616", "18446744073709551615", descending},
        Case{"99999999999999999999999", "100000000000000000000000", ascending},
        Case{"1.123456789012345678901234567890", "1.123456789012345678901234567891", ascending},
        Case{"1.99999999999999999999", "2", ascending},
        // Equal values with different leading zeros are the same; the comparison goes on.
        Case{"01", "1", same}, Case{"1.01", "1.1", same},
        Case{"0000000000000000000000000001", "1", same}, Case{"01.2", "1.3", ascending},
        Case{"1.00", "1", same}));

}  // namespace
}  // namespace lumaveil::test
