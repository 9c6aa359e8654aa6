/*
 * Checks a channel manager against record, playback and share channels which the fixtures build,
 * attach through the manager's public pointers and keep owning. A manager call is judged by its
 * return code, by what Varod or a getter reads back, and by the settings and change marks it
 * leaves on the attached channels. Sharing needs Init, then a non-zero sharing mode, then
 * StartSharing; StopSharing puts the mode back to 0. The small fixture attaches a record channel
 * alone, the large one a whole group with fake loopback codec channels. The closing tests run
 * setters beside threads that deliver audio frames and compare the state once those threads are
 * joined.
 */
#include "channel/AudioChannelManagerImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "channel/AudioShareChannelImpl.h"
#include "channel/AudioStreamEncodeChannelImpl.h"
#include "channel/ChangeMark.h"
#include "channel/IQixAeLoopbackRecordChannel.h"
#include "channel/UlmarinOptimalConfig.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrTrace.h"
#include "processing/AECReferencBuf.h"
#include "processing/FarendVoiceCancellProcessing.h"
#include "processing/RecordAudioProcessing.h"

using namespace ulmarin;

namespace {

// The fixed result 5 differs from a plain 0, so a test can tell that the manager passed on the
// sync object's own result. Both arguments are kept for comparison.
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

// With the record channel alone attached, calls that need a playback or share channel take their
// error paths here. varod has to be declared first: members are initialised in declaration order,
// and the manager's initialiser already calls varod.get().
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

// The share channel's loopback codec channel: counts the send codecs.
struct FakeLoopback : IQixAeLoopbackRecordChannel {
    // Keeps what the caller sent, so a test with two share channels can see which of the two fakes
    // received the codec and with which flag.
    int SetSendCodec(const tagQixAECodecInst& c, bool immediately) override {
        ++sendCodecCalls;
        lastType = c.pltype;
        lastImmediately = immediately;
        return 0;
    }
    int Start() override { return 0; }
    int Stop() override { return 0; }
    int GetStatus() override { return 1; }
    int OnCaptureData(int, CQixAeMediaBlock*) override { return 0; }
    void SetDumpEnable(bool) override {}
    void UpdateSSRC(uint32_t) override {}
    int sendCodecCalls = 0;
    // -1 is not a payload type the tests send, so a fake that was never called cannot pass the
    // comparison with 101.
    int lastType = -1;
    // Starts as true because the manager is expected to send false: a false read later proves that
    // the call arrived.
    bool lastImmediately = true;
};

// Works as a pair with EnumOpus: this one announces a single codec, the other fills in that codec.
int CountOneCodec(int* n) {
    *n = 1;
    return 0;
}
// The index is ignored, since CountOneCodec announces one entry. The entry is reset first, so
// fields not set below hold their defaults.
int EnumOpus(tagQixAECodecInst* out, int) {
    *out = tagQixAECodecInst{};
    // Matches the payload type that CodecChannelsComeFromTheSharingChannel passes to
    // SetSharingCodec.
    out->pltype = 101;
    out->rate = 48000;
    return 0;
}

// The whole group the engine builds: record, playback, stream-encode and one
// or two share channels, each Inited, written into the manager.
struct GroupFixture {
    // The two flags are independent. secondShare builds and attaches a second share channel, while
    // processSharing only sets the flag in Varod. This lets a test have a second channel that is
    // not in use (true, false), or the flag without a second channel (false, true).
    explicit GroupFixture(bool secondShare = false, bool processSharing = false) : varod(41), mgr(&varod) {
        varod.m_sharingFormat.Store(MakeQixWaveFormat(48000, 1, 16));
        varod.m_processSharingFormat.Store(MakeQixWaveFormat(48000, 1, 16));
        varod.m_bProcessSharing = processSharing ? 1 : 0;
        record = std::make_unique<AudioRecordChannelImpl>(48000, nullptr, &varod);
        playback = std::make_unique<AudioPlaybackChannelImpl>(48000, nullptr, &varod);
        stream = std::make_unique<AudioStreamEncodeChannelImpl>(48000, nullptr, &varod);
        share = MakeShare(false, &codec1);
        if (secondShare) share2 = MakeShare(true, &codec2);
        EXPECT_EQ(record->Init(), 0u);
        EXPECT_EQ(playback->Init(), 0u);
        EXPECT_EQ(share->Init(), 0u);
        if (share2) {
            EXPECT_EQ(share2->Init(), 0u);
        }
        // The manager gets raw pointers and the fixture keeps ownership. A test can therefore set
        // one of these pointers to null to play a missing channel and still inspect the detached
        // channel afterwards.
        mgr.m_pRecordChannel = record.get();
        mgr.m_pPlaybackChannel = playback.get();
        mgr.m_pStreamEncodeChannel = stream.get();
        mgr.m_pShareChannel = share.get();
        // Null when no second share channel was asked for.
        mgr.m_pShareChannel2 = share2.get();
    }
    // made is the address of codec1 or codec2; it is filled in when the share channel calls the
    // factory, so the fake cannot be reached through the fixture before that.
    std::unique_ptr<AudioShareChannelImpl> MakeShare(bool processBased, FakeLoopback** made) {
        auto ch = std::make_unique<AudioShareChannelImpl>(48000, nullptr, &varod, processBased);
        // The factory lambda holds the address of a fixture member, so the fixture must stay in
        // place for as long as the share channel may call the factory.
        ch->SetLoopbackRecordChannelFactory(
            [made](int, const QixWaveFormat&, int, uint32_t, const char*) {
                *made = new FakeLoopback;
                return *made;
            },
            QixAeCodecEnumeration{CountOneCodec, EnumOpus});
        return ch;
    }
    // Drops the change marks and reset requests left over from Init and earlier setters. Without
    // this, a mark seen after the call under test could stem from the set-up. The stream-encode
    // channel is not covered, so a test that looks at its marks would have to clear them itself.
    void ClearMarks() {
        AudioChannelInterface* all[] = {record.get(), playback.get(), share.get(), share2.get()};
        for (AudioChannelInterface* ch : all) {
            // The second share channel is null in groups built without it.
            if (ch == nullptr) continue;
            ch->TakeConfigChange();
            ch->TakeProcessReset();
            ch->TakeResetWithoutProcess();
            ClearMark(ch->Share().aec_property.config_changed);
            ClearMark(ch->Share().channel_property.config_changed);
            ClearMark(ch->Share().quality_model_property.config_changed);
        }
    }

