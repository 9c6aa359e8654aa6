/*
 * Follows one statistics entity from creation through its update calls to release, reading the
 * recorded values back through a snapshot.
 */
#include "stovara/StatEntity.h"

#include <gtest/gtest.h>

namespace {

TEST(StovaraEntity, CreateRecordRelease) {
    // Counts are compared with this baseline, so entities held elsewhere in the process do not
    // matter.
    std::size_t before = tavStore::StovaraEntityCount();
    tavStore::StovaraEntity* e = nullptr;
    ASSERT_EQ(createStovaraEntity(3, 1234, &e), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetCallId(), 1234u);
    EXPECT_EQ(e->GetEntityType(), 3);
    unsigned char rec[28] = {0};
    // A nonzero byte inside the record shows that its contents are kept, not just its length.
    rec[16] = 60;
    e->updateSendCodecInfo(rec, sizeof rec);
    e->updatePayloadType(1, 101);
    e->updateE2EDelay(1, 10, 90, 40);
    auto s = e->GetSnapshot();
    EXPECT_EQ(s.sendCodecInfo.size(), 28u);
    EXPECT_EQ(s.sendCodecInfo[16], 60);
    EXPECT_EQ(s.payloadType, 101);
    EXPECT_EQ(s.e2eMax, 90);
    EXPECT_EQ(tavStore::StovaraEntityCount(), before + 1);
    EXPECT_EQ(releaseStovaraEntity(3, 1234, e), 0);
    EXPECT_EQ(tavStore::StovaraEntityCount(), before);
    // Failures carry bits 12-15, as callers test.
    int r = createStovaraEntity(0, 1, nullptr);
    EXPECT_NE(r & 0xF000, 0);
    EXPECT_NE(releaseStovaraEntity(0, 1, nullptr), 0);
}

}  // namespace
