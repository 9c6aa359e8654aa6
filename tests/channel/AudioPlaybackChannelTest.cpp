#include "channel/AudioPlaybackChannelImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "channel/ChangeMark.h"
#include "channel/WatermarkEncoderDefault.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrTrace.h"
#include "processing/AECReferencBuf.h"
#include "processing/AudioStreamAdapter.h"
#include "processing/PlaybackAudioProcessing.h"
#include "support/AudioThreadHarness.h"
#include "support/ParkableLoop.h"
#include "support/RecordingSinks.h"
#include "support/SignalMetrics.h"
#include "support/TestSignals.h"
#include "support/WatermarkCorrelator.h"
#include "watermark/WatermarkChannelEncoder.h"

using namespace ulmarin;

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kF = 480;

// A remote stream: a tone (or constant) per 10 ms frame; keeps every frame it
// delivered (storage reserved up front, so it may run in an AudioThreadScope).
class FakeSource : public ICodecPlaybackSource {
public:
    FakeSource(double hz, double amplitude, uint32_t csi) : m_tone(hz, kRate, amplitude), m_csi(csi) {
        m_history.reserve(4000 * kF);
    }
    int GetStatus() override { return status; }
    int PrepareRawData(unsigned) override { return 0; }
    int GetRawData(AudioFrame* f, unsigned samples) override {
        float buf[kF];
        m_tone.Fill(buf, samples);
        if (m_history.size() + samples <= m_history.capacity()) m_history.insert(m_history.end(), buf, buf + samples);
        UpdateFrame(*f, 0, 0, buf, deliver ? samples : 0, kRate, 0, 0, 1, -1);
        // A source that delivers nothing may still have scribbled its buffer.
        if (!deliver && samples <= kF) std::memcpy(f->samples, buf, samples * sizeof(float));
        f->stream_type = stream_type;
        ++pulls;
        return 0;
    }
    uint32_t GetAudioCsi() override { return m_csi; }
    bool HaveAudioSlidePacketsInLast5s() override { return slides; }
    void GetPlaybackChannelMetricsElements(tagAudioFrameMetrics& m) override { m.value2 = 77; }
    void ClearPlaybackChannelMetricsElements() override {}
    int SetJitterBufferDelay(int a, int b) override {
        delays.push_back({a, b});
        return 0;
    }
    int SetJitterBufferFeatureToggle(int f, bool on) override {
        if (f == 4 && on) ++feature4;
        return 0;
    }
    void SetStereoDecodeEnabled(bool on) override { stereo_decode = on ? 1 : 0; }
    void EnableStereoTSM(bool on) override { tsm = on ? 1 : 0; }
    void EnableRxCallBNR(bool on) override { rx_bnr = on ? 1 : 0; }
    void EnableMeasureSNR(bool) override {}
    void EnableLatestBNRVersion(bool) override {}
    void SetRxCapabilityBNR(bool) override {}
    void SetRxCapabilityBWE(bool) override {}
    void EnableRxSpeechEnhancements(bool) override {}
    bool IsSupportAVX2() override { return true; }
    int NotifyFirstSpeech(int) override { return 0; }

    const std::vector<float>& History() const { return m_history; }

    int status = 1;
    bool deliver = true;
    bool slides = true;
    uint32_t stream_type = 0;
    int pulls = 0;
    int feature4 = 0;
    int stereo_decode = -1;
    int tsm = -1;
    int rx_bnr = -1;
    std::vector<std::pair<int, int>> delays;

private:
    qix_test::ToneGenerator m_tone;
    uint32_t m_csi;
    std::vector<float> m_history;
};

struct CountingTap : IQixAeAudioDataExternalTransport {
    int OnAudioData(const unsigned char*, unsigned length, const QixWaveFormat* f, unsigned) override {
        ++calls;
        last_length = length;
        last_csi = f->dwAudioCsi;
        return 0;
    }
    int calls = 0;
    unsigned last_length = 0;
    uint32_t last_csi = 0;
};

struct Ringtone : IPlaybackProviderInterface {
    int ProvideData(unsigned char*& data, unsigned& bytes, QixWaveFormat&) override {
        float* s = reinterpret_cast<float*>(data);
        for (unsigned i = 0; i < bytes / 4; ++i) s[i] = 0.25f;
        return result;
    }
    int result = 1;
};

// A channel with its processing reduced to the plain mix: digital AGC and
// comfort noise off, so the device output is the sum of the streams.
class PlaybackFixture {
public:
    explicit PlaybackFixture(uint32_t rate = kRate) : varod(7), ch(rate, nullptr, &varod) {
        ch.SetCodecPlaybackSourceFactory([this](int, const QixWaveFormat&, bool, uint32_t) {
            made.push_back(new FakeSource(next_hz, next_amp, next_csi));
            return made.back();
        });
    }
    void Prepare() {
        ASSERT_EQ(ch.Init(), 0u);
        ch.UpdateSwitches([](PlaybackSwitches& s) {
            s.dagc_enable = 0;
            s.cng_enable = 0;
        });
        RaiseMark(ch.Share().dagc_property.config_changed);
        RaiseMark(ch.Share().cng_property.config_changed);
        // The render tests compare against the summed sources: no noise reducer.
        ch.SetAEC_NREnable(false);
    }
    FakeSource* Add(double hz, double amp, uint32_t csi) {
        next_hz = hz;
        next_amp = amp;
        next_csi = csi;
        int slot = static_cast<int>(made.size());
        QixWaveFormat f{};
        return static_cast<FakeSource*>(ch.CreatQixAePlaybackChannel(slot, f, false));
    }

