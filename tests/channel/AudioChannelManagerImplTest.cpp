#include "channel/AudioChannelManagerImpl.h"

#include <gtest/gtest.h>

#include <memory>

#include "channel/AudioRecordChannelImpl.h"
#include "channel/ChangeMark.h"
#include "channel/UlmarinOptimalConfig.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrTrace.h"

using namespace ulmarin;

namespace {

class CountingSync : public AudioSyncInterface {
public:
    uint32_t OnAudioSync(uint32_t v, uint64_t v64) override {
        last = v;
        last64 = v64;
        return 5;
    }
    uint32_t last = 0;
    uint64_t last64 = 0;
};

struct ManagerFixture {
    ManagerFixture() : varod(std::make_unique<Varod>(31)), mgr(varod.get()) {
        record = std::make_unique<AudioRecordChannelImpl>(48000, nullptr, varod.get());
        record->Init();
        mgr.m_pRecordChannel = record.get();
    }
    std::unique_ptr<Varod> varod;
    AudioChannelManagerImpl mgr;
    std::unique_ptr<AudioRecordChannelImpl> record;
};

}  // namespace

TEST(AudioChannelManager, SharingModesNeedInitExceptNoChange) {
    CMrScopedTraceCapture cap(4);
    ManagerFixture f;
    EXPECT_EQ(f.mgr.SetAudioSharingMode(AUDIO_SHARING_MODE_NONE), 0u) << "unchanged mode: 0 before Init too";
    EXPECT_EQ(f.mgr.SetAudioSharingMode(static_cast<AudioSharingMode>(2)), AudioChannelManagerImpl::kNotInited);
    EXPECT_TRUE(cap.Sink().Contains("AudioChannelManagerImpl::SetAudioSharingMode() is ont inited!!"));
    EXPECT_TRUE(cap.Sink().Contains(" [Callid=31]"));
    AudioSharingMode m = static_cast<AudioSharingMode>(9);
    EXPECT_EQ(f.mgr.GetAudioSharingMode(m), AudioChannelManagerImpl::kNotInited);
    EXPECT_EQ(m, 9) << "argument unchanged before Init";
    EXPECT_EQ(f.mgr.StartSharing(), AudioChannelManagerImpl::kNotInited);
    EXPECT_EQ(f.mgr.StopSharing(), AudioChannelManagerImpl::kNotInited);

    f.mgr.Init();
    EXPECT_EQ(f.mgr.StartSharing(), AudioChannelManagerImpl::kNotInited) << "sharing mode 0";
    EXPECT_TRUE(cap.Sink().Contains("AudioChannelManagerImpl::StartSharing() not start! AudioSharingMode = 0"));
    EXPECT_EQ(f.mgr.SetAudioSharingMode(static_cast<AudioSharingMode>(2)), 0u);
    EXPECT_EQ(f.mgr.SetAudioSharingTransportMode(AUDIO_SHARING_TRANSPORT_MIX), 0u);
    EXPECT_EQ(f.mgr.GetAudioSharingMode(m), 0u);
    EXPECT_EQ(m, 2);
    AudioSharingTransportMode t = AUDIO_SHARING_TRANSPORT_NONE;
    EXPECT_EQ(f.mgr.GetAudioSharingTransportMode(t), 0u);
    EXPECT_EQ(t, AUDIO_SHARING_TRANSPORT_MIX);

    // No share channel yet: sharing cannot start and no channel is touched.
    f.record->TakeConfigChange();
    EXPECT_EQ(f.mgr.StartSharing(), TAV_E_POINTER);
    EXPECT_EQ(f.record->GetSharingMode(), 0u);
    EXPECT_FALSE(f.record->ConfigChanged());

    f.record->SetSharingSettings(nullptr, 2, 1);
    EXPECT_EQ(f.mgr.StopSharing(), 0u);
    EXPECT_EQ(f.record->GetSharingMode(), 0u);
    EXPECT_EQ(f.record->GetSharingTransportMode(), 0u);
    EXPECT_TRUE(f.record->ConfigChanged());
    EXPECT_EQ(f.mgr.GetAudioSharingMode(m), 0u);
    EXPECT_EQ(m, 0);
}