    Varod varod;
    // Observing pointers into what the factory created; the fixture itself never deletes the
    // fakes.
    FakeLoopback* codec1 = nullptr;
    FakeLoopback* codec2 = nullptr;
    std::unique_ptr<AudioRecordChannelImpl> record;
    std::unique_ptr<AudioPlaybackChannelImpl> playback;
    std::unique_ptr<AudioStreamEncodeChannelImpl> stream;
    std::unique_ptr<AudioShareChannelImpl> share;
    std::unique_ptr<AudioShareChannelImpl> share2;
    AudioChannelManagerImpl mgr;  // last: its destructor detaches from the share channels
};

// Turns the concrete buffer pointer into the interface pointer that the channels hand out, so both
// sides of a comparison have the same type and any base class offset is already applied.
const IAudioReferenceBuffer* Ref(const AECReferencBuf* b) { return b; }

// The routing tests run no audio, so only the address of a tap or hook matters and the bodies can
// be empty.
struct NullTap : IQixAeAudioDataExternalTransport {
    int OnAudioData(const unsigned char*, unsigned, const QixWaveFormat*, unsigned) override { return 0; }
};
struct NullHook : IQixAeMediaExternalProcessing {
    int ProcessAudioData(unsigned char*, unsigned, const QixWaveFormat*, void*, int) override { return 0; }
};

}  // namespace

// Follows one manager through its states: before Init, after Init with mode 0, with a mode but no
// share channel, and after StopSharing. The order of the blocks matters, as each starts from the
// state the previous one left.
TEST(AudioChannelManager, SharingModesNeedInitExceptNoChange) {
    CMrScopedTraceCapture cap(4);
    ManagerFixture f;
    EXPECT_EQ(f.mgr.SetAudioSharingMode(AUDIO_SHARING_MODE_NONE), 0u) << "unchanged mode: 0 before Init too";
    EXPECT_EQ(f.mgr.SetAudioSharingMode(static_cast<AudioSharingMode>(2)), AudioChannelManagerImpl::kNotInited);
    EXPECT_TRUE(cap.Sink().Contains("AudioChannelManagerImpl::SetAudioSharingMode() is ont inited!!"));
    // The 31 is the number the fixture gave to Varod(31), so the trace line names the Varod the
    // manager was built with.
    EXPECT_TRUE(cap.Sink().Contains(" [Callid=31]"));
    // 9 is not a value the getter would deliver here, so an out argument that was left alone can
    // be told from one that was written.
    AudioSharingMode m = static_cast<AudioSharingMode>(9);
    EXPECT_EQ(f.mgr.GetAudioSharingMode(m), AudioChannelManagerImpl::kNotInited);
    EXPECT_EQ(m, 9) << "argument unchanged before Init";
    EXPECT_EQ(f.mgr.StartSharing(), AudioChannelManagerImpl::kNotInited);
    EXPECT_EQ(f.mgr.StopSharing(), AudioChannelManagerImpl::kNotInited);

    f.mgr.Init();
    // kNotInited has a second cause: an initialised manager whose sharing mode is still 0 answers
    // with the same code. The trace text checked below tells the two apart.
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
    // The pending change was taken just before StartSharing, so a change seen here could only come
    // from that failed call.
    EXPECT_FALSE(f.record->ConfigChanged());

    // StartSharing failed, so the record channel is put into a sharing state by hand (mode 2,
    // transport 1). Otherwise StopSharing would have nothing to clear and the zeros below would
    // prove nothing.
    f.record->SetSharingSettings(nullptr, 2, 1);
    // A missing share channel makes StartSharing fail but not StopSharing, which still clears the
    // record channel and the manager's own mode.
    EXPECT_EQ(f.mgr.StopSharing(), 0u);
    EXPECT_EQ(f.record->GetSharingMode(), 0u);
    EXPECT_EQ(f.record->GetSharingTransportMode(), 0u);
    EXPECT_TRUE(f.record->ConfigChanged());
    EXPECT_EQ(f.mgr.GetAudioSharingMode(m), 0u);
    EXPECT_EQ(m, 0);
}

// A refused type is replaced, not ignored: asking for WEBRTC returns TAV_E_NOTIMPL, yet ALPHA is
// stored, written to the record channel and announced by a mark. A caller must therefore not read
// the error as "nothing changed". The rows build on each other: NONE leaves the noise suppressor
// alone, so its row still expects the NS_TYPE_ALPHA set by the first row.
TEST(AudioChannelManager, VoipAecTypeAndCompanionSettings) {
    ManagerFixture f;
    // Varod works through this pointer, so what the manager sets shows up in this local variable.
    // The 9 it starts with must have become 0 after a row that applies the companion settings.
    tagDagcTypeSettings pair{9, 9};
    EXPECT_EQ(f.varod->SetDAGCTypeParameters(&pair), 0);
    struct Case {
        AudioAECAlgorithmType asked;
        // Asks the setter to adjust echo switch, noise suppressor and AGC types along with the AEC
        // type. When it is false, the ec and ns columns of the row are not compared.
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
        // The previous row raised the same reset request and mark; without clearing them this
        // row's checks would pass on old values.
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
        // No row stores BUILTIN, so the getter has to write the variable for the comparison to
        // hold.
        AudioAECAlgorithmType got = AUDIO_AEC_TYPE_BUILTIN;
        EXPECT_EQ(f.mgr.GetVOIPAECType(got), 0u);
        EXPECT_EQ(got, c.stored);
    }
    // A manager without a Varod has nowhere to keep settings. The two entry points report this
    // with different codes.
    AudioChannelManagerImpl noVarod(nullptr);
    EXPECT_EQ(noVarod.SetVOIPAECType(AUDIO_AEC_TYPE_ALPHA, false), TAV_E_AUDIO_FAIL);
    EXPECT_EQ(noVarod.SetConfigFromAEC(AUDIO_AEC_TYPE_ALPHA), TAV_E_POINTER);
}

