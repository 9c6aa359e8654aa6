/*
 * Checks the audio device record: its defaults, comparison, copying, the masking of device names
 * for logs, and the wave format layout. MakeDevice builds records whose stored lengths match their
 * texts, and the tests then change single fields. Comparison decides whether two records name the
 * same device, so it skips details such as the sample rate. Copying must cope with lengths larger
 * than the arrays they describe.
 */
#include "foundation/QixAEdeviceID.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/QixWaveFormat.h"

namespace {

// strcpy has no bound, so both texts must fit the record's arrays. The stored lengths leave out
// the terminator.
QixAEdeviceID MakeDevice(const char* name, const char* uid) {
    QixAEdeviceID d;
    std::strcpy(d.sFriendlyName, name);
    d.nFriendlyNameLen = static_cast<uint32_t>(std::strlen(name));
    std::strcpy(d.sCoreID, uid);
    d.nCoreIDLen = static_cast<uint32_t>(std::strlen(uid));
    return d;
}

}  // namespace

TEST(QixAEdeviceID, FreshRecordDefaults) {
    QixAEdeviceID d;
    EXPECT_EQ(0u, d.flow);  // a forgotten record names a capture device
    EXPECT_EQ(-1, d.nBTMode);
    EXPECT_EQ(-1, d.nFormFactor);
    EXPECT_EQ(44100u, d.nSampleRate);
    EXPECT_EQ(0u, d.nCoreIDLen);
    EXPECT_EQ('\0', d.sFriendlyName[0]);
}

TEST(QixAEdeviceID, CompareIgnoresWaveIdAndRateButNeedsTexts) {
    QixAEdeviceID a = MakeDevice("Built-in Mic", "BuiltInMicUID");
    QixAEdeviceID b = a;
    // Wave id, sample rate and device type may all differ at once without making it another
    // device.
    b.dwWaveID = 77;
    b.nSampleRate = 16000;
    b.nDeviceType = 3;
    EXPECT_TRUE(CompareDeviceId(a, b));

    b.flow = QIXAE_DEVICE_RENDER;
    EXPECT_FALSE(CompareDeviceId(a, b));
    // Starting again from a each time leaves one difference per check, so a failure points at a
    // single field.
    b = a;
    b.nFormFactor = 2;
    EXPECT_FALSE(CompareDeviceId(a, b));
    b = a;
    b.sCoreID[0] = 'X';
    EXPECT_FALSE(CompareDeviceId(a, b));
    b = a;
    b.sFriendlyName[0] = 'b';  // case-sensitive
    EXPECT_FALSE(CompareDeviceId(a, b));

    // Empty core ids never compare equal, even when every byte matches.
    QixAEdeviceID e1, e2;
    EXPECT_FALSE(CompareDeviceId(e1, e2));
}

TEST(QixAEdeviceID, CopyClampsLengthsAndKeepsBytesBeyond) {
    QixAEdeviceID src = MakeDevice("Speaker", "uid-1");
    src.flow = QIXAE_DEVICE_EXTERNAL_RENDER;
    src.dwWaveID = 9;
    src.nBTMode = 2;
    src.nFormFactor = 5;
    src.nSampleRate = 48000;
    // Fills the array to its last byte without a terminator, so the copy has to go by the length
    // and not by the text's end.
    std::memset(src.sUSBSerialNum, 'S', sizeof src.sUSBSerialNum);
    src.nUSBSerialNumLen = 5000;      // beyond its 256-byte capacity
    src.nFriendlyNameLen = 99999;     // beyond 1024

    QixAEdeviceID dst;
    std::memset(dst.sGUID, 'G', 10);
    CopyDeviceId(&dst, &src);
    EXPECT_EQ(QIXAE_DEVICE_EXTERNAL_RENDER, dst.flow);
    EXPECT_EQ(9u, dst.dwWaveID);
    // The oversized lengths are cut to the capacities, 99999 to 1024 and 5000 to 256, and the
    // clamped values are what dst stores.
    EXPECT_EQ(1024u, dst.nFriendlyNameLen);
    EXPECT_EQ(256u, dst.nUSBSerialNumLen);
    EXPECT_EQ('S', dst.sUSBSerialNum[255]);
    EXPECT_STREQ("uid-1", dst.sCoreID);
    EXPECT_EQ(5u, dst.nCoreIDLen);
    EXPECT_EQ(0u, dst.nGUIDLen);
    EXPECT_EQ('G', dst.sGUID[0]);  // nothing copied, earlier content stays
    EXPECT_EQ(2, dst.nBTMode);
    EXPECT_EQ(5, dst.nFormFactor);
    EXPECT_EQ(48000u, dst.nSampleRate);

    QixAEdeviceID untouched = dst;
    CopyDeviceId(&dst, nullptr);
    EXPECT_EQ(0, std::memcmp(&untouched, &dst, sizeof dst));
}

TEST(QixAEdeviceID, MaskNameForLog) {
    // Without "'s", characters 0, 3, 6 and so on become '*', except the last one: "Speaker" loses
    // 'S' and 'a' but keeps its final 'r' at index 6. With "'s", whatever stands before it becomes
    // six stars, so neither the owner's name nor its length shows.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"A", "A"},
        {"AB", "*B"},
        {"abc", "*bc"},
        {"Speaker", "*pe*ker"},
        {"John's AirPods", "******'s AirPods"},
        {"'s Mic", "******'s Mic"},
        {"Al's", "******'s"},
        {"abcdefgh", "*bc*ef*h"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, MaskNameForLog(c.in)) << c.in;
}

TEST(QixWaveFormat, LayoutAndHelper) {
    static_assert(sizeof(QixWaveFormat) == 28, "28 bytes");
    QixWaveFormat f = MakeQixWaveFormat(48000, 2, 32);
    EXPECT_EQ(28u, f.dwSize);
    EXPECT_EQ(1u, f.formattag);
    // 2 channels of 32 bits make 8 bytes per frame, and 48000 frames a second give 384000 bytes.
    EXPECT_EQ(8u, f.nBlockAlign);
    EXPECT_EQ(384000u, f.nAvgBytesPerSec);
    EXPECT_EQ(0u, f.bNonInterleaved);
}