TEST(AudioChannelManager, VoipAecTypeAndCompanionSettings) {
    ManagerFixture f;
    tagDagcTypeSettings pair{9, 9};
    EXPECT_EQ(f.varod->SetDAGCTypeParameters(&pair), 0);
    struct Case {
        AudioAECAlgorithmType asked;
        bool apply;
        uint32_t result;
        AudioAECAlgorithmType stored;
        bool ec;
        tagNSType ns;
    } cases[] = {
        {AUDIO_AEC_TYPE_WEBRTC, true, TAV_E_NOTIMPL, AUDIO_AEC_TYPE_ALPHA, true, NS_TYPE_ALPHA},
        {AUDIO_AEC_TYPE_NONE, true, 0, AUDIO_AEC_TYPE_NONE, false, NS_TYPE_ALPHA},
        {AUDIO_AEC_TYPE_ALPHA, true, 0, AUDIO_AEC_TYPE_ALPHA, true, NS_TYPE_ALPHA},
        {AUDIO_AEC_TYPE_PELK, false, TAV_E_NOTIMPL, AUDIO_AEC_TYPE_ALPHA, true, NS_TYPE_ALPHA},
    };
    for (const Case& c : cases) {
        f.record->TakeProcessReset();
        ClearMark(f.record->Share().aec_property.config_changed);
        EXPECT_EQ(f.mgr.SetVOIPAECType(c.asked, c.apply), c.result) << c.asked;
        EXPECT_EQ(static_cast<AudioAECAlgorithmType>(f.varod->m_nVOIPAECType), c.stored) << c.asked;
        EXPECT_EQ(f.record->Share().aec_property.aec_type, static_cast<uint32_t>(c.stored)) << c.asked;
        EXPECT_TRUE(IsMarkRaised(f.record->Share().aec_property.config_changed));
        EXPECT_TRUE(f.record->ProcessResetRequested());
        if (c.apply) {
            EXPECT_EQ(f.varod->GetECEnable(), c.ec) << c.asked;
            EXPECT_EQ(f.record->Share().aec_property.enable != 0, c.ec) << c.asked;
            EXPECT_EQ(f.varod->GetNSType(), c.ns) << c.asked;
            EXPECT_EQ(pair.micAgcType, 0u);
        }
        AudioAECAlgorithmType got = AUDIO_AEC_TYPE_BUILTIN;
        EXPECT_EQ(f.mgr.GetVOIPAECType(got), 0u);
        EXPECT_EQ(got, c.stored);
    }
    AudioChannelManagerImpl noVarod(nullptr);
    EXPECT_EQ(noVarod.SetVOIPAECType(AUDIO_AEC_TYPE_ALPHA, false), TAV_E_AUDIO_FAIL);
    EXPECT_EQ(noVarod.SetConfigFromAEC(AUDIO_AEC_TYPE_ALPHA), TAV_E_POINTER);
}

TEST(AudioChannelManager, ConfigFromAecTable) {
    ManagerFixture f;
    tagDagcTypeSettings pair{7, 7};
    f.varod->SetDAGCTypeParameters(&pair);
    struct Case {
        AudioAECAlgorithmType type;
        bool ec;
        tagNSType ns;  // NS_TYPE_BUILTIN marks "unchanged" (pre-set below)
        uint32_t agc;
    } cases[] = {
        {AUDIO_AEC_TYPE_NONE, false, NS_TYPE_BUILTIN, 0}, {AUDIO_AEC_TYPE_BUILTIN, false, NS_TYPE_NONE, 0},
        {AUDIO_AEC_TYPE_WEBRTC, true, NS_TYPE_WEBRTC, 4}, {AUDIO_AEC_TYPE_ZV, true, NS_TYPE_ZV, 3},
        {AUDIO_AEC_TYPE_ALPHA, true, NS_TYPE_ALPHA, 0},   {AUDIO_AEC_TYPE_PELK, true, NS_TYPE_BUILTIN, 0},
    };
    for (const Case& c : cases) {
        f.varod->SetNSType(NS_TYPE_BUILTIN);
        f.varod->SetVPIOFlag(true);
        EXPECT_EQ(f.mgr.SetConfigFromAEC(c.type), 0u);
        EXPECT_EQ(f.varod->GetECEnable(), c.ec) << c.type;
        EXPECT_EQ(f.varod->GetNSType(), c.ns) << c.type;
        EXPECT_EQ(pair.micAgcType, c.agc) << c.type;
        EXPECT_EQ(pair.speakerAgcType, c.agc) << c.type;
        EXPECT_EQ(f.varod->GetVPIOFlag(), c.type != AUDIO_AEC_TYPE_ZV) << c.type;
        EXPECT_FALSE(f.varod->GetRawDataModeForMic());
        EXPECT_FALSE(f.varod->GetRawDataModeForSpk());
    }
}