    Varod varod;
    AudioPlaybackChannelImpl ch;
    std::vector<FakeSource*> made;  // owned by the channel
    double next_hz = 1000, next_amp = 0.1;
    uint32_t next_csi = 1;
};

// Device samples of the plain mix: the adapter's 5 ms of leading silence,
// then each mixed sample x 32767 truncated toward zero.
short ExpectedSample(const std::vector<FakeSource*>& src, size_t t) {
    const size_t lead = kRate * 5 / 1000;
    if (t < lead) return 0;
    double sum = 0;
    for (FakeSource* s : src) sum += s->History()[t - lead];
    return static_cast<short>(static_cast<float>(sum) * 32767.0f);
}

}  // namespace

TEST(AudioPlaybackChannel, FrameSizeAndLifeCycle) {
    struct Case {
        uint32_t rate, frame;
    } cases[] = {{48000, 480}, {16000, 160}, {22050, 220}, {44100, 441}, {12000, 0}};
    for (const Case& c : cases) EXPECT_EQ(AudioPlaybackChannelImpl(c.rate, nullptr, nullptr).frame_size, c.frame);

    PlaybackFixture fx;
    QixWaveFormat f{};
    EXPECT_EQ(fx.ch.Start(), TAV_E_WRONG_STATE);
    EXPECT_EQ(fx.ch.CreatQixAePlaybackChannel(0, f, false), nullptr) << "not Inited yet";
    ASSERT_EQ(fx.ch.Init(), 0u);
    EXPECT_EQ(fx.ch.Init(), TAV_E_WRONG_STATE);
    ICodecPlaybackSource* s0 = fx.ch.CreatQixAePlaybackChannel(0, f, false);
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(fx.ch.CreatQixAePlaybackChannel(0, f, false), s0);
    EXPECT_EQ(fx.made.size(), 1u) << "an existing slot is not made again";
    EXPECT_EQ(fx.ch.CreatQixAePlaybackChannel(20, f, false), nullptr);
    EXPECT_EQ(fx.ch.CreatQixAePlaybackChannel(-1, f, false), nullptr);
    EXPECT_EQ(fx.ch.Start(), 0u);
    EXPECT_EQ(fx.ch.UnInit(), 0u) << "a running channel is stopped, then uninitialised";
    EXPECT_EQ(fx.ch.GetState(), kAudioModuleStateUnInited);
    EXPECT_EQ(fx.ch.CodecSource(0), nullptr);
    short out[480];
    short chs = 0;
    EXPECT_EQ(fx.ch.OnPlaybackData(out, 480, kRate, 1, &chs), 0);
}

TEST(AudioPlaybackChannel, SetAecNrEnableRules) {
    struct Case {
        bool enable, rxBnr, speech, music;
        int32_t bypass;
        uint8_t expected;
    } cases[] = {{true, false, false, false, -1, 1}, {false, false, false, false, -1, 0},
                 {true, true, false, false, -1, 0},  {true, false, true, false, -1, 0},
                 {true, false, false, true, -1, 0},  {true, false, false, false, 1, 0},
                 {true, false, false, false, 0, 1}};
    for (const Case& c : cases) {
        Varod v(1);
        v.m_nBypassPlaybackNR = c.bypass;
        AudioPlaybackChannelImpl ch(kRate, nullptr, &v);
        ch.UpdateSwitches([&c](PlaybackSwitches& s) {
            s.receive_call_bnr_enable = c.rxBnr;
            s.rx_speech_enhancements_enable = c.speech;
            s.music_mode = c.music ? 1 : 0;
        });
        ClearMark(ch.Share().aec_property.config_changed);
        ch.SetAEC_NREnable(c.enable);
        EXPECT_EQ(ch.Share().aec_property.nr_enable, c.expected) << c.enable << c.rxBnr << c.speech << c.music << c.bypass;
        EXPECT_TRUE(IsMarkRaised(ch.Share().aec_property.config_changed));
    }
}

TEST(AudioPlaybackChannel, ProximityGroupStoresAndSwitchesFeature) {
    struct Case {
        uint8_t group;
        uint16_t stored;
    } cases[] = {{0, 0}, {127, 127}, {128, 0xFFFF}, {200, 0xFFFF}, {254, 0xFFFF}, {255, 255}};
    PlaybackFixture fx;
    ASSERT_EQ(fx.ch.Init(), 0u);
    FakeSource* s = fx.Add(1000, 0.1, 1);
    int n = 0;
    for (const Case& c : cases) {
        fx.ch.SetMultiMicProximityGroup(c.group, false);
        EXPECT_EQ(fx.ch.ProximityGroup(), c.stored) << int(c.group);
        EXPECT_EQ(s->feature4, ++n);
    }
}

