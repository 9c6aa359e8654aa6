#include "channel/AudioShareChannelImpl.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "channel/AudioBusService.h"
#include "channel/AudioLevelUpdate.h"
#include "channel/AudioShareChannelMetrics.h"
#include "channel/ChangeMark.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrTrace.h"
#include "processing/AECReferencBuf.h"
#include "processing/AudioStreamAdapter.h"
#include "processing/FarendVoiceCancellProcessing.h"
#include "stovara/TavConfigHelper.h"
#include "support/AudioThreadHarness.h"
#include "support/ParkableLoop.h"
#include "support/TestSignals.h"

using namespace ulmarin;

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFs = 480;
constexpr uint32_t kLead = 240;  // the adapter's 5 ms of start silence at 48 kHz

// Records what the share channel hands its codec channel. OnCaptureData
// copies into storage reserved up front, so it allocates nothing.
struct FakeLoopback : IQixAeLoopbackRecordChannel {
    struct Made {
        int id = -1;
        QixWaveFormat format{};
        int flag = -1;
        uint32_t callId = 0;
        std::string name;
    };
    explicit FakeLoopback(bool* deleted) : m_deleted(deleted) {
        pcm.reserve(200000);
        formats.reserve(512);
    }
    ~FakeLoopback() override {
        if (m_deleted) *m_deleted = true;
    }
    int SetSendCodec(const tagQixAECodecInst& c, bool immediately) override {
        ++sendCodecCalls;
        codec = c;
        sendImmediately = immediately;
        return 0;
    }
    int Start() override {
        ++starts;
        if (refuseStart) return -1;
        status = 1;
        return 0;
    }
    int Stop() override {
        ++stops;
        status = 0;
        return 0;
    }
    int GetStatus() override { return status; }
    int OnCaptureData(int index, CQixAeMediaBlock* block) override {
        lastIndex = index;
        const auto* p = reinterpret_cast<const int16_t*>(block->GetReadPtr());
        for (uint32_t i = 0; i < block->GetLength() / 2 && pcm.size() < pcm.capacity(); ++i) pcm.push_back(p[i]);
        if (formats.size() < formats.capacity()) formats.push_back(block->GetFormat());
        blockBytes = block->GetLength();
        ++blocks;
        return 0;
    }
    void SetDumpEnable(bool e) override { dump = e; }
    void UpdateSSRC(uint32_t s) override { ssrc = s; }

    bool* m_deleted;
    Made made;
    int sendCodecCalls = 0;
    tagQixAECodecInst codec;
    bool sendImmediately = true;
    int starts = 0, stops = 0, status = 0, lastIndex = -1, blocks = 0;
    uint32_t blockBytes = 0;
    bool dump = false;
    bool refuseStart = false;
    uint32_t ssrc = 0;
    std::vector<int16_t> pcm;
    std::vector<QixWaveFormat> formats;
};

// The metrics intake: every record's bytes, storage reserved up front.
struct RecordingSink : IQixAudioMetricsDataSink {
    RecordingSink() { records.reserve(4096); }
    int OnMetricsDataChanged(QIXAEMetricsType type, const void* data, const int& size) override {
        if (records.size() < records.capacity()) {
            Rec r{};
            r.type = type;
            r.size = size;
            std::memcpy(r.bytes.data(), data, std::min<size_t>(static_cast<size_t>(size), r.bytes.size()));
            records.push_back(r);
        }
        return 0;
    }
    struct Rec {
        int type;
        int size;
        std::array<uint8_t, 64> bytes;
    };
    std::vector<Rec> records;
};

// Codec tables standing in for the codec library's enumeration.
int CountWithOpus(int* n) {
    *n = 3;
    return 0;
}
int EnumWithOpus(tagQixAECodecInst* out, int index) {
    static const int kTypes[] = {0, 101, 9};
    *out = tagQixAECodecInst{};
    out->pltype = kTypes[index];
    out->rate = 32000;
    return 0;
}
int CountWithoutOpus(int* n) {
    *n = 2;
    return 0;
}
int EnumWithoutOpus(tagQixAECodecInst* out, int index) {
    *out = tagQixAECodecInst{};
    out->pltype = index == 0 ? 0 : 9;
    return 0;
}

