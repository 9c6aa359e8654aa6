/*
 * Compares the codec table field by field with a second copy written out here, so that a changed
 * value or a moved row shows up as a failure carrying its position. Channels, bFlag and index
 * follow one rule for the whole table and are checked without a column in rows.
 */
#include "foundation/CodecDescriptorTable.h"

#include <gtest/gtest.h>

#include <string>

TEST(CodecDescriptorTable, RowsInOrder) {
    struct Row {
        int pltype;
        const char* plname;
        const char* payload;
        int plfreq, pacsize, rate;
    } rows[] = {
        {0, "QIXAE_G711_ULAW", "PCMU", 8000, 160, 64000},
        {8, "QIXAE_G711_ALAW", "PCMA", 8000, 160, 64000},
        {9, "QIXAE_G722", "ITU_G722", 8000, 160, 64000},
        {102, "QIXAE_iLBC", "iLBC", 8000, 240, 13300},
        {101, "QIXAE_OPUS", "OPUS", 48000, 960, 60000},
        {13, "WebRTC_CNG_RFC3389", "CN", 8000, 240, 32000},
        {113, "WebRTC_Redundancy", "red", 8000, 0, 2000},
        {18, "QIXAE_G729_AB", "ITU_G729", 8000, 160, 8000},
        {103, "QIXAE_G7221_24Kbps", "ITU_G722.1", 16000, 320, 24000},
        {104, "QIXAE_G7221_32Kbps", "ITU_G722.1", 16000, 320, 32000},
        {105, "QIXAE_ORBIAN_HP", "ORBIAN_HP", 48000, 960, 6000},
        {106, "QIXAE_ORBIAN_ULP", "ORBIAN_ULP", 48000, 960, 6000},
        {107, "QIXAE_G7222", "ITU_G722.2", 16000, 320, 6600},
    };
    // The bound comes from the table, so rows needs an entry at the same position for each
    // descriptor; a codec added there must be added here too.
    for (int i = 0; i < kCodecDescriptorCount; ++i) {
        const CodecDescriptor& c = CodecDescriptorTable[i];
        EXPECT_EQ(rows[i].pltype, c.pltype) << i;
        // Wrapping one side in std::string compares the characters rather than addresses.
        EXPECT_EQ(std::string(rows[i].plname), c.plname) << i;
        EXPECT_STREQ(rows[i].payload, c.payloadName) << i;
        EXPECT_EQ(rows[i].plfreq, c.plfreq) << i;
        EXPECT_EQ(rows[i].pacsize, c.pacsize) << i;
        EXPECT_EQ(1, c.channels) << i;
        EXPECT_EQ(rows[i].rate, c.rate) << i;
        EXPECT_EQ(0, c.bFlag) << i;
        // index is the position in the table, not the payload type: OPUS has pltype 101 but index
        // 4.
        EXPECT_EQ(static_cast<uint32_t>(i), c.index) << i;
    }
}