TEST(AudioPlaybackChannel, ConfigProcessingAppliesMarksOnlyWhenChanged) {
    PlaybackFixture fx;
    ASSERT_EQ(fx.ch.Init(), 0u);
    FakeSource* s = fx.Add(1000, 0.1, 1);
    PlaybackAudioProcessing* main = fx.ch.MainChain();
    PlaybackAudioProcessing* right = fx.ch.RightChain();
    fx.ch.ConfigProcessing();  // the pending construction change
    // Without config_change_ only the output level is copied.
    main->Share().time_domain.sample_rate = 1234;
    main->Share().time_domain.out_level = 0.5f;
    tag_NEWDagcPara gains = fx.ch.DagcParams().gain_control;
    gains.init_db = 9;
    fx.ch.SetDagc_TAVDagcControlParameters(&gains);  // raises the mark and config_change_
    fx.ch.TakeConfigChange();
    fx.ch.ConfigProcessing();
    EXPECT_EQ(main->Share().time_domain.sample_rate, 1234u);
    EXPECT_FLOAT_EQ(fx.ch.Share().time_domain.out_level, 0.5f);
    EXPECT_TRUE(IsMarkRaised(fx.ch.Share().dagc_property.config_changed));

    fx.ch.UpdateSwitches([](PlaybackSwitches& s) {
        s.stereo_tsm_enable = 1;
        s.receive_call_bnr_enable = 1;
    });
    fx.ch.RaiseConfigChange();
    fx.ch.ConfigProcessing();
    EXPECT_EQ(main->Share().time_domain.sample_rate, kRate);
    EXPECT_EQ(main->Share().dagc_property.gain_control.init_db, 9);
    EXPECT_EQ(right->Share().dagc_property.gain_control.init_db, 9);
    EXPECT_FALSE(IsMarkRaised(fx.ch.Share().dagc_property.config_changed));
    EXPECT_EQ(main->Share().channel_property.no_bus, 0);
    EXPECT_EQ(right->Share().channel_property.no_bus, 1);
    EXPECT_EQ(main->Share().dagc_property.fixed_gain_enable, 0);
    EXPECT_EQ(right->Share().dagc_property.fixed_gain_enable, 1);
    EXPECT_EQ(fx.ch.LeftAdapter()->GetShare().channel_property.no_bus, 0);
    EXPECT_EQ(fx.ch.RightAdapter()->GetShare().channel_property.no_bus, 1);
    EXPECT_EQ(s->tsm, 1);
    EXPECT_EQ(s->rx_bnr, 1);
    EXPECT_EQ(s->stereo_decode, 0) << "stereo needs content, device and stereo AEC";

    // Watermark asked without an embedder: set-up fails, nothing embeds.
    fx.ch.SetWatermarkEncoder(nullptr);
    fx.ch.UpdateSwitches([](PlaybackSwitches& s) { s.watermark_enable = 1; });
    RaiseMark(fx.ch.Share().watermark_property.config_changed);
    fx.ch.RaiseConfigChange();
    fx.ch.ConfigProcessing();
    EXPECT_EQ(fx.ch.Share().watermark_property.state, 2u);
}

TEST(AudioPlaybackChannel, RenderMixesSourcesEndToEnd) {
    // 0, 1 and 3 streams against the independently summed tones; chunks of
    // 480 and 512 samples at the internal rate (no resampling).
    struct Case {
        int streams;
        int chunk;
    } cases[] = {{0, 480}, {1, 480}, {3, 480}, {1, 512}, {3, 512}};
    for (const Case& c : cases) {
        PlaybackFixture fx;
        fx.Prepare();
        const double hz[] = {440, 1000, 2500};
        const double amp[] = {0.1, 0.05, 0.2};
        for (int i = 0; i < c.streams; ++i) fx.Add(hz[i], amp[i], 10 + i);
        ASSERT_EQ(fx.ch.Start(), 0u);
        std::vector<short> got;
        std::vector<short> buf(c.chunk);
        for (int call = 0; call < 30; ++call) {
            short chs = 0;
            ASSERT_EQ(fx.ch.OnPlaybackData(buf.data(), c.chunk, kRate, 1, &chs), c.chunk);
            EXPECT_EQ(chs, 1);
            got.insert(got.end(), buf.begin(), buf.end());
        }
        int worst = 0;
        for (size_t t = 0; t < got.size(); ++t) {
            short want = c.streams == 0 ? 0 : ExpectedSample(fx.made, t);
            worst = std::max(worst, std::abs(got[t] - want));
        }
        EXPECT_LE(worst, 1) << c.streams << " streams, chunk " << c.chunk;
        EXPECT_EQ(fx.ch.SourceCount(), static_cast<uint32_t>(c.streams));
    }
}

TEST(AudioPlaybackChannel, ResampledAndStereoDeviceBuffers) {
    PlaybackFixture fx;
    fx.Prepare();
    fx.Add(1000, 0.3, 1);
    ASSERT_EQ(fx.ch.Start(), 0u);
    std::vector<float> x;
    short buf[2 * 441];
    for (int call = 0; call < 100; ++call) {
        short chs = 0;
        ASSERT_EQ(fx.ch.OnPlaybackData(buf, 441, 44100, 2, &chs), 441);
        EXPECT_EQ(chs, 1) << "mono content on a stereo device stays mono";
        for (int i = 0; i < 441; ++i) x.push_back(buf[i] / 32768.0f);
    }
    EXPECT_GT(qix_test::SineSnrDb(x, 4410, x.size(), 1000, 44100), 30.0);

    // A request of 1024 samples runs two chunks (960 and 64).
    short big[1024];
    short chs = 0;
    EXPECT_EQ(fx.ch.OnPlaybackData(big, 1024, kRate, 1, &chs), 1024);
    // A caller without the out-value gets mono.
    EXPECT_EQ(fx.ch.OnPlaybackData(big, 480, kRate, 2, nullptr), 480);
}