TEST(AudioChannelManager, ConfigAecTypePerPlatform) {
    ManagerFixture f;
    using M = AudioChannelManagerImpl;
    struct Case {
        M::OS os;
        bool vpio;
        AudioAECAlgorithmType in, out;
        uint32_t result;
    } cases[] = {
        {M::kOsMac, true, AUDIO_AEC_TYPE_ALPHA, AUDIO_AEC_TYPE_BUILTIN, TAV_E_NOTIMPL},
        {M::kOsMac, true, AUDIO_AEC_TYPE_BUILTIN, AUDIO_AEC_TYPE_BUILTIN, 0},
        {M::kOsMac, false, AUDIO_AEC_TYPE_ZV, AUDIO_AEC_TYPE_ZV, 0},
        {M::kOsMac, false, AUDIO_AEC_TYPE_BUILTIN, AUDIO_AEC_TYPE_ALPHA, TAV_E_NOTIMPL},
        {M::kOsWindows, false, AUDIO_AEC_TYPE_WEBRTC, AUDIO_AEC_TYPE_ALPHA, TAV_E_NOTIMPL},
        {M::kOsLinux, false, AUDIO_AEC_TYPE_NONE, AUDIO_AEC_TYPE_NONE, 0},
        {M::kOsAndroid, false, AUDIO_AEC_TYPE_ZV, AUDIO_AEC_TYPE_WEBRTC, TAV_E_NOTIMPL},
        {M::kOsAndroid, false, AUDIO_AEC_TYPE_WEBRTC, AUDIO_AEC_TYPE_WEBRTC, 0},
        {static_cast<M::OS>(5), false, AUDIO_AEC_TYPE_ZV, AUDIO_AEC_TYPE_ZV, TAV_E_NOTIMPL},
    };
    for (const Case& c : cases) {
        f.varod->SetVPIOFlag(c.vpio);
        AudioAECAlgorithmType t = c.in;
        EXPECT_EQ(f.mgr.ConfigAECType(t, c.os), c.result) << c.os << " " << c.in;
        EXPECT_EQ(t, c.out) << c.os << " " << c.in;
    }
}

