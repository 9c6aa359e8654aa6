#include "foundation/Varod.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/AudioDefaultSettings.h"
#include "moru/MrTrace.h"

TEST(Varod, FillsFromTheStore) {
    CMrScopedTraceCapture quiet(4);
    ulmarin::Varod v(42);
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
    for (const QixWaveFormat* f : {&v.m_workingFormat, &v.m_captureFormat, &v.m_playbackFormat}) {
        EXPECT_EQ(28u, f->dwSize);
        EXPECT_EQ(0u, f->formattag);
        EXPECT_EQ(1u, f->nChannels);
        EXPECT_EQ(48000u, f->nSamplesPerSec);
        EXPECT_EQ(96000u, f->nAvgBytesPerSec);
        EXPECT_EQ(2u, f->nBlockAlign);
        EXPECT_EQ(16u, f->wBitsPerSample);
    }
    EXPECT_EQ(0u, v.m_sharingFormat.dwSize);

    ulmarin::Varod d;
    EXPECT_EQ(0xFFFFFFFFu, d.m_uEngineId);
}

TEST(Varod, PropertyFlagsAndAccessors) {
    ulmarin::Varod v(1);
    v.m_deviceProperty.bMicRawDataMode = 0;
    v.SetRawDataModeForMic(true);  // only switches off
    EXPECT_FALSE(v.GetRawDataModeForMic());
    v.m_deviceProperty.bMicRawDataMode = 1;
    v.SetRawDataModeForMic(false);
    EXPECT_FALSE(v.GetRawDataModeForMic());

    v.SetMultiChannelPreprocessFlag(true);
    EXPECT_TRUE(v.GetMultiChannelPreprocessFlag());
    v.SetMusicModeFlagForMultiChannelPreprocess(true);
    EXPECT_FALSE(v.GetMultiChannelPreprocessFlag());

    tagDagcTypeSettings pair{1, 2};
    EXPECT_EQ(0, v.SetDAGCTypeParameters(&pair));
    EXPECT_EQ(3, v.SetDAGCTypeParameters(nullptr));
    EXPECT_EQ(&pair, v.GetDAGCTypeParameters());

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
    std::memset(&v.m_deviceProperty, 0, sizeof v.m_deviceProperty);
    tagAudioDeviceProperty p;
    std::memset(&p, 0xAB, sizeof p);
    v.SetAudioCaptureDeviceProperty(p);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v.m_deviceProperty);
    for (int i = 0; i < 56; ++i) {
        const bool capture = i == 4 || i == 8 || i == 10 || i == 11 || (i >= 16 && i < 24);
        EXPECT_EQ(capture ? 0xAB : 0, b[i]) << i;
    }
    std::memset(&v.m_deviceProperty, 0, sizeof v.m_deviceProperty);
    v.SetAudioPlaybackDeviceProperty(p);
    for (int i = 0; i < 56; ++i) {
        const bool playback = i == 7 || i == 9 || i == 10 || i == 12 || (i >= 28 && i < 36);
        EXPECT_EQ(playback ? 0xAB : 0, b[i]) << i;
    }
}