TEST(AudioPlaybackChannel, EchoReferenceSavedOncePerFrameAndTimingRecord) {
    PlaybackFixture fx;
    fx.Prepare();
    AECReferencBuf ref(40, kF);
    ASSERT_EQ(ref.Init(), 0u);
    ASSERT_EQ(ref.Start(), 0u);
    fx.ch.SetAECReferenceBuffer(&ref);
    qix_test::RecordingMetricsSink metrics(256);
    fx.ch.SetAudioMetricsDataSink(&metrics);
    fx.Add(1000, 0.1, 1);
    ASSERT_EQ(fx.ch.Start(), 0u);
    short buf[480];
    short chs = 0;
    const uint32_t before = fx.ch.FrameCount();
    for (int call = 0; call < 20; ++call) fx.ch.OnPlaybackData(buf, 480, kRate, 1, &chs);
    const uint32_t frames = fx.ch.FrameCount() - before;
    EXPECT_EQ(frames, 20u);
    EXPECT_EQ(ref.Fill(), frames);
    // The saved far end is the played mix (the stream itself here).
    AudioFrame f;
    ASSERT_EQ(ref.GetOneFrame(&f), 1);
    EXPECT_EQ(f.channels, 1u);
    EXPECT_EQ(f.samples_per_channel, kF);
    for (uint32_t i = 0; i < kF; ++i) ASSERT_NEAR(f.samples[i], fx.made[0]->History()[i], 1e-6f) << i;

    auto recs = metrics.OfType(kQixAeMetricsPlaybackEngine);
    ASSERT_EQ(recs.size(), frames);
    for (const auto& r : recs) {
        ASSERT_EQ(r.size, 112);
        uint32_t kind;
        std::memcpy(&kind, r.bytes, 4);
        EXPECT_EQ(kind, 10u);
        for (int b = 4; b < 96; ++b) ASSERT_EQ(r.bytes[b], 0) << b;
        float gather, process;
        std::memcpy(&gather, r.bytes + 104, 4);
        std::memcpy(&process, r.bytes + 108, 4);
        EXPECT_GE(gather, 0.0f);
        EXPECT_GE(process, 0.0f);
    }
}

TEST(AudioPlaybackChannel, GateProximityMuteAndRingtone) {
    PlaybackFixture fx;
    fx.Prepare();
    AECReferencBuf ref(40, kF);
    ref.Init();
    ref.Start();
    fx.ch.SetAECReferenceBuffer(&ref);
    FakeSource* s = fx.Add(1000, 0.1, 1);
    ASSERT_EQ(fx.ch.Start(), 0u);
    short buf[480];
    short chs = 5;
    // Content-share gate: with all 20 slots made, no running stream with slide
    // packets closes it (an empty slot would end the walk open).
    for (int i = 1; i < 20; ++i) fx.Add(1000, 0.1, 1)->status = 0;
    s->slides = false;
    std::fill(buf, buf + 480, 7);
    EXPECT_EQ(fx.ch.OnPlaybackData(buf, 480, kRate, 1, &chs), 480);
    EXPECT_EQ(chs, 1);
    for (short v : buf) ASSERT_EQ(v, 0);
    EXPECT_EQ(s->pulls, 0);
    s->slides = true;

    // A group member that is not the leader plays silence; the echo
    // reference still gets the mix.
    fx.ch.SetMultiMicProximityGroup(3, false);
    for (int i = 0; i < 3; ++i) fx.ch.OnPlaybackData(buf, 480, kRate, 1, &chs);
    for (int i = 0; i < 480; ++i) ASSERT_EQ(buf[i], 0) << i;
    AudioFrame f;
    ASSERT_EQ(ref.GetOneFrame(&f), 1);
    EXPECT_GT(std::fabs(f.samples[100]), 0.0f);
    fx.ch.SetMultiMicProximityGroup(0xFF, true);
    fx.ch.OnPlaybackData(buf, 480, kRate, 1, &chs);
    ASSERT_FALSE(s->delays.empty());
    EXPECT_EQ(s->delays.back(), std::make_pair(30, 5000));
    EXPECT_EQ(fx.ch.ProximityGroup(), 0xFFFF);

    // Ringtone: result 0 mixes nothing, 1 mixes the frame.
    Ringtone tone;
    fx.ch.SetRingtoneDataProvider(&tone);
    EXPECT_EQ(fx.ch.GetRingtoneSource(), 1);
    tone.result = 0;
    EXPECT_EQ(fx.ch.GetRingtoneSource(), 0);
    fx.ch.SetRingtoneDataProvider(nullptr);
    EXPECT_EQ(fx.ch.GetRingtoneSource(), 0);
}

