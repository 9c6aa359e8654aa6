/*
 * Tests the settings object: what its constructor takes from the defaults store, how its setters
 * and flags behave, which bytes the two partial device-property setters copy, and whether one
 * thread can write while another reads. The first three tests run on one thread and compare exact
 * values; the last runs a writer against a reader and counts inconsistent reads. Whole records go
 * through Load, Store and Update, so a check works on its own copy of a record.
 */
#include "foundation/Varod.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/AudioDefaultSettings.h"
#include "moru/MrTrace.h"

TEST(Varod, FillsFromTheStore) {
    CMrScopedTraceCapture quiet(4);
    ulmarin::Varod v(42);
    // Looked up with the object's own id, so the expectations follow the store's answers instead
    // of repeating fixed numbers.
    CAudioDefaultSettings* store = CAudioDefaultSettings::getInstance(42);
    EXPECT_EQ(42u, v.m_uEngineId);
    EXPECT_EQ(store->getAECType(true), v.m_nAECType);
    EXPECT_EQ(static_cast<int>(store->getAECType(false)), v.m_nAECTypeCommMode);
    EXPECT_EQ(store->getNSType(), v.m_nNSType);
    EXPECT_EQ(store->getDAGCTypeParameters(), v.GetDAGCTypeParameters());
    EXPECT_EQ(store->getCaptureMode(), v.m_nCaptureMode);
    EXPECT_EQ(store->getPlaybackMode(), v.m_nPlaybackMode);
    EXPECT_FALSE(v.GetVPIOFlag());
    EXPECT_EQ(0xFFFFFFFFu, v.m_uMicVolume);
    EXPECT_EQ(-1, v.m_nBypassPlaybackNR);
    EXPECT_EQ(10u, v.m_uFrameDurationMs);
    EXPECT_TRUE(v.GetECEnable());
    EXPECT_TRUE(v.m_bPlaybackCNG);
    EXPECT_FLOAT_EQ(1.0f, v.m_dagcParamsV2[4]);
    EXPECT_EQ(0u, v.m_micLevelMetrics[15]);
    // The three formats start out equal and consistent: 1 channel of 16 bits makes a 2-byte block,
    // and 48000 blocks a second make 96000 bytes.
    for (const QixWaveFormat& f : {v.m_workingFormat.Load(), v.m_captureFormat.Load(), v.m_playbackFormat.Load()}) {
        EXPECT_EQ(28u, f.dwSize);
        EXPECT_EQ(0u, f.formattag);
        EXPECT_EQ(1u, f.nChannels);
        EXPECT_EQ(48000u, f.nSamplesPerSec);
        EXPECT_EQ(96000u, f.nAvgBytesPerSec);
        EXPECT_EQ(2u, f.nBlockAlign);
        EXPECT_EQ(16u, f.wBitsPerSample);
    }
    EXPECT_EQ(0u, v.m_sharingFormat.Load().dwSize);
    EXPECT_EQ('\0', v.m_szMicDeviceText.Load().text[0]);

    ulmarin::Varod d;
    EXPECT_EQ(0xFFFFFFFFu, d.m_uEngineId);
}

TEST(Varod, PropertyFlagsAndAccessors) {
    ulmarin::Varod v(1);
    v.m_deviceProperty.Update([](tagAudioDeviceProperty& p) { p.bMicRawDataMode = 0; });
    v.SetRawDataModeForMic(true);  // only switches off
    EXPECT_FALSE(v.GetRawDataModeForMic());
    // The flag is raised directly in the record because the setter cannot raise it; otherwise the
    // next call would have nothing to clear.
    v.m_deviceProperty.Update([](tagAudioDeviceProperty& p) { p.bMicRawDataMode = 1; });
    v.SetRawDataModeForMic(false);
    EXPECT_FALSE(v.GetRawDataModeForMic());

    v.SetMultiChannelPreprocessFlag(true);
    EXPECT_TRUE(v.GetMultiChannelPreprocessFlag());
    // With music mode on, the getter answers false although the flag was set just before.
    v.SetMusicModeFlagForMultiChannelPreprocess(true);
    EXPECT_FALSE(v.GetMultiChannelPreprocessFlag());

    tagDagcTypeSettings pair{1, 2};
    EXPECT_EQ(0, v.SetDAGCTypeParameters(&pair));
    // Null is refused with 3 and leaves the earlier pointer in place. The object keeps the
    // address, not a copy, so the pair must outlive its use.
    EXPECT_EQ(3, v.SetDAGCTypeParameters(nullptr));
    EXPECT_EQ(&pair, v.GetDAGCTypeParameters());

    // All five start set, so each flag that a reset clears shows up. A reset with false spares the
    // first three; one with true clears m_bDumpAll as well.
    v.m_bDumpAll = v.m_bDumpCapture = v.m_bDumpPlayback = v.m_bDumpAecOutput = v.m_bDumpMixOutput = 1;
    EXPECT_EQ(0, v.ResetDumpFlags(false));
    EXPECT_TRUE(v.m_bDumpAll);
    EXPECT_TRUE(v.m_bDumpCapture);
    EXPECT_TRUE(v.m_bDumpPlayback);
    EXPECT_FALSE(v.m_bDumpAecOutput);
    EXPECT_FALSE(v.m_bDumpMixOutput);
    v.ResetDumpFlags(true);
    EXPECT_FALSE(v.m_bDumpAll);
    EXPECT_EQ(0xFFFFFFFFu, ulmarin::IsValidOSForRawDataCapture());
}