// Lists which companion settings go with each AEC type. For example, ZV turns echo cancellation
// on, selects the ZV noise suppressor, sets both AGC types to 3 and is the one type here that
// clears the VPIO flag.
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
        // Both values are set again for each row. BUILTIN is not chosen by any type in the table,
        // so finding it afterwards means the suppressor was left alone, as for NONE and PELK. The
        // VPIO flag has to be true beforehand, or ZV clearing it could not be seen.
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

// ConfigAECType changes its argument in place to a type the platform takes. On Mac the VPIO flag
// decides the direction: with it ALPHA becomes BUILTIN, without it BUILTIN becomes ALPHA. On
// Android ZV falls back to WEBRTC.
TEST(AudioChannelManager, ConfigAecTypePerPlatform) {
    ManagerFixture f;
    using M = AudioChannelManagerImpl;
    struct Case {
        M::OS os;
        bool vpio;
        // Result 0 goes with an unchanged type and TAV_E_NOTIMPL with a replaced one. The
        // exception is the unknown system 5, where the error comes back and the type stays as it
        // was.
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
    // The second argument picks the side, true for the record channel and false for playback. The
    // first one selects the version: false gives bnr_version 1, true gives 2.
    EXPECT_EQ(f.mgr.EnableLatestBNRVersion(false, true), 0u);
    EXPECT_EQ(f.record->bnr_version, 1u);
    EXPECT_EQ(f.mgr.IsLatestBNRVersionEnabled(b, true), 0u);
    EXPECT_FALSE(b);
    EXPECT_EQ(f.mgr.EnableLatestBNRVersion(true, true), 0u);
    EXPECT_EQ(f.record->bnr_version, 2u);
    EXPECT_EQ(f.mgr.EnableMobileLatestSTVersion(true), 0u);

    // Stereo AEC: the record channel is set, the group is incomplete.
    ClearMark(f.record->Share().channel_property.config_changed);
    // The error reports the incomplete group but does not undo anything: the record channel that
    // is present has already taken the setting, as the next checks show.
    EXPECT_EQ(f.mgr.SetStereoAECStatus(true), TAV_E_RECORD_CHANNEL_NOTCREATE);
    EXPECT_EQ(f.record->Share().aec_property.stereo_aec_enable, 1);
    EXPECT_TRUE(IsMarkRaised(f.record->Share().channel_property.config_changed));
    EXPECT_EQ(f.mgr.GetStereoAECStatus(b), 0u);
    EXPECT_TRUE(b);

    UlmarinOptimalConfig_LocalAudioAgc cfg{};
    cfg.length = 4;
    // A null configuration gives the same code as a missing record channel, which the bare manager
    // below shows.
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
    // The id 21 comes back although no codec channel was found, so the return value does not tell
    // whether one exists; this pointer does.
    EXPECT_EQ(f.mgr.m_pSharingCodecChannel, nullptr);
    EXPECT_EQ(f.mgr.GetAudioStreamCodecChannel(1234), 22u);
    tagQixAECodecInst codec{};
    EXPECT_EQ(f.mgr.SetSharingCodec(codec), 0u);
    EXPECT_EQ(f.mgr.getEncodeDropFrameInMSForStovara(), 0u);
    // The mute state reads back although there is no codec channel, so it does not depend on one.
    EXPECT_EQ(f.mgr.SetSharingMuteStatus(true), 0u);
    EXPECT_EQ(f.mgr.GetSharingMuteStatus(b), 0u);
    EXPECT_TRUE(b);
    EXPECT_EQ(f.mgr.SetAudioStreamMuteStatus(true), 0u);
    EXPECT_EQ(f.mgr.GetAudioStreamMuteStatus(b), 0u);
    EXPECT_TRUE(b);

    // With a Varod but no channels at all, the code for the missing record channel depends on the
    // call: three different codes appear below.
    AudioChannelManagerImpl bare(f.varod.get());
    EXPECT_EQ(bare.SetVornAECOptStatus(true), TAV_E_RECORD_CHANNEL_NOTCREATE);
    EXPECT_EQ(bare.GetStereoAECStatus(b), TAV_E_RECORD_CHANNEL_NOTCREATE);
    EXPECT_EQ(bare.SetAgcOptimalParamConfig(&cfg), TAV_E_OBJECT_NOT_EXIST);
    EXPECT_EQ(bare.EnableMobileLatestSTVersion(true), TAV_E_POINTER);
}

// Covers the sharing side with no share channel attached: type and switch are still stored in
// Varod, so they can be set before the channels exist.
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
    // The result is the fixed 5 of CountingSync. 0x100000000 needs a 33rd bit, so an argument cut
    // to 32 bits on the way would arrive as 0.
    EXPECT_EQ(f.mgr.OnAudioSync(3, 0x100000000ull), 5u);
    EXPECT_EQ(sync.last, 3u);
    EXPECT_EQ(sync.last64, 0x100000000ull);
    // sync is a local object which the manager only points to; after UnInit the manager no longer
    // calls it.
    f.mgr.UnInit();
    EXPECT_EQ(f.mgr.OnAudioSync(1, 2), TAV_E_POINTER) << "UnInit removes the sync object";
    f.mgr.SetAudioSharingSync(&sync);
    EXPECT_EQ(f.mgr.OnAudioSync(1, 2), TAV_E_POINTER) << "not stored before Init";
}