TEST(AudioPlaybackChannel, PlaybackCsiFilter) {
    PlaybackFixture fx;
    fx.Prepare();
    fx.Add(1000, 0.1, 7);
    fx.Add(500, 0.1, 8);
    ASSERT_EQ(fx.ch.Start(), 0u);
    unsigned seven[] = {7};
    struct Step {
        int action;  // 0 none, 1 set {7} including, 2 reset, 3 set {7} excluding
        uint32_t sources;
    } steps[] = {{1, 2}, {2, 2}, {1, 1}, {3, 1}, {2, 2}};
    for (const Step& st : steps) {
        if (st.action == 1) fx.ch.SetCsi4Playback(seven, 1, true);
        if (st.action == 2) fx.ch.ResetCsiStatus4Playback();
        if (st.action == 3) fx.ch.SetCsi4Playback(seven, 1, false);
        fx.ch.GetSource();
        EXPECT_EQ(fx.ch.SourceCount(), st.sources) << st.action;
    }
    EXPECT_EQ(fx.ch.SetCsi4Playback(nullptr, 2, true), TAV_E_FAIL);
    // Compacted streams keep their own slot index and metrics.
    fx.made[0]->status = 0;
    fx.ch.ResetCsiStatus4Playback();
    fx.ch.GetSource();
    ASSERT_EQ(fx.ch.SourceCount(), 1u);
    EXPECT_EQ(fx.ch.SourcesA().frames[0].source_index, 1u);
    EXPECT_EQ(fx.ch.SourcesA().frames[0].metrics.value2, 77u);
}

// Sources that hand out their status word are gathered by that word: a
// stream pulled exactly while its word (or, without one, its GetStatus) says
// started, in its own slot, through stops and restarts.
TEST(AudioPlaybackChannel, GatheringFollowsStatusWords) {
    struct WordSource : FakeSource {
        WordSource() : FakeSource(500, 0.1, 3) {}
        int GetStatus() override { return static_cast<int>(word.load()); }
        const std::atomic<uint32_t>* StatusWord() override { return &word; }
        std::atomic<uint32_t> word{1};
    };
    PlaybackFixture fx;
    fx.Prepare();
    std::vector<FakeSource*> made;
    WordSource* words[2] = {};
    fx.ch.SetCodecPlaybackSourceFactory([&](int i, const QixWaveFormat&, bool, uint32_t) -> ICodecPlaybackSource* {
        FakeSource* s = i == 1 ? new FakeSource(700, 0.1, 2) : new WordSource;
        if (i != 1) words[i / 2] = static_cast<WordSource*>(s);
        made.push_back(s);
        return s;
    });
    QixWaveFormat f{};
    for (int i = 0; i < 3; ++i) ASSERT_NE(fx.ch.CreatQixAePlaybackChannel(i, f, false), nullptr);
    struct Step {
        uint32_t word0, word2;
        int plain1;
        std::vector<uint32_t> slots;  // gathered, in order
    } steps[] = {
        {1, 1, 1, {0, 1, 2}}, {0, 1, 1, {1, 2}}, {0, 0, 0, {}},      {1, 0, 0, {0}},
        {2, 1, 1, {1, 2}},    {1, 1, 0, {0, 2}}, {0, 1, 0, {2}},      {1, 1, 1, {0, 1, 2}},
    };
    for (const Step& st : steps) {
        words[0]->word.store(st.word0);
        words[1]->word.store(st.word2);
        made[1]->status = st.plain1;
        const int before[3] = {made[0]->pulls, made[1]->pulls, made[2]->pulls};
        fx.ch.GetSource();
        ASSERT_EQ(fx.ch.SourceCount(), st.slots.size());
        for (size_t k = 0; k < st.slots.size(); ++k)
            EXPECT_EQ(fx.ch.SourcesA().frames[k].source_index, st.slots[k]) << k;
        for (uint32_t slot = 0; slot < 3; ++slot) {
            const bool pulled = std::find(st.slots.begin(), st.slots.end(), slot) != st.slots.end();
            EXPECT_EQ(made[slot]->pulls - before[slot], pulled ? 1 : 0) << slot;
        }
    }
}

