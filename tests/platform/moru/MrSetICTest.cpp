/*
 * Checks that a holder forgets its pointer only when the caller names the one now held, so a
 * replaced owner cannot clear its successor.
 */
#include "moru/MrSetIC.h"

#include <gtest/gtest.h>

namespace {

TEST(CSetIC, ResetClearsOnlyTheInterfaceItNames) {
    int a = 0, b = 0;
    CSetIC holder;
    EXPECT_EQ(holder.GetInterface(), nullptr);
    holder.SetInterface(&a);
    holder.ResetInterface(&b);  // a stale owner: kept
    EXPECT_EQ(holder.GetInterface(), &a);
    holder.SetInterface(&b);
    EXPECT_EQ(holder.GetInterface(), &b);
    holder.ResetInterface(&b);
    EXPECT_EQ(holder.GetInterface(), nullptr);
}

}  // namespace