// A share channel has one buffer for the record side and one for the playback side. With MIX the
// record channel gets the first; playback and the share channel itself get the second under either
// transport. The rows cross this with the capture state, which decides whether the record channel
// runs again after the routing.
TEST(AudioChannelManager, StartSharingRoutesBuffersAndRestartsCapture) {
    struct Case {
        AudioSharingTransportMode transport;
        bool captureStarted;
    } cases[] = {{AUDIO_SHARING_TRANSPORT_NONE, false},
                 {AUDIO_SHARING_TRANSPORT_NONE, true},
                 {AUDIO_SHARING_TRANSPORT_MIX, false},
                 {AUDIO_SHARING_TRANSPORT_MIX, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "transport " << c.transport << " capture " << c.captureStarted);
        GroupFixture f;
        // Started in every row, so that a stopped record channel afterwards is the work of
        // StartSharing.
        ASSERT_EQ(f.record->Start(), 0u);
        // The manager goes by this flag and not by the channel's own state: with 0 the record
        // channel ends up stopped although it was started above.
        f.varod.m_bCaptureRunning = c.captureStarted ? 1 : 0;
        f.mgr.Init();
        ASSERT_EQ(f.mgr.SetAudioSharingMode(static_cast<AudioSharingMode>(2)), 0u);
        ASSERT_EQ(f.mgr.SetAudioSharingTransportMode(c.transport), 0u);
        // Must come after the two setters and before StartSharing, or the change and reset checks
        // below could pick up marks from the set-up.
        f.ClearMarks();

        EXPECT_EQ(f.mgr.StartSharing(), 0u);
        EXPECT_TRUE(f.share->IsRunning());
        if (c.transport == AUDIO_SHARING_TRANSPORT_MIX) {
            EXPECT_EQ(f.record->GetSharingReferenceBuffer(), Ref(f.share->SharingToRecordBuffer()));
            EXPECT_EQ(f.record->GetSharingMode(), 2u);
            EXPECT_EQ(f.record->GetSharingTransportMode(), 1u);
        } else {
            EXPECT_EQ(f.record->GetSharingReferenceBuffer(), nullptr) << "record sharing untouched";
            EXPECT_EQ(f.record->GetSharingMode(), 0u);
        }
        EXPECT_EQ(f.playback->GetSharingReferenceBuffer(), Ref(f.share->SharingToPlaybackBuffer()));
        EXPECT_EQ(f.playback->GetSharingMode(), 2u);
        EXPECT_EQ(f.playback->GetSharingTransportMode(), static_cast<uint32_t>(c.transport));
        EXPECT_TRUE(f.playback->ConfigChanged());
        EXPECT_EQ(f.share->GetSharingReferenceBuffer(), Ref(f.share->SharingToPlaybackBuffer()));
        EXPECT_EQ(f.share->GetSharingMode(), 2u);
        // Capture running: the record channel runs again, its processing kept.
        EXPECT_EQ(f.record->IsRunning(), c.captureStarted);
        EXPECT_EQ(f.record->IsStopped(), !c.captureStarted);
        // The restart asks for a reset without processing instead of a full processing reset, so
        // the processing state is carried over. With capture off there is no restart and neither
        // request is raised.
        EXPECT_FALSE(f.record->ProcessResetRequested());
        EXPECT_EQ(f.record->ResetWithoutProcessRequested(), c.captureStarted);
    }
}

TEST(AudioChannelManager, StopSharingTwiceClearsEverySharingSetting) {
    // Both the second channel and the process sharing flag are needed for the second share channel
    // to take part.
    GroupFixture f(true, true);
    f.mgr.Init();
    f.mgr.SetAudioSharingMode(static_cast<AudioSharingMode>(3));
    f.mgr.SetAudioSharingTransportMode(AUDIO_SHARING_TRANSPORT_MIX);
    EXPECT_EQ(f.mgr.StartSharing(), 0u) << "the second share channel's Start result";
    EXPECT_TRUE(f.share2->IsRunning());
    EXPECT_EQ(f.share2->GetSharingReferenceBuffer(), Ref(f.share2->SharingToPlaybackBuffer()))
        << "each share channel its own second buffer";

    EXPECT_EQ(f.mgr.StopSharing(), 0u);
    EXPECT_TRUE(f.share->IsStopped());
    EXPECT_TRUE(f.share2->IsStopped());
    // The second call reports the wrong state of the already stopped channels. The settings are
    // checked only after it, so they must be clear despite the error.
    EXPECT_EQ(f.mgr.StopSharing(), TAV_E_WRONG_STATE) << "stopping stopped share channels";
    AudioChannelInterface* all[] = {f.record.get(), f.playback.get(), f.share.get(), f.share2.get()};
    for (AudioChannelInterface* ch : all) {
        EXPECT_EQ(ch->GetSharingReferenceBuffer(), nullptr) << ch->GetName();
        EXPECT_EQ(ch->GetSharingMode(), 0u) << ch->GetName();
        EXPECT_EQ(ch->GetSharingTransportMode(), 0u) << ch->GetName();
    }
    AudioSharingMode m = static_cast<AudioSharingMode>(9);
    EXPECT_EQ(f.mgr.GetAudioSharingMode(m), 0u);
    EXPECT_EQ(m, 0);
    // The mode does not survive a stop, so sharing again needs a new SetAudioSharingMode before
    // StartSharing.
    EXPECT_EQ(f.mgr.StartSharing(), AudioChannelManagerImpl::kNotInited) << "mode 0 after stop";
}