// GetSource makes fresh again only the frames earlier steps wrote: every
// frame past the gathered ones must still read as silence without a packet
// (past the one right after them, with the headers a gathering leaves) when
// streams stop delivering, leave or come back, in both arrays.
TEST(AudioPlaybackChannel, FramesPastTheGatheredOnesStaySilent) {
    PlaybackFixture fx;
    fx.Prepare();
    for (uint32_t i = 0; i < 4; ++i) fx.Add(300 + 200 * i, 0.2, 1 + i);
    ASSERT_EQ(fx.ch.Start(), 0u);
    // Per step, which of the four streams deliver (bit i: stream i).
    const unsigned steps[] = {0xF, 0x1, 0x0, 0xE, 0x8, 0xF, 0x3, 0x0};
    for (unsigned mask : steps) {
        uint32_t expected = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            fx.made[i]->deliver = (mask >> i) & 1u;
            expected += (mask >> i) & 1u;
        }
        fx.ch.GetSource();
        ASSERT_EQ(fx.ch.SourceCount(), expected) << std::hex << mask;
        for (AudioFrameArray* a : {&fx.ch.SourcesA(), &fx.ch.SourcesB()}) {
            // The frame right after the gathered ones may hold a stream that
            // delivered nothing (re-initialised) or frame 0's silence.
            for (uint32_t k = std::max(expected, 1u); k < a->max_size; ++k) {
                const AudioFrame& f = a->frames[k];
                if (k > expected) {
                    // The headers the main chain takes on the channel's word
                    // without reading them (SetSilentFrom's second index).
                    EXPECT_EQ(f.rx_frame_kind, 4u) << k;
                    EXPECT_EQ(f.rx_status, 0u) << k;
                    EXPECT_EQ(f.rx_flag, 0u) << k;
                    EXPECT_NE(f.stream_type, 2u) << k;
                    const tagAudioFrameMetrics& m = f.metrics;
                    EXPECT_EQ(m.value0 | m.value1 | m.value2 | m.value3 | m.value4 | m.value5, 0u) << k;
                }
                EXPECT_EQ(f.source_index, 0xFFFFFFFFu) << k;
                EXPECT_EQ(f.samples_per_channel, 0u) << k;
                float peak = 0;
                for (uint32_t n = 0; n < kAudioFrameZeroedSamples; ++n) peak = std::max(peak, std::fabs(f.samples[n]));
                EXPECT_EQ(peak, 0.0f) << "stale samples in frame " << k << " after mask " << std::hex << mask;
            }
        }
    }
}

TEST(AudioPlaybackChannel, StreamEntriesMixTheirOwnCsis) {
    PlaybackFixture fx;
    fx.Prepare();
    fx.Add(1000, 0.1, 7);
    fx.Add(500, 0.1, 8);
    fx.Add(300, 0.1, 9);
    CountingTap tap;
    fx.ch.AddLocalDataTransport(&tap, kDataTransportBeforeMixing);
    fx.ch.GetSource();
    EXPECT_EQ(tap.calls, 3) << "one per stream before mixing";
    unsigned a[] = {7, 8};
    unsigned b[] = {9};
    EXPECT_EQ(fx.ch.SetCsi4Stream(nullptr, 1, true, 1), TAV_E_FAIL);
    fx.ch.SetCsi4Stream(a, 2, true, 100);
    fx.ch.SetCsi4Stream(b, 1, true, 200);
    tap.calls = 0;
    fx.ch.GetSource();
    EXPECT_EQ(tap.calls, 3) << "no per-stream mix before the filter is on";
    fx.ch.ResetCsiStatus4Stream();
    EXPECT_EQ(fx.ch.Sources().StreamEntryCount(), 0u);
    fx.ch.SetCsi4Stream(a, 2, true, 100);
    fx.ch.SetCsi4Stream(b, 1, true, 200);
    tap.calls = 0;
    fx.ch.GetSource();
    EXPECT_EQ(tap.calls, 5) << "three streams and two entry mixes";
    EXPECT_EQ(tap.last_csi, 200u) << "tagged with the entry's identify number";
    EXPECT_TRUE(fx.ch.IsStreamSelectedCsi(8));
    EXPECT_FALSE(fx.ch.IsStreamSelectedCsi(10));
}

TEST(AudioPlaybackChannel, AngleRing) {
    AudioPlaybackChannelImpl ch(kRate, nullptr, nullptr);
    EXPECT_EQ(ch.getAngleWithAudioCsi(0), 0);
    ch.updatePlayChannelAngle(30, 0);  // ignored
    EXPECT_EQ(ch.Sources().AngleWriteIndex(), 0u);
    // 300 calls: csi 1000+i with angle i % 40.
    for (int i = 0; i < 300; ++i) ch.updatePlayChannelAngle(i % 40, 0x10000u + static_cast<unsigned>(i) * 256u);
    EXPECT_EQ(ch.Sources().AngleWriteIndex(), 45u);
    struct Case {
        unsigned csi;
        int angle;
    } cases[] = {
        {0x10000u + 10u * 256u, 0},            // first 45 calls: overwritten
        {0x10000u + 299u * 256u, 299 % 40},    // newest
        {0x10000u + 299u * 256u + 0x7Fu, 299 % 40},  // low 8 bits differ
        {0x10000u + 210u * 256u, 210 % 40},    // 90 back
        {0x10000u + 150u * 256u, 0},           // 150 back: beyond the search
    };
    for (const Case& c : cases) EXPECT_EQ(ch.getAngleWithAudioCsi(c.csi), c.angle) << std::hex << c.csi;
}

