/*
 * Checks the exact user-facing text of each error kind: installation and connection errors prefix
 * their message, the unknown error has no prefix, and an empty message keeps the trailing space.
 */
#include "helper_client/xpc_error.h"

#include <gtest/gtest.h>

namespace lumaveil::test {
namespace {

TEST(XPCErrorTest, DescriptionsAsShownToTheUser) {
  EXPECT_EQ(XPCError::helperInstallation("m").localizedDescription(),
            "Helper installation error. m");
  EXPECT_EQ(XPCError::helperConnection("m").localizedDescription(), "Helper connection error. m");
  EXPECT_EQ(XPCError::unknown().localizedDescription(), "Unknown error");
  EXPECT_EQ(XPCError::helperConnection("").errorDescription(), "Helper connection error. ");
}

}  // namespace
}  // namespace lumaveil::test