TEST(Varod, DevicePropertyPartsCopyOnlyTheirBytes) {
    ulmarin::Varod v(1);
    tagAudioDeviceProperty zero;
    std::memset(&zero, 0, sizeof zero);
    v.m_deviceProperty.Store(zero);
    tagAudioDeviceProperty p;
    // The target is all zero and the source all 0xAB, so every byte of the target shows whether it
    // was copied.
    std::memset(&p, 0xAB, sizeof p);
    v.SetAudioCaptureDeviceProperty(p);
    tagAudioDeviceProperty now = v.m_deviceProperty.Load();
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&now);
    for (int i = 0; i < 56; ++i) {
        const bool capture = i == 4 || i == 8 || i == 10 || i == 11 || (i >= 16 && i < 24);
        EXPECT_EQ(capture ? 0xAB : 0, b[i]) << i;
    }
    // Zeroed again, or bytes left by the capture copy, such as byte 4, would look like playback
    // bytes. Byte 10 belongs to both sets.
    v.m_deviceProperty.Store(zero);
    v.SetAudioPlaybackDeviceProperty(p);
    now = v.m_deviceProperty.Load();
    for (int i = 0; i < 56; ++i) {
        const bool playback = i == 7 || i == 9 || i == 10 || i == 12 || (i >= 28 && i < 36);
        EXPECT_EQ(playback ? 0xAB : 0, b[i]) << i;
    }
}

// A writer thread changes scalar fields, arrays, records and a published
// flag while a reader reads them (built with -fsanitize=thread this proves
// the record race-free). Every write derives all its values from one
// counter, so a reader that sees values of two writes in one record, or a
// published score older than its flag, has read a mix.
TEST(Varod, WriterAndReaderOnTwoThreadsNeverSeeAMix) {
    ulmarin::Varod v(7);
    // The field starts at 0xFFFFFFFF; a reader that saw this first would count the writer's small
    // values as going backwards.
    v.m_uMicVolume = 0;
    constexpr uint32_t kWrites = 20000;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> published{0};
    std::atomic<int> mixed{0};

    // Writes go on until the reader has taken some publications, so the two
    // threads overlap however they are scheduled.
    std::thread writer([&] {
        for (uint32_t i = 1; i <= kWrites || published.load() < 100; ++i) {
            v.m_uMicVolume = i;
            v.m_fVadResult[i % 5] = static_cast<float>(i);
            v.m_processingStats[0] = ulmarin::tagProcessingStatsPair{static_cast<float>(i), static_cast<float>(2 * i)};
            QixWaveFormat f{};
            f.dwSize = 28;
            // For i = 3 this gives 2 channels, rate 8003, block 4 and 32012 bytes a second; i = 4
            // gives 1, 8004, 2 and 16008, so mixed fields break the products.
            f.nChannels = static_cast<uint16_t>(i % 2 + 1);
            f.nSamplesPerSec = 8000 + i;
            f.nBlockAlign = static_cast<uint16_t>(2 * f.nChannels);
            f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
            v.m_captureFormat.Store(f);
            v.SetVPIOFlag(i % 2 != 0);
            v.SetMultiChannelPreprocessFlag(i % 3 == 0);
            // Publish a score, then its flag.
            v.m_fPlaybackQualityScore = static_cast<float>(i);
            v.m_usPlaybackQualityExtra = static_cast<uint16_t>(i);
            v.m_bPlaybackQualityPending = 1;
        }
        done = true;
    });

    uint32_t lastVolume = 0;
    uint32_t lastScore = 0;
    while (!done.load()) {
        const uint32_t vol = v.m_uMicVolume;
        if (vol < lastVolume) mixed++;  // one writer: values only grow
        lastVolume = vol;
        const ulmarin::tagProcessingStatsPair pair = v.m_processingStats[0];
        // Doubling a float is exact, so no tolerance is needed. Halves of writes 5 and 6 would
        // read as 5 and 12.
        if (pair.fSecond != 2 * pair.fFirst) mixed++;
        const QixWaveFormat f = v.m_captureFormat.Load();
        if (f.nSamplesPerSec != 0 &&
            (f.nBlockAlign != 2 * f.nChannels || f.nAvgBytesPerSec != f.nSamplesPerSec * f.nBlockAlign)) {
            mixed++;
        }
        (void)v.GetVPIOFlag();
        (void)v.GetMultiChannelPreprocessFlag();
        (void)static_cast<float>(v.m_fVadResult[2]);
        // Exchange takes and clears the flag in one step, before the score is read; reading the
        // score first could pair an old score with a new flag.
        if (v.m_bPlaybackQualityPending.Exchange(0)) {
            const uint32_t score = static_cast<uint32_t>(static_cast<float>(v.m_fPlaybackQualityScore));
            // The writer may already have stored the next score, so the same score can turn up
            // again with the next flag; only a smaller one is wrong.
            if (score < lastScore || score == 0) mixed++;  // the flag came after its score
            lastScore = score;
            ++published;
        }
    }
    writer.join();
    EXPECT_EQ(0, mixed.load());
    // The last write is whole once the writer has ended.
    const uint32_t n = v.m_uMicVolume;
    // The writer's loop cannot end before i passes kWrites, and the other fields must match this
    // same last i.
    EXPECT_GE(n, kWrites);
    EXPECT_EQ(8000u + n, v.m_captureFormat.Load().nSamplesPerSec);
    EXPECT_EQ(n % 2 != 0, v.GetVPIOFlag());
    EXPECT_EQ(n % 3 == 0, v.GetMultiChannelPreprocessFlag());
}