// The manager has one sharing echo setting but two share channels. Only the first gets the enable
// flag, whatever type is set.
TEST(AudioChannelManager, SharingEcAppliesToTheFirstShareChannelOnly) {
    GroupFixture f(true, true);
    EXPECT_FALSE(f.mgr.GetAudioSharingECStatus()) << "before Init";
    f.mgr.Init();
    f.ClearMarks();
    EXPECT_EQ(f.mgr.SetAudioShairngECType(AUDIO_AEC_TYPE_ALPHA), 0u);
    EXPECT_EQ(f.share->Share().aec_property.aec_type, static_cast<uint32_t>(AUDIO_AEC_TYPE_ALPHA));
    EXPECT_EQ(f.share->Share().aec_property.enable, 1);
    EXPECT_EQ(f.share2->Share().aec_property.enable, 0) << "the second share channel never cancels echo";
    EXPECT_TRUE(IsMarkRaised(f.share->Share().aec_property.config_changed));
    // The mark rises on the second channel too, even though its enable flag stays 0; a raised mark
    // therefore does not mean that the canceller is on.
    EXPECT_TRUE(IsMarkRaised(f.share2->Share().aec_property.config_changed));
    EXPECT_TRUE(f.share2->ConfigChanged());
    EXPECT_TRUE(f.mgr.GetAudioSharingECStatus());
    EXPECT_EQ(f.mgr.GetAudioShairngECType(), AUDIO_AEC_TYPE_ALPHA);

    // Unlike SetVOIPAECType, the sharing setter does not replace a refused type with another one:
    // the stored ALPHA stays in force.
    EXPECT_EQ(f.mgr.SetAudioShairngECType(AUDIO_AEC_TYPE_ZV), AudioChannelManagerImpl::kUnsupportedSharingAec);
    EXPECT_EQ(f.mgr.GetAudioShairngECType(), AUDIO_AEC_TYPE_ALPHA) << "refused type changes nothing";
    // NONE is an accepted type and also switches sharing echo cancellation off, so no separate
    // call is needed.
    EXPECT_EQ(f.mgr.SetAudioShairngECType(AUDIO_AEC_TYPE_NONE), 0u);
    EXPECT_FALSE(f.mgr.GetAudioSharingECStatus());
    EXPECT_EQ(static_cast<uint8_t>(f.varod.m_bSharingECEnable), 0);
    f.mgr.UnInit();
    EXPECT_EQ(f.mgr.GetAudioShairngECType(), AUDIO_AEC_TYPE_NONE) << "after UnInit";
}

// Success needs the record, first share and playback channels, plus the second share channel when
// process sharing is on. The same error code is used whichever of them is missing, so it does not
// tell which one.
TEST(AudioChannelManager, StereoAecResultDependsOnTheGroup) {
    struct Case {
        bool record, share, playback, share2, processSharing;
        uint32_t result;
    } cases[] = {
        {true, true, true, false, false, 0},
        {true, true, true, true, true, 0},
        {true, true, true, false, true, TAV_E_RECORD_CHANNEL_NOTCREATE},
        {false, true, true, false, false, TAV_E_RECORD_CHANNEL_NOTCREATE},
        {true, false, true, false, false, TAV_E_RECORD_CHANNEL_NOTCREATE},
        {true, true, false, false, false, TAV_E_RECORD_CHANNEL_NOTCREATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.record << c.share << c.playback << c.share2 << c.processSharing);
        // The second share channel is always built and then detached where the row says so. The
        // fixture keeps every detached channel alive, which lets the checks below show that it was
        // not touched.
        GroupFixture f(true, c.processSharing);
        if (!c.record) f.mgr.m_pRecordChannel = nullptr;
        if (!c.share) f.mgr.m_pShareChannel = nullptr;
        if (!c.playback) f.mgr.m_pPlaybackChannel = nullptr;
        if (!c.share2) f.mgr.m_pShareChannel2 = nullptr;
        f.ClearMarks();
        EXPECT_EQ(f.mgr.SetStereoAECStatus(true), c.result);
        // Every channel present is set, whatever the result.
        EXPECT_EQ(f.record->Share().aec_property.stereo_aec_enable, c.record ? 1 : 0);
        EXPECT_EQ(f.share->Share().aec_property.stereo_aec_enable, c.share ? 1 : 0);
        EXPECT_EQ(f.playback->Share().aec_property.stereo_aec_enable, c.playback ? 1 : 0);
        EXPECT_EQ(f.share2->Share().aec_property.stereo_aec_enable, 0) << "always off";
        EXPECT_EQ(IsMarkRaised(f.playback->Share().channel_property.config_changed), c.playback);
        // The second share channel is marked changed when attached, although its stereo flag
        // remains 0.
        EXPECT_EQ(IsMarkRaised(f.share2->Share().channel_property.config_changed), c.share2);
    }
}

// Receive-call BNR and playback NR are tied together: each call of SetRxCallBNREnable also writes
// the opposite value to NR. To have both off, switch BNR off first and NR second, as done here; in
// the other order NR would end up on.
TEST(AudioChannelManager, PlaybackNoiseOptions) {
    GroupFixture f;
    bool b = false;
    EXPECT_EQ(f.mgr.SetRxCallBNREnable(true), 0u);
    EXPECT_EQ(f.mgr.GetRxCallBNREnable(b), 0u);
    EXPECT_TRUE(b);
    EXPECT_EQ(f.mgr.GetPlaybackNREnable(b), 0u);
    EXPECT_FALSE(b) << "receive-call BNR turns the playback NR off";
    EXPECT_EQ(f.mgr.SetRxCallBNREnable(false), 0u);
    EXPECT_EQ(f.mgr.GetPlaybackNREnable(b), 0u);
    EXPECT_TRUE(b) << "and back on";
    EXPECT_EQ(f.mgr.SetPlaybackNREnable(false), 0u);
    EXPECT_EQ(f.mgr.GetPlaybackNREnable(b), 0u);
    EXPECT_FALSE(b);

    f.ClearMarks();
    EXPECT_EQ(f.mgr.EnableQUOM(true), 0u);
    EXPECT_TRUE(IsMarkRaised(f.playback->Share().quality_model_property.config_changed));
    EXPECT_TRUE(f.playback->ConfigChanged());
    EXPECT_EQ(f.mgr.IsQUOMEnabled(b), 0u);
    EXPECT_TRUE(b);

    EXPECT_EQ(f.mgr.EnableLatestBNRVersion(false, false), 0u) << "playback side";
    EXPECT_EQ(f.playback->bnr_version, 1u);
    // No call in this test addressed the record channel, so 2 is the version it has without being
    // set.
    EXPECT_EQ(f.record->bnr_version, 2u) << "the record channel keeps its own";
    EXPECT_EQ(f.mgr.IsLatestBNRVersionEnabled(b, false), 0u);
    EXPECT_FALSE(b);
    EXPECT_EQ(f.mgr.EnableLatestBNRVersion(true, false), 0u);
    EXPECT_EQ(f.playback->bnr_version, 2u);
}