TEST(AudioChannelManager, RecordChannelOptionsAndMissingChannels) {
    ManagerFixture f;
    bool b = false;
    EXPECT_EQ(f.mgr.SetVornAECOptStatus(true), 0u);
    EXPECT_EQ(f.mgr.GetVornAECOptStatus(b), 0u);
    EXPECT_TRUE(b);
    EXPECT_EQ(f.mgr.SetDesktopVornAECOptStatus(true), 0u);
    EXPECT_EQ(f.mgr.GetDesktopVornAECOptStatus(b), 0u);
    EXPECT_EQ(f.mgr.EnableLatestBNRVersion(false, true), 0u);
    EXPECT_EQ(f.record->bnr_version, 1u);
    EXPECT_EQ(f.mgr.IsLatestBNRVersionEnabled(b, true), 0u);
    EXPECT_FALSE(b);
    EXPECT_EQ(f.mgr.EnableLatestBNRVersion(true, true), 0u);
    EXPECT_EQ(f.record->bnr_version, 2u);
    EXPECT_EQ(f.mgr.EnableMobileLatestSTVersion(true), 0u);

    // Stereo AEC: the record channel is set, the group is incomplete.
    ClearMark(f.record->Share().channel_property.config_changed);
    EXPECT_EQ(f.mgr.SetStereoAECStatus(true), TAV_E_RECORD_CHANNEL_NOTCREATE);
    EXPECT_EQ(f.record->Share().aec_property.stereo_aec_enable, 1);
    EXPECT_TRUE(IsMarkRaised(f.record->Share().channel_property.config_changed));
    EXPECT_EQ(f.mgr.GetStereoAECStatus(b), 0u);
    EXPECT_TRUE(b);

    UlmarinOptimalConfig_LocalAudioAgc cfg{};
    cfg.length = 4;
    EXPECT_EQ(f.mgr.SetAgcOptimalParamConfig(nullptr), TAV_E_OBJECT_NOT_EXIST);
    EXPECT_EQ(f.mgr.SetAgcOptimalParamConfig(&cfg), 0u);
    EXPECT_EQ(f.record->Share().agc_optimal_property.config_length, 4u);

    // Playback channel not attached.
    EXPECT_EQ(f.mgr.SetPlaybackNREnable(true), TAV_E_POINTER);
    EXPECT_EQ(f.mgr.SetRxCallBNREnable(true), TAV_E_POINTER);
    EXPECT_EQ(f.mgr.EnableQUOM(true), TAV_E_POINTER);
    EXPECT_EQ(f.mgr.EnableLatestBNRVersion(true, false), TAV_E_POINTER);

    // Codec channels: fixed ids, nothing stored, the calls do nothing.
    EXPECT_EQ(f.mgr.GetSharingCodecChannel(1234), 21u);
    EXPECT_EQ(f.mgr.m_pSharingCodecChannel, nullptr);
    EXPECT_EQ(f.mgr.GetAudioStreamCodecChannel(1234), 22u);
    tagQixAECodecInst codec{};
    EXPECT_EQ(f.mgr.SetSharingCodec(codec), 0u);
    EXPECT_EQ(f.mgr.getEncodeDropFrameInMSForStovara(), 0u);
    EXPECT_EQ(f.mgr.SetSharingMuteStatus(true), 0u);
    EXPECT_EQ(f.mgr.GetSharingMuteStatus(b), 0u);
    EXPECT_TRUE(b);
    EXPECT_EQ(f.mgr.SetAudioStreamMuteStatus(true), 0u);
    EXPECT_EQ(f.mgr.GetAudioStreamMuteStatus(b), 0u);
    EXPECT_TRUE(b);

    AudioChannelManagerImpl bare(f.varod.get());
    EXPECT_EQ(bare.SetVornAECOptStatus(true), TAV_E_RECORD_CHANNEL_NOTCREATE);
    EXPECT_EQ(bare.GetStereoAECStatus(b), TAV_E_RECORD_CHANNEL_NOTCREATE);
    EXPECT_EQ(bare.SetAgcOptimalParamConfig(&cfg), TAV_E_OBJECT_NOT_EXIST);
    EXPECT_EQ(bare.EnableMobileLatestSTVersion(true), TAV_E_POINTER);
}

TEST(AudioChannelManager, SharingEcTypeAndSync) {
    ManagerFixture f;
    EXPECT_EQ(f.mgr.SetAudioShairngECType(AUDIO_AEC_TYPE_ALPHA), AudioChannelManagerImpl::kNotInited);
    f.mgr.Init();
    EXPECT_EQ(static_cast<uint8_t>(f.varod->m_bSharingECEnable), 0) << "Init starts sharing with its EC off";
    EXPECT_EQ(f.mgr.SetAudioShairngECType(AUDIO_AEC_TYPE_WEBRTC), AudioChannelManagerImpl::kUnsupportedSharingAec);
    EXPECT_EQ(f.mgr.SetAudioShairngECType(AUDIO_AEC_TYPE_ALPHA), 0u);
    EXPECT_EQ(static_cast<AudioAECAlgorithmType>(f.varod->m_nSharingAECType), AUDIO_AEC_TYPE_ALPHA);
    EXPECT_EQ(static_cast<uint8_t>(f.varod->m_bSharingECEnable), 1);

    EXPECT_EQ(f.mgr.OnAudioSync(1, 2), TAV_E_POINTER) << "no sync object";
    CountingSync sync;
    f.mgr.SetAudioSharingSync(&sync);
    EXPECT_EQ(f.mgr.OnAudioSync(3, 0x100000000ull), 5u);
    EXPECT_EQ(sync.last, 3u);
    EXPECT_EQ(sync.last64, 0x100000000ull);
    f.mgr.UnInit();
    EXPECT_EQ(f.mgr.OnAudioSync(1, 2), TAV_E_POINTER) << "UnInit removes the sync object";
    f.mgr.SetAudioSharingSync(&sync);
    EXPECT_EQ(f.mgr.OnAudioSync(1, 2), TAV_E_POINTER) << "not stored before Init";
}