TEST(AudioPlaybackChannel, SteadyStateRenderAllocatesNothing) {
    PlaybackFixture fx;
    fx.Prepare();
    AECReferencBuf ref(40, kF);
    ref.Init();
    ref.Start();
    fx.ch.SetAECReferenceBuffer(&ref);
    qix_test::RecordingMetricsSink metrics(4096);
    fx.ch.SetAudioMetricsDataSink(&metrics);
    CountingTap tap;
    fx.ch.AddLocalDataTransport(&tap, kDataTransportAfterChain);
    unsigned a[] = {1, 2};
    fx.ch.SetCsi4Stream(a, 2, true, 9);
    fx.ch.ResetCsiStatus4Playback();
    for (int i = 0; i < 4; ++i) fx.Add(300 + 200 * i, 0.05, 1 + i);
    ASSERT_EQ(fx.ch.Start(), 0u);
    short buf[2 * 480];
    short chs = 0;
    for (int i = 0; i < 5; ++i) fx.ch.OnPlaybackData(buf, 480, kRate, 2, &chs);  // warm-up
    const uint32_t before = fx.ch.FrameCount();
    qix_test::RtCounts counts;
    {
        qix_test::AudioThreadScope scope("playback render");
        for (int i = 0; i < 30; ++i) fx.ch.OnPlaybackData(buf, 480, kRate, 2, &chs);
        counts = scope.Counts();
        scope.Dismiss();
    }
    EXPECT_GT(fx.ch.FrameCount() - before, 0u);
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);  // saving into the reference buffer locks nothing
}

TEST(AudioPlaybackChannel, DefaultEmbedderMarksTheOutput) {
    // The same tone rendered with and without a watermark request, then
    // whitened by a predictor fitted to the output (the steady tone goes) and
    // searched for the sync chips of the organisation id by a correlator that
    // knows nothing but that id. The embedder starts its chip sequence with
    // its first frame, a few frames into the run once its builder thread made
    // it, and the chain delays the output after it: the lag is searched.
    auto* embedder = dynamic_cast<WatermarkChannelEncoder*>(&DefaultWatermarkEncoder());
    ASSERT_NE(embedder, nullptr);
    constexpr int kFrames = 150;
    const char* const kOrg = "00112233-4455-6677-8899-aabbccddeeff";
    auto run = [&](bool mark) {
        PlaybackFixture fx;
        fx.Prepare();
        fx.Add(1000, 0.2, 1);
        if (mark) {
            fx.ch.UpdateSwitches([kOrg](PlaybackSwitches& s) {
                s.watermark_enable = 1;
                std::snprintf(s.watermark_org_id, sizeof s.watermark_org_id, "%s",
                              kOrg);
                std::snprintf(s.watermark_id, sizeof s.watermark_id, "%s", "0badcafe");
            });
            RaiseMark(fx.ch.Share().watermark_property.config_changed);
            fx.ch.RaiseConfigChange();
        }
        EXPECT_EQ(fx.ch.Start(), 0u);
        std::vector<float> out;
        short buf[kF];
        short chs = 0;
        for (int f = 0; f < kFrames; ++f) {
            EXPECT_EQ(fx.ch.OnPlaybackData(buf, kF, kRate, 1, &chs), static_cast<int>(kF));
            if (f == 0 && mark) {
                EXPECT_EQ(fx.ch.Share().watermark_property.state, 3u);
                EXPECT_TRUE(embedder->WaitIdleForTest(std::chrono::milliseconds(10000)));
            }
            for (short s : buf) out.push_back(s / 32768.0f);
        }
        return out;
    };
    const std::vector<float> plain = run(false);
    const std::vector<float> marked = run(true);
    // 0.5 s of chips from encoder frame 20 on; lags up to 30 frames late.
    constexpr int kFirstChip = 20 * 160;
    constexpr int kChips = 8000;
    constexpr int kMaxLag = qix_test::kWatermarkChipLag + 30 * static_cast<int>(kF) + 10;
    const std::vector<float> markedW = qix_test::WhitenByPrediction(marked, 32);
    const std::vector<float> plainW = qix_test::WhitenByPrediction(plain, 32);
    const qix_test::WatermarkPeak on = qix_test::CorrelateSyncChips(markedW, kOrg, kFirstChip, kChips, kMaxLag);
    const qix_test::WatermarkPeak off = qix_test::CorrelateSyncChips(plainW, kOrg, kFirstChip, kChips, kMaxLag);
    const qix_test::WatermarkPeak otherOrg = qix_test::CorrelateSyncChips(
        markedW, "6a1c3e52-90b7-4f21-8d5e-33c0ab7f9e14", kFirstChip, kChips, kMaxLag);
    std::printf("watermark sync correlation in the playback output: lag %d, %.1f dB over the floor "
                "(off %.1f dB, other organisation %.1f dB)\n",
                on.lag, on.overFloorDb, off.overFloorDb, otherOrg.overFloorDb);
    // Over about 15,000 lags the largest of pure noise lies about 13 dB over
    // the floor (sqrt(2 ln 15000) = 4.4 sigma); 17 dB would be 7 sigma.
    EXPECT_GT(on.overFloorDb, 20.0) << "the mark is found";
    EXPECT_GE(on.lag, qix_test::kWatermarkChipLag) << "the mark cannot come before the encoder's own lag";
    EXPECT_LT(off.overFloorDb, 17.0) << "no mark without the request";
    EXPECT_LT(otherOrg.overFloorDb, 17.0) << "another organisation's sequence is not there";
    // The mark stays well under the tone (the unmarked run shifted by the
    // embedder's latency, 360 samples, is the reference).
    const size_t from = 20 * kF;
    double signal = 0, diff = 0;
    for (size_t t = from; t < marked.size(); ++t) {
        const double d = marked[t] - plain[t - 360];
        signal += static_cast<double>(plain[t - 360]) * plain[t - 360];
        diff += d * d;
    }
    EXPECT_GT(10 * std::log10(signal / std::max(diff, 1e-30)), 10.0) << "the mark stays well under the tone";
}

