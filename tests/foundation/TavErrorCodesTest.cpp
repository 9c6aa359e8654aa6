/*
 * Pins the numeric values of the status codes and checks the helpers that classify a code or
 * choose one from an index or a share; the tests share no state and can run in any order.
 */
#include "foundation/TavErrorCodes.h"

#include <gtest/gtest.h>

TEST(TavErrorCodes, ValuesAreTheExactConstants) {
    EXPECT_EQ(0u, TAV_S_OK);
    EXPECT_EQ(0x46004006u, TAV_E_POINTER);
    EXPECT_EQ(0x46004128u, TAV_E_WRONG_STATE);
    EXPECT_EQ(0x46014100u, TAV_E_AUDIO_FAIL);
    EXPECT_EQ(0x4601411Du, TAV_E_MIC_ACCESS_DENIED);
    // 0x46014129 is followed directly by 0x46014130: no hexadecimal letters between.
    EXPECT_EQ(0x46014129u, TAV_E_GET_MIC_VOLUME_FAILED);
    EXPECT_EQ(0x46014130u, TAV_E_GET_SPEAKER_VOLUME_FAILED);
    EXPECT_EQ(0x46019110u, TAV_S_SCK_START_FAILED);
    EXPECT_EQ(0x46020410u, TAV_E_NO_FRAME_DECODE_D);
}

TEST(TavErrorCodes, DeviceStatusRangeExcludesOtherStatuses) {
    EXPECT_TRUE(TavIsDeviceStatus(TAV_S_CAPTURE_START_PENDING));
    EXPECT_TRUE(TavIsDeviceStatus(TAV_S_CAPTURE_STOPPED));
    // A bare number, so the check covers a value inside the range and not just named constants.
    EXPECT_TRUE(TavIsDeviceStatus(0x46019050u));
    EXPECT_TRUE(TavIsDeviceStatus(TAV_S_PLAYBACK_STOPPED));
    EXPECT_FALSE(TavIsDeviceStatus(TAV_S_DPC_APPLIED));
    EXPECT_FALSE(TavIsDeviceStatus(TAV_S_SCK_START_FAILED));
    EXPECT_FALSE(TavIsDeviceStatus(0));
}

TEST(TavErrorCodes, SystemAudioFailureTable) {
    // The codes are not base plus k: index 1 gives 0x46019109 but index 2 gives 0x46019110, where
    // adding would give 0x4601910A.
    const uint32_t expected[] = {0x46019108u, 0x46019109u, 0x46019110u, 0x46019111u, 0x46019112u, 0x46019113u};
    for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(expected[k], TavSckFailureCode(k)) << k;
    // Six is the first index past the table; it must yield 0.
    EXPECT_EQ(0u, TavSckFailureCode(6));
    EXPECT_EQ(0u, TavSckFailureCode(1000));
}

TEST(TavErrorCodes, CallbackDropBands) {
    // Each band includes its lower edge: 0.29 still gives 0x46020411, while 0.3 gives 0x46020412.
    // Shares below 0.1 give 0, and those above 1.0 keep the top code.
    struct Case {
        double share;
        uint32_t code;
    } cases[] = {
        {0.0, 0},          {0.0999, 0},       {0.1, 0x46020411u}, {0.29, 0x46020411u},
        {0.3, 0x46020412u}, {0.49, 0x46020412u}, {0.5, 0x46020413u}, {0.79, 0x46020413u},
        {0.8, 0x46020414u}, {0.999, 0x46020414u}, {1.0, 0x46020415u}, {1.7, 0x46020415u},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, TavCallbackDropSubCode(c.share)) << c.share;
}