// The second channel serves only if it exists and process sharing is on. With the flag but no
// second channel, the first one serves, as the last row shows.
TEST(AudioChannelManager, CodecChannelsComeFromTheSharingChannel) {
    struct Case {
        bool share2, processSharing, secondServes;
    } cases[] = {{false, false, false}, {true, false, false}, {true, true, true}, {false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.share2 << c.processSharing);
        GroupFixture f(c.share2, c.processSharing);
        if (!c.share2) f.mgr.m_pShareChannel2 = nullptr;
        // The argument has no influence on the id: other tests pass 1234 or 5 and also get 21. The
        // call is needed for its side effect, as it stores the codec channel that SetSharingCodec
        // uses next.
        EXPECT_EQ(f.mgr.GetSharingCodecChannel(77), 21u);
        EXPECT_EQ(f.mgr.m_pSharingCodecChannel, c.secondServes ? f.codec2 : f.codec1);
        ASSERT_NE(f.mgr.m_pSharingCodecChannel, nullptr);
        tagQixAECodecInst opus{};
        opus.pltype = 101;
        EXPECT_EQ(f.mgr.SetSharingCodec(opus), 0u);
        FakeLoopback* used = c.secondServes ? f.codec2 : f.codec1;
        EXPECT_EQ(used->lastType, 101);
        // The manager always passes false here; the fake starts with true, so this also proves
        // that the codec arrived.
        EXPECT_FALSE(used->lastImmediately);
    }
    // A share channel that is not initialised hands out no codec channel.
    GroupFixture f;
    // The channel stays attached to the manager and is only uninitialised, which is a different
    // case from a null pointer but gives the same empty result.
    ASSERT_EQ(f.share->UnInit(), 0u);
    EXPECT_EQ(f.mgr.GetSharingCodecChannel(5), 21u);
    EXPECT_EQ(f.mgr.m_pSharingCodecChannel, nullptr);
    EXPECT_EQ(f.mgr.GetAudioStreamCodecChannel(5), 22u);
    EXPECT_EQ(f.mgr.m_pAudioStreamCodecChannel, nullptr) << "the stream channel has no codec channel yet";
}

// Taps and hooks answer differently when their target is missing: tap calls return 0, hook calls
// return TAV_E_OBJECT_NOT_EXIST with a trace line. A 0 from a tap call is thus no proof that the
// tap was attached.
TEST(AudioChannelManager, TapAndHookRouting) {
    using M = AudioChannelManagerImpl;
    using TapOp = uint32_t (M::*)(IQixAeAudioDataExternalTransport*);
    using HookOp = uint32_t (M::*)(IQixAeMediaExternalProcessing*);
    NullTap tap;
    NullHook hook;
    // Playback taps reach the playback channel with the tap type it serves.
    struct TapCase {
        TapOp op;
        const char* channelLine;  // the playback channel's own trace
    } taps[] = {
        {&M::AddDataTransportPlaybackAfterAGC, "AudioPlaybackChannelImpl::AddLocalDataTransport,"},
        {&M::RemoveDataTransportPlaybackAfterAGC, "AudioPlaybackChannelImpl::RemoveLocalDataTransport,"},
        {&M::AddDataTransportPlaybacktBeforeMixing, "AudioPlaybackChannelImpl::AddLocalDataTransport,"},
        {&M::RemoveDataTransportPlaybacktBeforeMixing, "AudioPlaybackChannelImpl::RemoveLocalDataTransport,"},
    };
    size_t i = 0;
    for (const auto& t : taps) {
        const auto op = t.op;
        // A new group for each row, so the Remove rows run without an Add before them and still
        // expect 0.
        GroupFixture f;
        CMrScopedTraceCapture cap(4);
        EXPECT_EQ((f.mgr.*op)(&tap), 0u) << i;
        EXPECT_TRUE(cap.Sink().Contains(t.channelLine)) << i;
        // The table order carries meaning: rows 0 and 1 are the taps after AGC (type 0), rows 2
        // and 3 those before mixing (type 1). A new row in between would shift this test.
        EXPECT_TRUE(cap.Sink().Contains(i < 2 ? ",type:0" : ",type:1")) << i;
        EXPECT_EQ((f.mgr.*op)(nullptr), TAV_E_LOCAL_DATA_INVALID) << "the channel's refusal is passed on";
        f.mgr.m_pPlaybackChannel = nullptr;
        EXPECT_EQ((f.mgr.*op)(&tap), 0u) << "no playback channel";
        ++i;
    }

    // Hooks: the target's result, or TAV_E_OBJECT_NOT_EXIST with its line.
    struct HookCase {
        HookOp op;
        // Chooses the target: true for hooks that go to the sharing codec channel, false for those
        // that go to the playback channel.
        bool content;
        int level;
        const char* missing;
    } hooks[] = {
        {&M::AddAudioContentExternalProcessingBeforEncode, true, 0,
         "AudioChannelManagerImpl::AddAudioContentExternalProcessingBeforEncode, there is no sharing audio channel!"},
        {&M::RemoveAudioContentExternalProcessingBeforEncode, true, 0,
         "AudioChannelManagerImpl::RemoveAudioContentExternalProcessingBeforEncode, there is no sharing audio "
         "channel!"},
        {&M::AddDataExternalProcessingPlaybackBeforeAEC, false, 2,
         "AudioChannelManagerImpl::AddDataExternalProcessingPlaybackBeforeAEC,  there is no playback channel"},
        {&M::RemoveDataExternalProcessingPlaybackBeforeAEC, false, 2,
         "AudioChannelManagerImpl::RemoveDataExternalProcessingPlaybackBeforeAEC, there is no playback channel"},
        {&M::AddDataExternalProcessingPlaybackBeforeMixing, false, 2,
         "AudioChannelManagerImpl::AddDataExternalProcessingPlaybackBeforeMixing,  there is no playback channel"},
        {&M::RemoveDataExternalProcessingPlaybackBeforeMixing, false, 2,
         "AudioChannelManagerImpl::RemoveDataExternalProcessingPlaybackBeforeMixing, there is no playback channel"},
    };
    for (const HookCase& h : hooks) {
        SCOPED_TRACE(h.missing);
        GroupFixture f;
        if (h.content) {
            // Before GetSharingCodecChannel there is no sharing codec channel.
            CMrScopedTraceCapture cap(4);
            EXPECT_EQ((f.mgr.*h.op)(&hook), TAV_E_OBJECT_NOT_EXIST);
            EXPECT_TRUE(cap.Sink().Contains(h.missing));
            // Fetching the codec channel changes the answer from "no target" to "target without
            // hook support", so the same call must now fail with another code.
            f.mgr.GetSharingCodecChannel(1);
            EXPECT_EQ((f.mgr.*h.op)(&hook), TAV_E_NOTIMPL) << "the codec channel's face has no hooks";
        } else {
            EXPECT_EQ((f.mgr.*h.op)(&hook), 0u);
            EXPECT_EQ((f.mgr.*h.op)(nullptr), TAV_E_POINTER) << "the channel's result";
            // Detached only after the working calls, so one group serves for both the present and
            // the missing channel.
            f.mgr.m_pPlaybackChannel = nullptr;
            CMrScopedTraceCapture cap(4);
            EXPECT_EQ((f.mgr.*h.op)(&hook), TAV_E_OBJECT_NOT_EXIST);
            EXPECT_TRUE(cap.Sink().Contains(h.missing));
        }
    }

    // Content taps: 0 without the sharing codec channel, TAV_E_NOTIMPL with it.
    GroupFixture f;
    EXPECT_EQ(f.mgr.AddDataTransportAudioContentBeforEncode(&tap), 0u);
    EXPECT_EQ(f.mgr.RemoveDataTransportAudioContentBeforEncode(&tap), 0u);
    // Once the codec channel is stored, the content tap is no longer quietly accepted with 0 but
    // refused.
    f.mgr.GetSharingCodecChannel(1);
    EXPECT_EQ(f.mgr.AddDataTransportAudioContentBeforEncode(&tap), TAV_E_NOTIMPL);
}