TEST(AudioPlaybackChannel, PublishesTheChainLevelEachRender) {
    PlaybackFixture fx;
    fx.Prepare();
    const double amplitude = 0.1;
    fx.Add(1000, amplitude, 1);  // whole periods per 10 ms frame
    ASSERT_EQ(fx.ch.Start(), 0u);
    EXPECT_EQ(fx.ch.LevelValue(), 0.0f);
    short buf[480];
    short chs = 0;
    for (int i = 0; i < 5; ++i) fx.ch.OnPlaybackData(buf, 480, kRate, 1, &chs);  // warm-up
    {
        qix_test::AudioThreadScope scope("playback level publishing");
        for (int i = 0; i < 30; ++i) fx.ch.OnPlaybackData(buf, 480, kRate, 1, &chs);
    }
    EXPECT_EQ(fx.ch.LevelValue(), fx.ch.Share().time_domain.out_level);
    const double expected = amplitude * amplitude / 2.0;
    EXPECT_NEAR(fx.ch.LevelValue(), expected, expected * 0.01);
}

namespace {

// A switch write that lands while a render call applies an older record is
// not lost (the call raises the marks it took again). Each round turns the
// noise reduction, then the comfort noise, while the render thread applies
// the first write, parks that thread and runs one call here.
TEST(AudioPlaybackChannel, EveryWriteDuringRenderCallsReachesTheChain) {
    PlaybackFixture fx;
    fx.Prepare();
    ASSERT_EQ(fx.ch.Start(), 0u);
    short buf[480];
    short own[480];
    short chs = 0;
    short ownChs = 0;
    int lost = 0;
    constexpr int kRounds = 1500;  // the window (from the record's read to the mark's) is short here
    {
        qix_test::ParkableLoop render([&] { fx.ch.OnPlaybackData(buf, 480, kRate, 1, &chs); });
        for (int round = 0; round < kRounds; ++round) {
            const uint8_t cng = (round & 1) != 0 ? 1 : 0;
            fx.ch.SetAEC_NREnable((round & 2) != 0);
            for (int k = 0; k < round % 7; ++k) std::this_thread::yield();
            fx.ch.UpdateSwitches([cng](PlaybackSwitches& s) { s.cng_enable = cng; });
            RaiseMark(fx.ch.Share().cng_property.config_changed);
            fx.ch.RaiseConfigChange();
            render.Park();
            fx.ch.OnPlaybackData(own, 480, kRate, 1, &ownChs);
            if (fx.ch.MainChain()->Share().cng_property.enable != cng) ++lost;
            render.Resume();
        }
    }
    EXPECT_EQ(lost, 0) << "writes whose marks went with an older record, of " << kRounds;
}

}  // namespace

namespace {

// A stream whose pull holds the render pass open until the channel has left
// Running, then goes on using itself a little longer (as a decoder finishing
// its frame would).
class HoldingSource : public FakeSource {
public:
    HoldingSource(const AudioPlaybackChannelImpl& ch, std::atomic<int>& phase)
        : FakeSource(1000.0, 0.1, 1), m_ch(ch), m_phase(phase) {}
    int GetRawData(AudioFrame* f, unsigned samples) override {
        int expected = 1;
        if (m_phase.compare_exchange_strong(expected, 2)) {
            while (m_ch.GetState() == kAudioModuleStateRunning) std::this_thread::yield();
            // Widen the window in which an UnInit that does not wait frees
            // this source under the pull.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
        return FakeSource::GetRawData(f, samples);
    }

private:
    const AudioPlaybackChannelImpl& m_ch;
    std::atomic<int>& m_phase;
};

}  // namespace

// UnInit on the control thread while a render call is inside a stream's
// pull: the stream, adapters and chains are freed only after that render
// pass has ended (ASan reports a use after free otherwise), and the render
// thread never waits.
TEST(AudioPlaybackChannel, UnInitFreesStreamsOnlyAfterTheRenderPassInProgress) {
    Varod varod(7);
    AudioPlaybackChannelImpl ch(kRate, nullptr, &varod);
    std::atomic<int> phase{0};
    ch.SetCodecPlaybackSourceFactory(
        [&](int, const QixWaveFormat&, bool, uint32_t) { return new HoldingSource(ch, phase); });
    ASSERT_EQ(ch.Init(), 0u);
    QixWaveFormat f{};
    ASSERT_NE(ch.CreatQixAePlaybackChannel(0, f, false), nullptr);
    ASSERT_EQ(ch.Start(), 0u);
    std::atomic<bool> done{false};
    std::thread render([&] {
        short buf[2 * kF];
        short chs = 0;
        while (!done.load()) ch.OnPlaybackData(buf, kF, kRate, 2, &chs);
    });
    phase.store(1);
    while (phase.load() != 2) std::this_thread::yield();  // a pull is in progress
    EXPECT_EQ(ch.UnInit(), 0u);
    EXPECT_EQ(ch.GetState(), kAudioModuleStateUnInited);
    EXPECT_EQ(ch.CodecSource(0), nullptr);
    done.store(true);
    render.join();
}