uint32_t U32At(const std::array<uint8_t, 64>& b, size_t off) {
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

// A share channel with a fake codec channel, a settings record whose sharing
// formats are given, and a metrics sink.
struct ShareFixture {
    explicit ShareFixture(bool processBased = false, QixWaveFormat fmt = MakeQixWaveFormat(kRate, 1, 16),
                          uint32_t rate = kRate)
        : varod(77) {
        varod.m_sharingFormat.Store(fmt);
        varod.m_processSharingFormat.Store(fmt);
        bus.bus = nullptr;
        bus.varod = &varod;
        ch = std::make_unique<AudioShareChannelImpl>(rate, &bus, &varod, processBased);
        ch->SetLoopbackRecordChannelFactory(
            [this](int id, const QixWaveFormat& f, int flag, uint32_t cid, const char* name) {
                auto* c = new FakeLoopback(&codecDeleted);
                c->made = {id, f, flag, cid, name};
                codec = c;
                return c;
            },
            QixAeCodecEnumeration{CountWithOpus, EnumWithOpus});
        ch->SetAudioMetricsDataSink(&sink);
    }
    // Init and Start with the given sharing settings; the playback-side
    // buffer is the channel's sharing reference buffer, as the manager does.
    void Run(uint32_t mode = 1, uint32_t transport = 0) {
        ASSERT_EQ(ch->Init(), 0u);
        ch->SetSharingSettings(ch->SharingToPlaybackBuffer(), mode, transport);
        ASSERT_EQ(ch->Start(), 0u);
    }

    Varod varod;
    AudioBusService bus{};
    RecordingSink sink;
    FakeLoopback* codec = nullptr;
    bool codecDeleted = false;
    std::unique_ptr<AudioShareChannelImpl> ch;
};

std::vector<short> Interleave(const std::vector<short>& l, const std::vector<short>& r) {
    std::vector<short> out(l.size() * 2);
    for (size_t i = 0; i < l.size(); ++i) {
        out[2 * i] = l[i];
        out[2 * i + 1] = r[i];
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle and configuration

TEST(AudioShareChannelLifeCycle, FrameSizeFromRateAndVarod) {
    struct Case {
        uint32_t rate;
        uint32_t constructed;
    };
    for (const Case& c : {Case{44100, 441}, Case{48000, 480}, Case{16000, 160}, Case{12345, 0}}) {
        AudioShareChannelImpl ch(c.rate, nullptr, nullptr, false);
        EXPECT_EQ(ch.frame_size, c.constructed) << c.rate;
    }
    ShareFixture f;
    ASSERT_EQ(f.ch->Init(), 0u);
    EXPECT_EQ(f.ch->frame_size, 480u);  // 10 ms default duration
}

// Adapters, chains and buffers are built on the frame size the Varod's frame
// duration gives, not on the constructor's.
TEST(AudioShareChannelLifeCycle, InitSettlesTheFrameSizeBeforeBuilding) {
    ShareFixture f;
    f.varod.m_uFrameDurationMs = 20;
    ASSERT_EQ(f.ch->Init(), 0u);
    EXPECT_EQ(f.ch->frame_size, 960u);
    EXPECT_EQ(f.ch->Adapter(0)->GetFrameLength(), 960u);
    EXPECT_EQ(f.ch->Chain(0)->FrameLength(), 960u);
    EXPECT_EQ(f.ch->SharingToRecordBuffer()->FrameSize(), 960u);
    EXPECT_EQ(f.ch->SharingChannelReferenceBuffer()->FrameSize(), 960u);
    EXPECT_GE(f.ch->ScratchSize(), 1920u);
}

TEST(AudioShareChannelLifeCycle, InitBuildsOwnedObjectsAndCodecChannel) {
    CMrScopedTraceCapture cap(2);
    ShareFixture f;
    ASSERT_EQ(f.ch->Init(), 0u);
    EXPECT_EQ(f.ch->Init(), TAV_E_WRONG_STATE);
    EXPECT_EQ(f.ch->ChainCount(), 1u);
    EXPECT_EQ(f.ch->AdapterCount(), 1u);
    EXPECT_EQ(f.ch->LevelMeterCount(), 1u);
    EXPECT_EQ(f.ch->WorkingFrameCount(), 1u);
    EXPECT_EQ(f.ch->Adapter(0)->GetType(), kAudioStreamAdapterContent);
    EXPECT_EQ(f.ch->SharingToRecordBuffer()->Capacity(), 10u);
    EXPECT_EQ(f.ch->SharingToPlaybackBuffer()->Capacity(), 10u);
    EXPECT_EQ(f.ch->SharingChannelReferenceBuffer()->Capacity(), 15u);
    EXPECT_TRUE(cap.Sink().Contains("sharing_channel-reference buffer pointer = "));

    ASSERT_NE(f.codec, nullptr);
    EXPECT_EQ(f.codec->made.id, 22);
    EXPECT_EQ(f.codec->made.name, "share");
    EXPECT_EQ(f.codec->made.flag, 0);
    EXPECT_EQ(f.codec->made.callId, 77u);
    const QixWaveFormat& fmt = f.codec->made.format;
    EXPECT_EQ(fmt.dwSize, 28u);
    EXPECT_EQ(fmt.formattag, 0u);
    EXPECT_EQ(fmt.nChannels, 1u);
    EXPECT_EQ(fmt.nSamplesPerSec, kRate);
    EXPECT_EQ(fmt.nAvgBytesPerSec, 2u * kRate);
    EXPECT_EQ(fmt.nBlockAlign, 2u);
    EXPECT_EQ(fmt.wBitsPerSample, 16u);
    EXPECT_EQ(fmt.dwAudioCsi, 0xFFFFFFFFu);
    EXPECT_EQ(fmt.bNonInterleaved, 1u);
    // Opus (payload type 101) at 60000 bit/s, not applied at once.
    EXPECT_EQ(f.codec->sendCodecCalls, 1);
    EXPECT_EQ(f.codec->codec.pltype, 101);
    EXPECT_EQ(f.codec->codec.rate, 60000);
    EXPECT_FALSE(f.codec->sendImmediately);

    EXPECT_EQ(f.ch->UnInit(), 0u);
    EXPECT_TRUE(f.codecDeleted);
    EXPECT_EQ(f.ch->SharingToRecordBuffer(), nullptr);
    EXPECT_EQ(f.ch->ChainCount(), 0u);
}

TEST(AudioShareChannelLifeCycle, NoOpusAppliesNoSendCodecAndLogsAnError) {
    CMrScopedTraceCapture cap(0);
    ShareFixture f;
    f.ch->SetLoopbackRecordChannelFactory(
        [&f](int, const QixWaveFormat&, int, uint32_t, const char*) {
            f.codec = new FakeLoopback(&f.codecDeleted);
            return f.codec;
        },
        QixAeCodecEnumeration{CountWithoutOpus, EnumWithoutOpus});
    ASSERT_EQ(f.ch->Init(), 0u);
    ASSERT_NE(f.codec, nullptr);
    EXPECT_EQ(f.codec->sendCodecCalls, 0);
    EXPECT_TRUE(cap.Sink().Contains("no codec with payload type 101"));
}

TEST(AudioShareChannelLifeCycle, StateRulesAndCodecChannelAccess) {
    ShareFixture f;
    AudioShareChannelImpl& ch = *f.ch;
    EXPECT_EQ(ch.Start(), TAV_E_WRONG_STATE);  // Created
    EXPECT_EQ(ch.Stop(), TAV_E_WRONG_STATE);
    EXPECT_EQ(ch.CreatQixAeRecordChannel(0), nullptr);
    ASSERT_EQ(ch.Init(), 0u);
    ASSERT_EQ(ch.CreatQixAeRecordChannel(0), f.codec);
    EXPECT_EQ(f.codec->ssrc, 0u);
    EXPECT_EQ(ch.CreatQixAeRecordChannel(1234), f.codec);
    EXPECT_EQ(f.codec->ssrc, 1234u);

    ASSERT_EQ(ch.Start(), 0u);
    EXPECT_EQ(f.codec->starts, 1);
    const int startsBefore = f.codec->starts;
    EXPECT_EQ(ch.Start(), TAV_E_WRONG_STATE);  // Running: nothing changes
    EXPECT_EQ(f.codec->starts, startsBefore);
    EXPECT_EQ(ch.Stop(), 0u);
    EXPECT_EQ(f.codec->stops, 1);
    EXPECT_EQ(ch.Start(), 0u);  // Stopped -> Running
    EXPECT_EQ(ch.UnInit(), 0u);  // stops first
    EXPECT_EQ(ch.CreatQixAeRecordChannel(0), nullptr);
    EXPECT_EQ(ch.UnInit(), TAV_E_WRONG_STATE);
}

TEST(AudioShareChannelLifeCycle, StartTakesTheSharingFormatOfItsOwnChannel) {
    Varod v(1);
    v.m_sharingFormat.Store(MakeQixWaveFormat(44100, 2, 16));
    v.m_processSharingFormat.Store(MakeQixWaveFormat(48000, 1, 32));
    AudioShareChannelImpl first(kRate, nullptr, &v, false);
    AudioShareChannelImpl second(kRate, nullptr, &v, true);
    EXPECT_EQ(first.CaptureFormat().nChannels, 1u);
    EXPECT_EQ(first.CaptureFormat().dwAudioCsi, 0xFFFFFFFFu);
    EXPECT_EQ(first.CaptureFormat().bNonInterleaved, 1u);
    for (AudioShareChannelImpl* c : {&first, &second}) {
        ASSERT_EQ(c->Init(), 0u);
        ASSERT_EQ(c->Start(), 0u);
    }
    EXPECT_EQ(first.CaptureFormat().nSamplesPerSec, 44100u);
    EXPECT_EQ(first.CaptureFormat().nChannels, 2u);
    EXPECT_EQ(second.CaptureFormat().wBitsPerSample, 32u);
    EXPECT_EQ(second.Adapter(0)->GetType(), kAudioStreamAdapterProcessContent);
    EXPECT_TRUE(first.IsShareStereoSupported());
    EXPECT_FALSE(second.IsShareStereoSupported());

    CMrScopedTraceCapture cap(0);
    AudioShareChannelImpl none(kRate, nullptr, nullptr, false);
    EXPECT_FALSE(none.IsShareStereoSupported());
    EXPECT_TRUE(cap.Sink().Contains("IsShareStereoSupported(): audio_cpuid is null."));
}

TEST(AudioShareChannelLifeCycle, InitTavConfigSessionsAndToggle229) {
    tavStore::TavConfigStore::Reset();
    ShareFixture f;
    const size_t before = tavStore::TavConfigStore::SubscriberCount("SubscribeConfigSample");
    EXPECT_EQ(f.ch->InitTavConfig(77, 1, 0), TAV_E_UNSUPPORTED_VALUE);
    EXPECT_EQ(tavStore::TavConfigStore::SubscriberCount("SubscribeConfigSample"), before);
    EXPECT_EQ(f.ch->InitTavConfig(77, 3, 0), 0u);
    EXPECT_EQ(tavStore::TavConfigStore::SubscriberCount("SubscribeConfigSample"), before + 1);
    tavStore::TavConfigStore::SetFeatureToggle(229, ConfigData(true));
    EXPECT_FALSE(f.ch->AdaptiveNonCausalEnabled());  // session 3 does not watch the toggle
    EXPECT_EQ(f.ch->InitTavConfig(77, 0, 0), 0u);
    EXPECT_EQ(tavStore::TavConfigStore::SubscriberCount("SubscribeConfigSample"), before + 2);
    EXPECT_TRUE(f.ch->AdaptiveNonCausalEnabled());  // current value on subscription
    tavStore::TavConfigStore::SetFeatureToggle(229, ConfigData(false));
    EXPECT_FALSE(f.ch->AdaptiveNonCausalEnabled());
    tavStore::TavConfigStore::Reset();
}

// channel count := 2 only when the format has 2 channels, stereo content is
// on, stereo is subscribed, and the channel is process-based or stereo AEC is on.
TEST(AudioShareChannelConfig, StereoRule) {
    struct Case {
        uint16_t formatChannels;
        uint8_t content, subscribe, stereoAec;
        bool processBased;
        int expected;
    };
    const Case cases[] = {
        {2, 1, 1, 0, false, 1}, {2, 1, 1, 0, true, 2}, {2, 1, 1, 1, false, 2}, {1, 1, 1, 1, true, 1},
        {2, 0, 1, 1, true, 1},  {2, 1, 0, 1, true, 1},
    };
    for (const Case& c : cases) {
        ShareFixture f(c.processBased, MakeQixWaveFormat(kRate, c.formatChannels, 16));
        ASSERT_EQ(f.ch->Init(), 0u);
        f.ch->UpdateSwitches([&c](ShareSwitches& s) {
            s.stereo_content_enable = c.content;
            s.stereo_subscribe = c.subscribe;
            s.stereo_aec_enable = c.stereoAec;
        });
        f.ch->SetSharingSettings(f.ch->SharingToPlaybackBuffer(), 1, 0);
        ASSERT_EQ(f.ch->Start(), 0u);  // raises the channel-level mark
        std::vector<short> chunk(480 * c.formatChannels, 0);
        f.ch->OnCaptureData(chunk.data(), static_cast<int>(chunk.size()), kRate);
        EXPECT_EQ(f.ch->ChannelCount(), c.expected)
            << c.formatChannels << int(c.content) << int(c.subscribe) << int(c.stereoAec) << c.processBased;
    }
}

TEST(AudioShareChannelConfig, SecondChannelObjectsStayAfterFallingBackToMono) {
    ShareFixture f(true, MakeQixWaveFormat(kRate, 2, 16));
    ASSERT_EQ(f.ch->Init(), 0u);
    f.ch->UpdateSwitches([](ShareSwitches& s) {
        s.stereo_content_enable = 1;
        s.stereo_subscribe = 1;
        s.ec_enable = 1;
        s.aec_type = 3;
    });
    f.ch->SetSharingSettings(f.ch->SharingToPlaybackBuffer(), 1, 0);
    ASSERT_EQ(f.ch->Start(), 0u);
    std::vector<short> chunk(960, 0);
    f.ch->OnCaptureData(chunk.data(), 960, kRate);
    ASSERT_EQ(f.ch->ChannelCount(), 2);
    ASSERT_EQ(f.ch->ChainCount(), 2u);
    EXPECT_EQ(f.ch->AdapterCount(), 2u);
    EXPECT_EQ(f.ch->LevelMeterCount(), 2u);
    EXPECT_EQ(f.ch->WorkingFrameCount(), 2u);
    // The second chain takes the channel's echo-canceller settings.
    EXPECT_EQ(f.ch->Chain(1)->Share().aec_property.enable, 1u);
    EXPECT_EQ(f.ch->Chain(1)->Share().aec_property.aec_type, 3u);
    EXPECT_EQ(f.ch->Chain(1)->Share().time_domain.sample_rate, kRate);

    f.ch->UpdateSwitches([](ShareSwitches& s) { s.stereo_content_enable = 0; });
    f.ch->ResetWithoutProcess();  // raises the channel-level mark
    f.ch->RaiseConfigChange();
    f.ch->OnCaptureData(chunk.data(), 960, kRate);
    EXPECT_EQ(f.ch->ChannelCount(), 1);
    EXPECT_EQ(f.ch->ChainCount(), 2u);
    EXPECT_EQ(f.ch->AdapterCount(), 2u);
    EXPECT_EQ(f.ch->Chain(0)->Share().channel_property.no_bus, 0u);
    EXPECT_EQ(f.ch->Chain(1)->Share().channel_property.no_bus, 1u);
    EXPECT_EQ(f.ch->Adapter(0)->GetShare().channel_property.no_bus, 0u);
    EXPECT_EQ(f.ch->Adapter(1)->GetShare().channel_property.no_bus, 1u);
}

// The switches are adopted whole at the capture call after their write: a
// call while a write is open keeps the record it has (no wait, no
// allocation) and leaves the settings for the next call, which takes both
// halves of the write together.
TEST(AudioShareChannelConfig, SwitchesAreAdoptedWholeAtTheNextCallAndNeverWaitedFor) {
    ShareFixture f(false, MakeQixWaveFormat(kRate, 2, 16));
    f.Run();
    std::vector<short> chunk(960, 0);
    f.ch->OnCaptureData(chunk.data(), 960, kRate);
    ASSERT_EQ(f.ch->ChannelCount(), 1);
    const AudioAECProperty& first = f.ch->Chain(0)->Share().aec_property;
    ASSERT_EQ(first.aec_type, static_cast<uint32_t>(AUDIO_AEC_TYPE_ALPHA));
    qix_test::RtCounts counts;
    f.ch->UpdateSwitches([&](ShareSwitches& s) {
        s.stereo_content_enable = s.stereo_subscribe = s.stereo_aec_enable = 1;
        RaiseMark(f.ch->Share().channel_property.config_changed);
        RaiseMark(f.ch->Share().aec_property.config_changed);
        f.ch->RaiseConfigChange();
        {
            qix_test::AudioThreadScope rt("share channel capture during a switch write");
            f.ch->OnCaptureData(chunk.data(), 960, kRate);
            counts = rt.Counts();
            rt.Dismiss();  // the reference buffers' locks (see SteadyStateCaptureIsRealTimeSafe)
        }
        s.aec_type = AUDIO_AEC_TYPE_NONE;
    });
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(f.ch->ChannelCount(), 1) << "a record being written is not adopted";
    EXPECT_EQ(first.aec_type, static_cast<uint32_t>(AUDIO_AEC_TYPE_ALPHA));
    EXPECT_TRUE(f.ch->ConfigChanged()) << "the settings wait for the next call";
    f.ch->OnCaptureData(chunk.data(), 960, kRate);
    EXPECT_EQ(f.ch->ChannelCount(), 2);
    ASSERT_EQ(f.ch->ChainCount(), 2u);
    EXPECT_EQ(first.aec_type, static_cast<uint32_t>(AUDIO_AEC_TYPE_NONE)) << "both halves of the write, together";
    EXPECT_EQ(f.ch->Chain(1)->Share().aec_property.aec_type, static_cast<uint32_t>(AUDIO_AEC_TYPE_NONE));
    EXPECT_EQ(f.ch->Share().aec_property.aec_type, static_cast<uint32_t>(AUDIO_AEC_TYPE_NONE))
        << "the control side's copy";
}

// A write that lands while a capture call applies an older record is not
// lost: the call that took its marks with the older record leaves them raised
// again, so the next call applies the newer one. Each round writes the
// noise-reduction switch, then the echo type while the capture thread
// applies the first write, parks that thread, and runs one more call here:
// the chain must have the written type.
TEST(AudioShareChannelConfig, EveryWriteDuringCaptureCallsReachesTheChains) {
    ShareFixture f;
    f.Run();
    std::vector<short> pcm(480, 0);
    qix_test::ParkableLoop capture([&] { f.ch->OnCaptureData(pcm.data(), 480, kRate); });
    std::vector<short> own(480, 0);
    int lost = 0;
    constexpr int kRounds = 400;
    for (int round = 0; round < kRounds; ++round) {
        const uint32_t type = (round & 1) != 0 ? AUDIO_AEC_TYPE_ALPHA : AUDIO_AEC_TYPE_NONE;
        f.ch->SetAEC_NREnable((round & 2) != 0);
        for (int k = 0; k < round % 7; ++k) std::this_thread::yield();
        f.ch->UpdateSwitches([type](ShareSwitches& s) { s.aec_type = type; });
        RaiseMark(f.ch->Share().aec_property.config_changed);
        f.ch->RaiseConfigChange();
        capture.Park();
        f.ch->OnCaptureData(own.data(), 480, kRate);
        if (f.ch->Chain(0)->Share().aec_property.aec_type != type) ++lost;
        capture.Resume();
    }
    EXPECT_EQ(lost, 0) << "writes whose marks went with an older record, of " << kRounds;
}

TEST(AudioShareChannelConfig, DumpSwitchesReachChainsAdaptersAndCodecChannel) {
    ShareFixture f;
    ASSERT_EQ(f.ch->Init(), 0u);
    f.ch->UpdateSwitches([](ShareSwitches& s) { s.aec_dump_enable = s.resample_dump_enable = 1; });
    f.ch->RaiseConfigChange();
    f.ch->ConfigProcessing();
    EXPECT_EQ(f.ch->Chain(0)->Share().aec_property.dump_enable, 1u);
    EXPECT_EQ(f.ch->Adapter(0)->GetShare().resample_property.dump_enable, 1u);
    EXPECT_TRUE(f.codec->dump);
}

// Stop after a sharing period without signal sends the start-share result:
// 36 bytes, kind 2, value 0, valid 1, second value 10000, everything else 0.
TEST(AudioShareChannelMetrics, StopWithoutSignalSendsTheStartShareRecordByteForByte) {
    ShareFixture f;
    f.Run();
    std::vector<short> silence(480, 0);
    f.ch->OnCaptureData(silence.data(), 480, kRate);  // frame 1: a report at -127 dB
    EXPECT_TRUE(f.ch->SendingNoPowerFlag());
    f.sink.records.clear();
    ASSERT_EQ(f.ch->Stop(), 0u);
    ASSERT_EQ(f.sink.records.size(), 1u);
    const auto& r = f.sink.records[0];
    EXPECT_EQ(r.type, 3);
    EXPECT_EQ(r.size, 36);
    std::array<uint8_t, 36> expected{};
    const uint32_t kind = 2, second = 10000;
    std::memcpy(&expected[0], &kind, 4);
    expected[8] = 1;
    std::memcpy(&expected[12], &second, 4);
    EXPECT_EQ(0, std::memcmp(expected.data(), r.bytes.data(), 36));
}

TEST(AudioShareChannelMetrics, StopAfterSignalSendsNothing) {
    ShareFixture f;
    f.Run();
    auto tone = qix_test::Tone<short>(480, 1000.0, kRate, 8000.0);
    f.ch->OnCaptureData(tone.data(), 480, kRate);  // frame 1 reports signal
    EXPECT_FALSE(f.ch->SendingNoPowerFlag());
    f.sink.records.clear();
    ASSERT_EQ(f.ch->Stop(), 0u);
    EXPECT_TRUE(f.sink.records.empty());
    EXPECT_TRUE(f.ch->SendingNoPowerFlag());  // back to true after Stop
}

// ---------------------------------------------------------------------------
// Processing

TEST(AudioShareChannelProcessing, BadArgumentsAndFormatWithoutChannels) {
    ShareFixture f;
    f.Run();
    std::vector<short> chunk(480, 0);
    struct Case {
        short* data;
        int len;
        unsigned rate;
    };
    for (const Case& c : {Case{nullptr, 480, kRate}, Case{chunk.data(), -1, kRate}, Case{chunk.data(), 480, 0}}) {
        EXPECT_EQ(f.ch->OnCaptureData(c.data, c.len, c.rate), static_cast<int>(TAV_E_UNSUPPORTED_VALUE));
    }
    EXPECT_EQ(f.ch->FramesSinceStart(), 0u);

    ShareFixture g(false, MakeQixWaveFormat(kRate, 0, 16));
    g.Run();
    EXPECT_EQ(g.ch->OnCaptureData(chunk.data(), 480, kRate), static_cast<int>(TAV_E_UNSUPPORTED_VALUE));
    EXPECT_EQ(g.ch->CaptureFormat().nChannels, 1u);  // repaired
    EXPECT_EQ(g.ch->OnCaptureData(chunk.data(), 480, kRate), 0);
}

TEST(AudioShareChannelProcessing, NotSharingProducesNothing) {
    ShareFixture f;
    f.Run(0, 0);
    std::vector<short> chunk(960, 1000);
    EXPECT_EQ(f.ch->OnCaptureData(chunk.data(), 960, kRate), 0);
    EXPECT_EQ(f.ch->FramesSinceStart(), 0u);
    EXPECT_EQ(f.ch->SharingToPlaybackBuffer()->Fill(), 0u);
    EXPECT_EQ(f.codec->blocks, 0);
    EXPECT_TRUE(f.sink.records.empty());
}

// A stereo 48 kHz capture of 960 interleaved samples into a mono channel
// gives one 480-sample frame (after the adapter's 240 samples of start
// silence): the channel mean, or the left channel when only the left is
// used. The capture engine's buffer is left as it was.
TEST(AudioShareChannelProcessing, StereoCaptureIntoMonoChannelIsDownmixedOutOfPlace) {
    for (bool leftOnly : {false, true}) {
        for (uint16_t bits : {uint16_t(16), uint16_t(32)}) {
            ShareFixture f(false, MakeQixWaveFormat(kRate, 2, bits));
            f.varod.m_bLeftChannelOnly = leftOnly ? 1 : 0;
            f.Run();
            auto l = qix_test::Tone<float>(480, 500.0, kRate, 0.5);
            auto r = qix_test::Tone<float>(480, 1500.0, kRate, 0.25);
            std::vector<float> expected(480);
            for (size_t i = 0; i < 480; ++i) expected[i] = leftOnly ? l[i] : (l[i] + r[i]) * 0.5f;

            std::vector<short> chunk;
            if (bits == 16) {
                std::vector<short> l16(480), r16(480);
                for (size_t i = 0; i < 480; ++i) {
                    l16[i] = static_cast<short>(std::lrint(l[i] * 32767.0f));
                    r16[i] = static_cast<short>(std::lrint(r[i] * 32767.0f));
                    l[i] = l16[i] / 32767.0f;
                    r[i] = r16[i] / 32767.0f;
                    expected[i] = leftOnly ? l[i] : (l[i] + r[i]) * 0.5f;
                }
                chunk = Interleave(l16, r16);
            } else {
                chunk.resize(960 * 2);
                for (size_t i = 0; i < 480; ++i) {
                    std::memcpy(&chunk[4 * i], &l[i], 4);
                    std::memcpy(&chunk[4 * i + 2], &r[i], 4);
                }
            }
            const std::vector<short> copy = chunk;
            ASSERT_EQ(f.ch->OnCaptureData(chunk.data(), 960, kRate), 0);
            EXPECT_EQ(chunk, copy) << "capture buffer changed";
            EXPECT_EQ(f.ch->FramesSinceStart(), 1u);

            AudioFrame out;
            ASSERT_EQ(f.ch->SharingToPlaybackBuffer()->PopFrame(&out, 1), 1);
            EXPECT_EQ(out.samples_per_channel, kFs);
            EXPECT_EQ(out.channels, 1u);
            EXPECT_EQ(out.stream_type, 2u);
            double err = 0.0;
            for (uint32_t i = 0; i < kLead; ++i) err = std::max(err, double(std::fabs(out.samples[i])));
            for (uint32_t i = kLead; i < kFs; ++i) {
                err = std::max(err, double(std::fabs(out.samples[i] - expected[i - kLead])));
            }
            EXPECT_LT(err, 1e-6) << "leftOnly=" << leftOnly << " bits=" << bits;
        }
    }
}

// The second share channel processing two channels: one frame with 480
// left samples then 480 right, channels 2, in the playback-side buffer; the
// media block carries them interleaved as 16-bit with planar flag 0.
TEST(AudioShareChannelProcessing, StereoChannelKeepsBothChannelsPlanarAndSendsInterleavedBlocks) {
    for (uint16_t bits : {uint16_t(16), uint16_t(32)}) {
        ShareFixture f(true, MakeQixWaveFormat(kRate, 2, bits));
        ASSERT_EQ(f.ch->Init(), 0u);
        f.ch->UpdateSwitches([](ShareSwitches& s) { s.stereo_content_enable = s.stereo_subscribe = 1; });
        f.ch->SetSharingSettings(f.ch->SharingToPlaybackBuffer(), 1, 0);
        ASSERT_EQ(f.ch->Start(), 0u);
        std::vector<short> l16(480), r16(480);
        for (size_t i = 0; i < 480; ++i) {
            l16[i] = static_cast<short>(10 * i);
            r16[i] = static_cast<short>(-7 * static_cast<int>(i));
        }
        std::vector<short> chunk;
        if (bits == 16) {
            chunk = Interleave(l16, r16);
        } else {
            chunk.resize(1920);
            for (size_t i = 0; i < 480; ++i) {
                const float lf = l16[i] / 32767.0f, rf = r16[i] / 32767.0f;
                std::memcpy(&chunk[4 * i], &lf, 4);
                std::memcpy(&chunk[4 * i + 2], &rf, 4);
            }
        }
        ASSERT_EQ(f.ch->OnCaptureData(chunk.data(), 960, kRate), 0);
        ASSERT_EQ(f.ch->ChannelCount(), 2);

        AudioFrame out;
        ASSERT_EQ(f.ch->SharingToPlaybackBuffer()->PopFrame(&out, 1), 1);
        EXPECT_EQ(out.channels, 2u);
        for (uint32_t i = kLead; i < kFs; ++i) {
            ASSERT_NEAR(out.samples[i], l16[i - kLead] / 32767.0f, 1e-6) << i;
            ASSERT_NEAR(out.samples[kFs + i], r16[i - kLead] / 32767.0f, 1e-6) << i;
        }

        ASSERT_EQ(f.codec->blocks, 1);
        ASSERT_EQ(f.codec->pcm.size(), 960u);
        EXPECT_EQ(f.codec->formats[0].nChannels, 2u);
        EXPECT_EQ(f.codec->formats[0].nSamplesPerSec, kRate);
        EXPECT_EQ(f.codec->formats[0].wBitsPerSample, 16u);
        EXPECT_EQ(f.codec->formats[0].bNonInterleaved, 0u);
        for (uint32_t k = 0; k < kLead; ++k) {
            ASSERT_EQ(f.codec->pcm[2 * k], 0);
            ASSERT_EQ(f.codec->pcm[2 * k + 1], 0);
        }
        for (uint32_t k = kLead; k < kFs; ++k) {
            // x = s / 32767 back through x * 32767, truncated: s or one step
            // toward zero from float rounding.
            const int l = l16[k - kLead], r = r16[k - kLead];
            ASSERT_LE(std::abs(f.codec->pcm[2 * k] - l), 1) << k;
            ASSERT_LE(std::abs(f.codec->pcm[2 * k + 1] - r), 1) << k;
        }
    }
}

// On the first share channel both channels pass their chain, once per frame
// each, and the media block carries both (channel 0 still following the left
// input, channel 1 the right after the chains' DC removal).
TEST(AudioShareChannelProcessing, FirstChannelRunsOneChainPerChannelPerFrame) {
    ShareFixture f(false, MakeQixWaveFormat(kRate, 2, 16));
    ASSERT_EQ(f.ch->Init(), 0u);
    f.ch->UpdateSwitches([](ShareSwitches& s) {
        s.stereo_content_enable = s.stereo_subscribe = s.stereo_aec_enable = 1;
        s.ec_enable = 0;  // the test follows the samples through the chains: no far-end canceller
    });
    f.ch->SetSharingSettings(f.ch->SharingToPlaybackBuffer(), 1, 0);
    ASSERT_EQ(f.ch->Start(), 0u);
    auto l = qix_test::Tone<short>(4800, 440.0, kRate, 12000.0);
    auto r = qix_test::Tone<short>(4800, 2000.0, kRate, 6000.0);
    auto chunk = Interleave(l, r);
    for (int call = 0; call < 3; ++call) {
        ASSERT_EQ(f.ch->OnCaptureData(chunk.data() + call * 960, 960, kRate), 0);
    }
    ASSERT_EQ(f.ch->ChannelCount(), 2);
    EXPECT_EQ(f.ch->FramesSinceStart(), 3u);
    EXPECT_EQ(f.ch->Chain(0)->FrameCount(), 3u);
    EXPECT_EQ(f.ch->Chain(1)->FrameCount(), 3u);
    ASSERT_EQ(f.codec->blocks, 3);
    ASSERT_EQ(f.codec->pcm.size(), 3u * 960u);
    EXPECT_EQ(f.codec->formats[2].nChannels, 2u);
    // Block 3 holds input samples 720..1199 of each channel, interleaved.
    double crossL = 0, crossR = 0, denL = 0, denR = 0, leak = 0;
    for (uint32_t k = 0; k < kFs; ++k) {
        const double bl = f.codec->pcm[2 * 960 + 2 * k], br = f.codec->pcm[2 * 960 + 2 * k + 1];
        const double el = l[720 + k], er = r[720 + k];
        crossL += bl * el;
        crossR += br * er;
        denL += el * el;
        denR += er * er;
        leak += bl * er;
    }
    EXPECT_GT(crossL / denL, 0.95);
    EXPECT_GT(crossR / denR, 0.95);
    EXPECT_LT(std::fabs(leak / denR), 0.1);
}

// Transport mode 1: the processed frames go to the record side's buffer and
// no media block is made.
TEST(AudioShareChannelProcessing, TransportModeOneHandsFramesToTheRecordSide) {
    ShareFixture f;
    f.Run(1, 1);
    AECReferencBuf* toRecord = f.ch->SharingToRecordBuffer();
    ASSERT_EQ(toRecord->Start(), 0u);  // the record channel starts it
    auto tone = qix_test::Tone<short>(1440, 440.0, kRate, 8000.0);
    for (int call = 0; call < 3; ++call) ASSERT_EQ(f.ch->OnCaptureData(tone.data() + call * 480, 480, kRate), 0);
    EXPECT_EQ(toRecord->Fill(), 3u);
    EXPECT_EQ(f.codec->blocks, 0);
    EXPECT_TRUE(f.sink.records.empty());
    EXPECT_EQ(f.ch->Chain(0)->FrameCount(), 3u);
}

// With process-based sharing on, sharing mode 2 on the first share channel
// only feeds the record channel's echo reference.
TEST(AudioShareChannelProcessing, ModeTwoWithProcessSharingFeedsOnlyTheRecordReference) {
    ShareFixture f;
    f.varod.m_bProcessSharing = 1;
    AECReferencBuf recordRef(10, kFs);
    recordRef.Init();
    recordRef.Start();
    f.ch->SetRecordChannelReferenceBuffer(&recordRef);
    f.Run(2, 0);
    std::vector<short> chunk(480, 3000);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(f.ch->OnCaptureData(chunk.data(), 480, kRate), 0);
    EXPECT_EQ(recordRef.Fill(), 3u);
    EXPECT_EQ(f.ch->SharingToPlaybackBuffer()->Fill(), 0u);
    EXPECT_EQ(f.ch->Chain(0)->FrameCount(), 0u);
    EXPECT_EQ(f.ch->LevelMeter(0)->FrameCount(), 0u);
    EXPECT_EQ(f.codec->blocks, 0);
    EXPECT_TRUE(f.sink.records.empty());
}

// With the feature toggle on, during the first 8 frames after Start a record
// reference that would hold two or more frames is reset instead of fed; from
// the 9th frame on every frame is pushed. One frame per call here.
TEST(AudioShareChannelProcessing, ResetOrPushRuleForTheRecordReference) {
    struct Case {
        bool toggle;
        std::vector<uint32_t> fills;  // after calls 1..10, the buffer holding one frame before call 1
    };
    const Case cases[] = {
        {true, {0, 1, 0, 1, 0, 1, 0, 1, 2, 3}},
        {false, {2, 3, 4, 5, 6, 7, 8, 9, 10, 10}},
    };
    for (const Case& c : cases) {
        tavStore::TavConfigStore::Reset();
        tavStore::TavConfigStore::SetFeatureToggle(229, ConfigData(c.toggle));
        ShareFixture f;
        ASSERT_EQ(f.ch->InitTavConfig(77, 0, 0), 0u);
        ASSERT_EQ(f.ch->AdaptiveNonCausalEnabled(), c.toggle);
        AECReferencBuf recordRef(10, kFs);
        recordRef.Init();
        recordRef.Start();
        f.ch->SetRecordChannelReferenceBuffer(&recordRef);
        f.Run(2, 0);
        AudioFrame one;
        one.samples_per_channel = kFs;
        ASSERT_EQ(recordRef.PushFrame(&one, 1), 1);
        std::vector<short> chunk(480, 100);
        for (size_t k = 0; k < c.fills.size(); ++k) {
            ASSERT_EQ(f.ch->OnCaptureData(chunk.data(), 480, kRate), 0);
            ASSERT_EQ(f.ch->FramesSinceStart(), k + 1);
            EXPECT_EQ(recordRef.Fill(), c.fills[k]) << "toggle " << c.toggle << " call " << k + 1;
        }
        // In sharing mode 2 the playback-side buffer is not fed.
        EXPECT_EQ(f.ch->SharingToPlaybackBuffer()->Fill(), 0u);
    }
    tavStore::TavConfigStore::Reset();
}

// The RMS of each encoded frame goes to the sink as a kind-7 record; a frame
// of digital silence gives 10 x log10(1e-12) = -120 dB. Float samples of 1.5,
// -1.5 and 0.99999 are sent as 32767, -32768 and 32766.
TEST(AudioShareChannelProcessing, RmsRecordsAndSixteenBitConversion) {
    ShareFixture f(true, MakeQixWaveFormat(kRate, 1, 32));  // no chain: samples reach the block unchanged
    f.Run();
    std::vector<float> pcm(480, 0.0f);
    pcm[0] = 1.5f;
    pcm[1] = -1.5f;
    pcm[2] = 0.99999f;
    pcm[3] = -0.99999f;
    std::vector<short> chunk(960);
    std::memcpy(chunk.data(), pcm.data(), 480 * sizeof(float));
    ASSERT_EQ(f.ch->OnCaptureData(chunk.data(), 480, kRate), 0);
    ASSERT_EQ(f.codec->blocks, 1);
    ASSERT_EQ(f.codec->pcm.size(), 480u);
    EXPECT_EQ(f.codec->blockBytes, 960u);
    EXPECT_EQ(f.codec->formats[0].nChannels, 1u);
    EXPECT_EQ(f.codec->pcm[kLead + 0], 32767);
    EXPECT_EQ(f.codec->pcm[kLead + 1], -32768);
    EXPECT_EQ(f.codec->pcm[kLead + 2], 32766);
    EXPECT_EQ(f.codec->pcm[kLead + 3], -32766);

    // Frame 1: 1.5^2 + 1.5^2 + 2 x 0.99999^2 over 480 samples.
    const double ms1 = (2 * 2.25 + 2 * double(0.99999f) * double(0.99999f)) / 480.0;
    std::vector<short> silence(960, 0);
    ASSERT_EQ(f.ch->OnCaptureData(silence.data(), 480, kRate), 0);  // frame 2: 240 leftovers of zeros + zeros
    ASSERT_EQ(f.sink.records.size(), 2u);
    const double expectedDb[] = {10.0 * std::log10(ms1 + 1e-12), -120.0};
    for (size_t i = 0; i < 2; ++i) {
        const auto& r = f.sink.records[i];
        EXPECT_EQ(r.type, 3);
        EXPECT_EQ(r.size, 36);
        EXPECT_EQ(U32At(r.bytes, 0), 7u);
        for (size_t off = 4; off < 32; ++off) EXPECT_EQ(r.bytes[off], 0u) << off;
        float rms;
        std::memcpy(&rms, r.bytes.data() + 32, 4);
        EXPECT_NEAR(rms, expectedDb[i], 1e-3) << i;
    }

    // A float capture sample that is not a number is sent as 0, not as
    // whatever an undefined conversion gives.
    std::vector<float> bad(480, 0.25f);
    bad[0] = std::nanf("");
    std::memcpy(chunk.data(), bad.data(), 480 * sizeof(float));
    ASSERT_EQ(f.ch->OnCaptureData(chunk.data(), 480, kRate), 0);  // frame 3: 240 zeros, then bad[0..239]
    ASSERT_EQ(f.codec->pcm.size(), 3u * 480u);
    EXPECT_EQ(f.codec->pcm[2 * 480 + kLead], 0);
    EXPECT_EQ(f.codec->pcm[2 * 480 + kLead + 1], 8191);  // 0.25 x 32767 = 8191.75, truncated
}

TEST(AudioShareChannelProcessing, StoppedCodecChannelDropsFramesAfterMetering) {
    CMrScopedTraceCapture cap(3);
    ShareFixture f;
    ASSERT_EQ(f.ch->Init(), 0u);
    f.codec->refuseStart = true;
    f.ch->SetSharingSettings(f.ch->SharingToPlaybackBuffer(), 1, 0);
    ASSERT_EQ(f.ch->Start(), 0u);
    std::vector<short> chunk(480, 500);
    ASSERT_EQ(f.ch->OnCaptureData(chunk.data(), 480, kRate), 0);
    EXPECT_EQ(f.codec->blocks, 0);
    EXPECT_TRUE(f.sink.records.empty());
    EXPECT_EQ(f.ch->LevelMeter(0)->FrameCount(), 1u);
    EXPECT_TRUE(cap.Sink().Contains("AudioShareChannelImpl::ShareProcessing(), no encoder end."));
}

// The scratch is sized at Start for the largest chunk the adapters take, so
// a 40 ms stereo chunk is not refused; a chunk beyond it is, with no frames.
TEST(AudioShareChannelProcessing, ScratchTakesLongStereoChunksAndRefusesOversizedOnes) {
    ShareFixture f(true, MakeQixWaveFormat(kRate, 2, 16));
    ASSERT_EQ(f.ch->Init(), 0u);
    f.ch->UpdateSwitches([](ShareSwitches& s) { s.stereo_content_enable = s.stereo_subscribe = 1; });
    f.ch->SetSharingSettings(f.ch->SharingToPlaybackBuffer(), 1, 0);
    ASSERT_EQ(f.ch->Start(), 0u);
    std::vector<short> chunk(3840, 100);  // 1920 pairs: above rate / 50
    ASSERT_EQ(f.ch->OnCaptureData(chunk.data(), 3840, kRate), 0);
    EXPECT_EQ(f.ch->ChannelCount(), 2);
    EXPECT_EQ(f.ch->FramesSinceStart(), 4u);
    EXPECT_EQ(f.codec->blocks, 4);

    std::vector<short> huge(f.ch->ScratchSize() + 2, 0);
    EXPECT_EQ(f.ch->OnCaptureData(huge.data(), static_cast<int>(huge.size()), kRate),
              static_cast<int>(TAV_E_UNSUPPORTED_VALUE));
    EXPECT_EQ(f.ch->FramesSinceStart(), 4u);
    EXPECT_EQ(f.codec->blocks, 4);
}

// Steady state on the first share channel in stereo, its pushes into the
// playback-side reference buffer and far-end reads included: no allocation,
// free or lock.
TEST(AudioShareChannelProcessing, SteadyStateCaptureIsRealTimeSafe) {
    ShareFixture f(false, MakeQixWaveFormat(kRate, 2, 16));
    ASSERT_EQ(f.ch->Init(), 0u);
    f.ch->UpdateSwitches([](ShareSwitches& s) { s.stereo_content_enable = s.stereo_subscribe = s.stereo_aec_enable = 1; });
    f.ch->SetSharingSettings(f.ch->SharingToPlaybackBuffer(), 1, 0);
    ASSERT_EQ(f.ch->Start(), 0u);
    auto l = qix_test::Tone<short>(960, 440.0, kRate, 12000.0);
    auto chunk = Interleave(l, l);
    for (int i = 0; i < 20; ++i) f.ch->OnCaptureData(chunk.data(), 960, kRate);  // warm-up
    ASSERT_EQ(f.ch->ChannelCount(), 2);
    const int blocksBefore = f.codec->blocks;
    constexpr int kCalls = 200;
    qix_test::RtCounts counts;
    {
        qix_test::AudioThreadScope scope("share channel OnCaptureData");
        for (int i = 0; i < kCalls; ++i) f.ch->OnCaptureData(chunk.data(), 960, kRate);
        counts = scope.Counts();
        scope.Dismiss();
    }
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(f.codec->blocks - blocksBefore, kCalls);
}

// The first share channel publishes chain 0's smoothed output power with
// each copy-back, on the capture thread. The process-based channel runs no
// chain over its frames; it publishes the smoothed power its first meter
// measured: a 1 kHz tone of amplitude A reads A^2 / 2 (whole periods per
// frame), not the floor.
TEST(AudioShareChannelProcessing, PublishesTheLevelOfItsFrames) {
    const double amplitude = 12000.0;
    const double a = amplitude / 32768.0;
    const double expected = a * a / 2.0;
    for (bool processBased : {false, true}) {
        SCOPED_TRACE(processBased ? "process-based" : "first share channel");
        ShareFixture f(processBased);
        f.Run();
        EXPECT_EQ(f.ch->LevelValue(), 0.0f);
        auto chunk = qix_test::Tone<short>(480, 1000.0, kRate, amplitude);
        for (int i = 0; i < 30; ++i) f.ch->OnCaptureData(chunk.data(), 480, kRate);  // warm-up
        {
            qix_test::AudioThreadScope scope("share channel level publishing");
            for (int i = 0; i < 20; ++i) f.ch->OnCaptureData(chunk.data(), 480, kRate);
            scope.Dismiss();  // the reference buffers' locks (see SteadyStateCaptureIsRealTimeSafe)
        }
        f.ch->ConfigProcessing();  // the copy-back of the last frame
        ASSERT_NE(f.ch->Chain(0), nullptr);
        if (processBased) {
            EXPECT_EQ(f.ch->Chain(0)->Share().time_domain.out_level, 0.0f) << "no chain ran";
            EXPECT_NEAR(f.ch->LevelValue(), expected, expected * 0.01);
        } else {
            EXPECT_EQ(f.ch->LevelValue(), f.ch->Chain(0)->Share().time_domain.out_level);
            EXPECT_GT(f.ch->LevelValue(), 0.0f);
        }
    }
}
