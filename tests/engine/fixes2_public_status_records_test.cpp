// GetAudioStatus 2 and 5 fill records that hold strings: an application
// reaches both record types through the engine interface header alone and
// hands in constructed records (this file includes nothing else of ours).
#include <gtest/gtest.h>

#include "engine/IQixAudioEngine.h"

namespace {

TEST(PublicStatusRecords, StatusesTwoAndFiveFillConstructedRecordsFromTheInterfaceHeader) {
    IQixAudioEngine* engine = nullptr;
    ASSERT_EQ(CreateAudioEngineInst(&engine, 48000, false, 77), 0);
    ASSERT_EQ(engine->Init(), 0);

    QoEMStaticsRecord qoe;
    qoe.mosText = "left by the caller";
    const int qoeResult = engine->GetAudioStatus(&qoe, static_cast<int>(sizeof qoe), static_cast<AudioStatusName>(2));
    // No stream was received: either the reset statistics or a refusal that
    // leaves the caller's record as it was.
    if (qoeResult == 0) {
        EXPECT_EQ(qoe.mosText, "");
    } else {
        EXPECT_EQ(qoe.mosText, "left by the caller");
    }

    tagQIXAEAudioDataMetics call;
    EXPECT_EQ(engine->GetAudioStatus(&call, static_cast<int>(sizeof call), static_cast<AudioStatusName>(5)), 0);
    // The size check stays: one byte short is refused.
    EXPECT_NE(engine->GetAudioStatus(&call, static_cast<int>(sizeof call) - 1, static_cast<AudioStatusName>(5)), 0);
    EXPECT_NE(engine->GetAudioStatus(&qoe, static_cast<int>(sizeof qoe) - 1, static_cast<AudioStatusName>(2)), 0);

    EXPECT_EQ(engine->Terminate(), 0);
    EXPECT_EQ(DeleteAudioEngineInst(engine), 0);
}

}  // namespace