namespace {

// The manager's echo, stereo and BNR setters and the optimal-AGC
// configuration while the capture and render threads run their frames: the
// I/O threads adopt the switches whole (the thread-sanitizer build checks
// there is no race), and after the last write both take its values.
TEST(AudioChannelManager, SettersBesideTheIoThreadsDoNotRace) {
    // The threads below call into the fixture's channels, so both have to be joined before the
    // fixture goes out of scope.
    GroupFixture f;
    f.record->SetAgcOptimalEnable(true);
    ASSERT_EQ(f.record->Start(), 0u);
    ASSERT_EQ(f.playback->Start(), 0u);
    std::atomic<bool> done{false};
    std::thread capture([&] {
        short pcm[480] = {};
        while (!done.load()) f.record->OnCaptureData(pcm, 480, 48000);
    });
    std::thread render([&] {
        short out[480];
        short chs = 0;
        while (!done.load()) f.playback->OnPlaybackData(out, 480, 48000, 1, &chs);
    });
    UlmarinOptimalConfig_LocalAudioAgc cfg{};
    // on is true for odd i. The last round, i = 299, therefore decides the expected end state: AEC
    // ALPHA, stereo on, record BNR 2, playback BNR 1 and both gains 299.
    for (int i = 0; i < 300; ++i) {
        const bool on = (i & 1) != 0;
        f.mgr.SetVOIPAECType(on ? AUDIO_AEC_TYPE_ALPHA : AUDIO_AEC_TYPE_NONE, false);
        f.mgr.SetStereoAECStatus(on);
        f.mgr.EnableLatestBNRVersion(on, true);
        // The playback side gets the opposite value, so settings that reached the wrong channel
        // would show in the final versions.
        f.mgr.EnableLatestBNRVersion(!on, false);
        f.mgr.SetVornAECOptStatus(on);
        f.record->SetAgcOptimalEnable(on);
        // Starts from a copy of the current parameters and changes one field, because the setter
        // takes the whole structure. The changing number makes the last write recognisable.
        tag_NEWDagcPara gains = f.record->DagcParams().gain_control;
        gains.init_db = i;
        tag_RTCDagcPara rtc = f.record->DagcParams().rtc_parameters;
        rtc.digCompGaindB = i;
        for (AudioChannelInterface* ch : {static_cast<AudioChannelInterface*>(f.record.get()),
                                          static_cast<AudioChannelInterface*>(f.playback.get())}) {
            ch->SetDagc_TAVDagcControlParameters(&gains);
            ch->SetDagc_RTCDagcControlParameters(&rtc);
        }
        std::this_thread::yield();
    }
    // The optimal-AGC texts after the switches: the setter's look at what the
    // capture thread took orders the two threads, which would hide the races
    // of the loop above.
    for (int i = 0; i < 50; ++i) {
        // Length and content change together: i = 0 gives one 'a', i = 25 gives 26 times 'z', and
        // i = 26 starts again with 27 times 'a'.
        cfg.length = static_cast<uint32_t>(1 + i);
        std::memset(cfg.data, 'a' + i % 26, cfg.length);
        f.mgr.SetAgcOptimalParamConfig(&cfg);
        std::this_thread::yield();
    }
    // The last text, once the capture thread took the one before.
    while (f.record->AgcConfigPending()) std::this_thread::yield();
    cfg.length = 7;
    std::memset(cfg.data, 'z', cfg.length);
    f.mgr.SetAgcOptimalParamConfig(&cfg);
    while (f.record->AgcConfigPending()) std::this_thread::yield();
    // Must come after the wait above. The capture thread is the one that takes a pending text, so
    // if it ended earlier that loop could spin forever.
    done.store(true);
    capture.join();
    render.join();
    // With both threads joined, this thread may act as the processing thread. Raising the change
    // first makes ConfigProcessing carry the last settings into the chain, even if the capture
    // thread ended before it saw them.
    f.record->RaiseConfigChange();
    f.record->ConfigProcessing();
    const AudioDataShare& chain = f.record->RecordChain()->Share();
    EXPECT_EQ(chain.aec_property.aec_type, static_cast<uint32_t>(AUDIO_AEC_TYPE_ALPHA));
    EXPECT_EQ(chain.aec_property.stereo_aec_enable, 1);
    EXPECT_EQ(chain.agc_optimal_property.config_length, 7u);
    // Index 6 is the last of the 7 bytes, so the text arrived in full length.
    EXPECT_EQ(chain.agc_optimal_property.config[6], 'z');
    EXPECT_EQ(f.record->AppliedSwitches().latest_bnr_enable, 1);
    EXPECT_EQ(f.record->bnr_version, 2u) << "the control side's copy";
    EXPECT_EQ(f.playback->Switches().stereo_aec_enable, 1);
    EXPECT_EQ(f.playback->bnr_version, 1u);
    EXPECT_EQ(chain.dagc_property.gain_control.init_db, 299);
    EXPECT_EQ(chain.dagc_property.rtc_parameters.digCompGaindB, 299);
    EXPECT_EQ(chain.agc_optimal_property.enable, 1);
}

// The sharing echo setters while both share channels run their capture calls
// (stereo content, so the stereo rule and the second chain are in play): the
// channels adopt their switch records whole, so the thread-sanitizer build
// sees no race, and the last writes win.
TEST(AudioChannelManager, SharingSettersBesideTheSharingCaptureThreadsDoNotRace) {
    GroupFixture f(true, true);
    // Replaces the mono formats from the fixture before the share channels are started, so that
    // they run with stereo content.
    f.varod.m_sharingFormat.Store(MakeQixWaveFormat(48000, 2, 16));
    f.varod.m_processSharingFormat.Store(MakeQixWaveFormat(48000, 2, 16));
    f.mgr.Init();
    for (AudioShareChannelImpl* ch : {f.share.get(), f.share2.get()}) {
        ch->UpdateSwitches([](ShareSwitches& s) { s.stereo_content_enable = s.stereo_subscribe = 1; });
        // StartSharing is not used in this test, so buffer and mode are given to each share
        // channel directly before its Start.
        ch->SetSharingSettings(ch->SharingToPlaybackBuffer(), 1, 0);
        ASSERT_EQ(ch->Start(), 0u);
    }
    std::atomic<bool> done{false};
    // One thread serves both share channels in turn. The 960 values are interleaved stereo: 480
    // per channel, which is 10 ms at 48 kHz.
    std::thread sharing([&] {
        std::vector<short> pcm(960, 0);
        while (!done.load()) {
            f.share->OnCaptureData(pcm.data(), 960, 48000);
            f.share2->OnCaptureData(pcm.data(), 960, 48000);
        }
    });
    for (int i = 0; i < 300; ++i) {
        const bool on = (i & 1) != 0;
        // Type and status are written with matching values. The last round, i = 299, leaves ALPHA,
        // echo cancelling on, stereo on and NR off, which is what the checks at the end expect.
        EXPECT_EQ(f.mgr.SetAudioShairngECType(on ? AUDIO_AEC_TYPE_ALPHA : AUDIO_AEC_TYPE_NONE), 0u);
        f.mgr.SetAudioSharingECStatus(on);
        f.mgr.SetStereoAECStatus(on);
        f.share->SetAEC_NREnable(!on);
        // Reads the value just set on this thread without waiting for the capture thread to adopt
        // it.
        EXPECT_EQ(f.mgr.GetAudioSharingECStatus(), on);
        std::this_thread::yield();
    }
    done.store(true);
    sharing.join();
    std::vector<short> pcm(960, 0);
    // The thread may have stopped before it adopted the last switches. One more capture call per
    // channel, now on this thread, brings them into the chains before they are compared.
    f.share->OnCaptureData(pcm.data(), 960, 48000);
    f.share2->OnCaptureData(pcm.data(), 960, 48000);
    EXPECT_EQ(f.mgr.GetAudioShairngECType(), AUDIO_AEC_TYPE_ALPHA);
    EXPECT_EQ(f.share->ChannelCount(), 2) << "stereo echo cancelling on";
    EXPECT_EQ(f.share2->ChannelCount(), 2) << "process-based: stereo without the canceller";
    // Stereo runs one chain per audio channel, so both must carry the same settings; a chain left
    // behind would treat left and right differently.
    for (size_t c = 0; c < 2; ++c) {
        const AudioAECProperty& a = f.share->Chain(c)->Share().aec_property;
        EXPECT_EQ(a.aec_type, static_cast<uint32_t>(AUDIO_AEC_TYPE_ALPHA)) << c;
        EXPECT_EQ(a.enable, 1) << c;
        EXPECT_EQ(a.nr_enable, 0) << c;
        EXPECT_EQ(f.share2->Chain(c)->Share().aec_property.enable, 0) << "the second share channel never cancels echo";
    }
}

}  // namespace
