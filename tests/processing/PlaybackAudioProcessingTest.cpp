#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <random>
#include <string>

#include "channel/AudioBusService.h"
#include "channel/AudioFrame.h"
#include "channel/AudioFrameArray.h"
#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "dsp/routines/Comfortable_noise_generator.h"
#include "dsp/routines/PrePosDcRemove.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "processing/PlaybackAudioProcessing.h"
#include "support/AudioThreadHarness.h"
#include "support/RecordingSinks.h"
#include "support/TestSignals.h"

namespace {

using ulmarin::AudioFrame;
using ulmarin::AudioFrameArray;
using ulmarin::PlaybackAudioProcessing;


constexpr double kPi = 3.14159265358979323846;

// The low-pass sections as the chain's documentation gives them:
// {b0, b1, b2, a0, a1, a2, gain}, each value a float.
const double kLowPassTable[4][7] = {
    {1, -0.963478267, 1, 1, -1.24277556, 0.913901746, 0.767388165},
    {1, -0.522673011, 1, 1, -1.35546112, 0.783265948, 0.756292701},
    {1, 1.15441787, 1, 1, -1.50438666, 0.618697286, 0.859615624},
    {1, -1.07584345, 1, 1, -1.20535648, 0.978644311, 0.0101566045},
};

// |H(e^jw)| in dB of the cascade, in double precision from the float values.
double LowPassResponseDb(double hz, double rate) {
    const std::complex<double> zi = std::exp(std::complex<double>(0.0, -2.0 * kPi * hz / rate));
    std::complex<double> h = 1.0;
    for (const auto& s : kLowPassTable) {
        double c[7];
        for (int k = 0; k < 7; ++k) c[k] = static_cast<float>(s[k]);
        h *= c[6] * (c[0] + c[1] * zi + c[2] * zi * zi) / (c[3] + c[4] * zi + c[5] * zi * zi);
    }
    return 20.0 * std::log10(std::abs(h));
}

double MeanSquare(const float* x, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return n ? s / static_cast<double>(n) : 0.0;
}

// A chain with 20 silent stream slots (no packet), an output frame and the
// settings record behind a bus service without a bus.
struct Fixture {
    explicit Fixture(uint32_t rate = 48000, bool withBus = true,
                     ulmarin::AudioEchoCancellerFactory nr = ulmarin::DefaultEchoCancellerFactory())
        : varod(42), bus{nullptr, &varod}, streams(20), F(rate / 100) {
        chain = std::make_unique<PlaybackAudioProcessing>(rate, F, withBus ? &bus : nullptr, &varod, nr);
        EXPECT_EQ(chain->Init(), 0u);
        for (uint32_t i = 0; i < streams.max_size; ++i) streams.frames[i].rx_frame_kind = 4;
        out.timestamp = 1234;
    }
    // Stream i carries x (F samples) as a decoded frame.
    void SetStream(uint32_t i, const float* x) {
        std::memcpy(streams.frames[i].samples, x, sizeof(float) * F);
        streams.frames[i].rx_frame_kind = 0;
    }
    uint32_t Step() { return chain->Process(&streams, &out); }
    std::vector<float> Output() const { return std::vector<float>(out.samples, out.samples + F); }

    ulmarin::Varod varod;
    ulmarin::AudioBusService bus;
    AudioFrameArray streams;
    AudioFrame out;
    uint32_t F;
    std::unique_ptr<PlaybackAudioProcessing> chain;
};

// The cascade itself meets the figures the chain documents: -1 dB at 0 Hz,
// 1 dB ripple up to 7000 Hz, at least 60 dB down from 7620 Hz.
TEST(PlaybackAudioProcessingLowPass, DocumentedTableIsTheEllipticLowPass) {
    EXPECT_NEAR(LowPassResponseDb(0, 48000), -1.0, 0.01);
    for (double f = 0; f <= 7000; f += 10) {
        EXPECT_LE(LowPassResponseDb(f, 48000), 0.01) << f;
        EXPECT_GE(LowPassResponseDb(f, 48000), -1.01) << f;
    }
    for (double f = 7620; f < 24000; f += 10) EXPECT_LE(LowPassResponseDb(f, 48000), -59.99) << f;
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(ulmarin::SOSmatrix[i][1], static_cast<float>(kLowPassTable[i][1]));
        EXPECT_FLOAT_EQ(ulmarin::SOSmatrix[i][4], static_cast<float>(kLowPassTable[i][4]));
        EXPECT_FLOAT_EQ(ulmarin::SOSmatrix[i][5], static_cast<float>(kLowPassTable[i][5]));
        EXPECT_FLOAT_EQ(ulmarin::SOSgain[i], static_cast<float>(kLowPassTable[i][6]));
    }
}

// Tones through the whole chain while sharing in mode 2 at 48 kHz with the
// trigger raised: the steady-state gain is the product of the four section
// responses.
TEST(PlaybackAudioProcessingLowPass, ToneGainMatchesTheSectionResponses) {
    for (double hz : {300.0, 1000.0, 3000.0, 6000.0, 6900.0, 7800.0, 9000.0, 15000.0}) {
        Fixture fx;
        fx.chain->Share().quality_model_property.sharing_mode = 2;
        fx.varod.m_fPlaybackLowPassLevel = 0.01f;
        qix_test::ToneGenerator tone(hz, 48000.0, 0.5);
        std::vector<float> in(fx.F);
        double inPower = 0, outPower = 0;
        for (int frame = 0; frame < 60; ++frame) {
            tone.Fill(in.data(), fx.F);
            fx.SetStream(0, in.data());
            ASSERT_EQ(fx.Step(), 0u);
            if (frame >= 30) {
                inPower += MeanSquare(in.data(), fx.F);
                outPower += MeanSquare(fx.out.samples, fx.F);
            }
        }
        const double measured = 10.0 * std::log10(outPower / inPower);
        const double expected = LowPassResponseDb(hz, 48000);
        EXPECT_NEAR(measured, expected, expected > -20 ? 0.05 : 0.5) << hz << " Hz";
    }
}

// When the chain filters: only in sharing mode 2, at 48 kHz, with a bus
// service and the trigger above 0.0021. Unfiltered frames leave unchanged.
TEST(PlaybackAudioProcessingLowPass, GateConditions) {
    struct Case {
        uint32_t rate;
        uint32_t sharingMode;
        float trigger;
        bool withBus;
        bool filtered;
    } cases[] = {
        {48000, 2, 0.01f, true, true},    {48000, 0, 0.01f, true, false},  {48000, 1, 0.01f, true, false},
        {16000, 2, 0.01f, true, false},   {48000, 2, 0.0021f, true, false}, {48000, 2, 0.0f, true, false},
        {48000, 2, 0.01f, false, false},
    };
    for (const Case& c : cases) {
        Fixture fx(c.rate, c.withBus);
        fx.chain->Share().quality_model_property.sharing_mode = c.sharingMode;
        fx.varod.m_fPlaybackLowPassLevel = c.trigger;
        auto in = qix_test::Tone<float>(fx.F, 0.3 * c.rate, c.rate, 0.5);  // in the stop band
        fx.SetStream(0, in.data());
        ASSERT_EQ(fx.Step(), 0u);
        const bool same = std::memcmp(fx.out.samples, in.data(), sizeof(float) * fx.F) == 0;
        EXPECT_EQ(!same, c.filtered) << c.rate << " mode " << c.sharingMode << " trigger " << c.trigger;
        EXPECT_EQ(fx.chain->LowPassHold(), c.filtered ? 50 : 0);
    }
}

// One frame above the trigger, then none: the filter runs on 49 frames in all
// and forgets its state on the 50th.
TEST(PlaybackAudioProcessingLowPass, HoldsFiftyFramesAfterTheTriggerFalls) {
    Fixture fx;
    std::vector<float> frame(fx.F);
    int filtered = 0;
    for (int i = 1; i <= 60; ++i) {
        fx.varod.m_fPlaybackLowPassLevel = i == 1 ? 0.5f : 0.0f;
        std::fill(frame.begin(), frame.end(), 1.0f);
        fx.chain->LowPassFilter(frame.data(), static_cast<int>(fx.F));
        const bool changed = frame[fx.F - 1] != 1.0f;
        if (changed) ++filtered;
        if (i <= 49) {
            EXPECT_TRUE(changed) << i;
        }
        if (i == 50) {
            EXPECT_FALSE(changed);
            EXPECT_EQ(fx.chain->LowPassHold(), 0);
            for (uint32_t s = 0; s < 4; ++s) {
                EXPECT_EQ(fx.chain->LowPassSection(s).z1, 0.0f);
                EXPECT_EQ(fx.chain->LowPassSection(s).z2, 0.0f);
            }
        }
    }
    EXPECT_EQ(filtered, 49);
    EXPECT_FLOAT_EQ(fx.chain->LowPassTriggerCopy(), 0.0f);
}

// Leaving sharing mode 2 while the hold runs resets the low-pass on the next frame.
TEST(PlaybackAudioProcessingLowPass, LeavingSharingModeResetsTheHold) {
    Fixture fx;
    auto in = qix_test::Tone<float>(fx.F, 1000.0, 48000.0, 0.5);
    fx.SetStream(0, in.data());
    fx.chain->Share().quality_model_property.sharing_mode = 2;
    fx.varod.m_fPlaybackLowPassLevel = 0.01f;
    ASSERT_EQ(fx.Step(), 0u);
    EXPECT_EQ(fx.chain->LowPassHold(), 50);
    EXPECT_NE(fx.chain->LowPassSection(0).z1, 0.0f);
    fx.chain->Share().quality_model_property.sharing_mode = 0;
    fx.SetStream(0, in.data());
    ASSERT_EQ(fx.Step(), 0u);
    EXPECT_EQ(fx.chain->LowPassHold(), 0);
    EXPECT_EQ(fx.chain->LowPassSection(0).z1, 0.0f);
    EXPECT_EQ(std::memcmp(fx.out.samples, in.data(), sizeof(float) * fx.F), 0);
}

// Comfort noise is added only once a mix sample exceeded 10/32768 and while
// the CNG is enabled; it then fills silent frames too. Expected samples come
// from a fresh generator on the same rand() sequence; 44.1 kHz frames (441
// samples) end past whole groups of four.
TEST(PlaybackAudioProcessingComfortNoise, GateConditions) {
    const float kSeen = 10.0f / 32768.0f;
    struct Case {
        float firstPeak;  // the largest sample of frame 1
        bool enable;
        bool high;
        bool noise;       // frame 2 (silent) carries comfort noise
    } cases[] = {
        {0.0f, true, false, false},        {kSeen, true, false, false},  {-0.5f, true, false, false},
        {kSeen * 1.01f, true, false, true}, {0.5f, false, false, false}, {0.5f, true, true, true},
    };
    for (const uint32_t rate : {48000u, 44100u}) {
        for (const Case& c : cases) {
            Fixture fx(rate);
            fx.chain->Share().cng_property.enable = c.enable ? 1 : 0;
            fx.chain->Share().cng_property.high_level = c.high ? 1 : 0;
            std::vector<float> first(fx.F, 0.0f);
            first[100] = c.firstPeak;
            fx.SetStream(0, first.data());
            std::srand(7);
            ASSERT_EQ(fx.Step(), 0u);
            std::vector<float> silent(fx.F, 0.0f);
            fx.SetStream(0, silent.data());
            ASSERT_EQ(fx.Step(), 0u);
            EXPECT_EQ(fx.chain->SignalSeen(), c.firstPeak > kSeen);
            if (!c.noise) {
                EXPECT_EQ(MeanSquare(fx.out.samples, fx.F), 0.0) << c.firstPeak;
                continue;
            }
            // Frame 1 already carried noise (the flag is set on that frame).
            std::srand(7);
            CComfortable_noise_generator ref;
            ref.SetHighLevelComfortNoiseFlag(c.high);
            std::vector<float> n1(fx.F), n2(fx.F);
            ref.ComfortableNoiseGenerator(static_cast<int>(fx.F), n1.data());
            ref.ComfortableNoiseGenerator(static_cast<int>(fx.F), n2.data());
            for (uint32_t i = 0; i < fx.F; ++i) ASSERT_EQ(fx.out.samples[i], n2[i]) << i;
            EXPECT_EQ(fx.chain->ComfortNoiseFrame().channels, 1u);
            EXPECT_EQ(fx.chain->ComfortNoiseFrame().samples_per_channel, fx.F);
        }
    }
}

// The signal-seen flag and the generator survive Reset.
TEST(PlaybackAudioProcessingComfortNoise, SignalSeenSurvivesReset) {
    Fixture fx;
    fx.chain->Share().cng_property.enable = 1;
    auto loud = qix_test::Tone<float>(fx.F, 1000.0, 48000.0, 0.5);
    fx.SetStream(0, loud.data());
    ASSERT_EQ(fx.Step(), 0u);
    ASSERT_EQ(fx.chain->Reset(), 0u);
    EXPECT_TRUE(fx.chain->SignalSeen());
    std::vector<float> silent(fx.F, 0.0f);
    fx.SetStream(0, silent.data());
    ASSERT_EQ(fx.Step(), 0u);
    EXPECT_GT(MeanSquare(fx.out.samples, fx.F), 0.0);
}

// The post equaliser runs only when a mixed stream frame carried rx_flag and
// the playback EQ is enabled; its output is the remover's PostEQForOpus.
TEST(PlaybackAudioProcessingEqualiser, GateConditions) {
    struct Case {
        bool rxFlag;
        bool contentFlag;  // rx_flag only on a content frame (not mixed)
        bool eqEnable;
        bool equalised;
    } cases[] = {
        {true, false, true, true}, {false, false, true, false}, {true, false, false, false},
        {false, true, true, false},
    };
    for (const Case& c : cases) {
        Fixture fx;
        fx.chain->Share().aec_property.playback_eq_enable = c.eqEnable ? 1 : 0;
        auto in = qix_test::Tone<float>(fx.F, 7000.0, 48000.0, 0.3);
        fx.SetStream(0, in.data());
        fx.streams.frames[0].rx_flag = c.rxFlag ? 1 : 0;
        if (c.contentFlag) {
            fx.streams.frames[5].stream_type = 2;
            fx.streams.frames[5].rx_flag = 1;
        }
        ASSERT_EQ(fx.Step(), 0u);
        std::vector<float> expected = in;
        if (c.equalised) {
            CPrePosDcRemove ref(48000, 10.0f, 1);
            ref.m_nFrameLen = static_cast<int32_t>(fx.F);
            ref.PostEQForOpus(expected.data());
        }
        EXPECT_EQ(std::memcmp(fx.out.samples, expected.data(), sizeof(float) * fx.F), 0)
            << c.rxFlag << c.contentFlag << c.eqEnable;
        EXPECT_EQ(fx.chain->Share().aec_property.rx_flag_seen != 0, c.rxFlag);
        EXPECT_EQ(fx.streams.frames[0].rx_flag, 0);
    }
}

// The receive flags of the mixed frames are summarised into the share and
// consumed; content frames are left alone; at most 20 frames are mixed.
TEST(PlaybackAudioProcessingInputs, FlagsAreConsumedAndInputsBoundedByTwenty) {
    struct Case {
        uint32_t capacity;
        uint32_t content;   // content frames at the front
        uint32_t decoded;   // index of the one decoded frame, capacity for none
        uint32_t mixed;
        uint32_t dropped;
        uint32_t freeze;
    } cases[] = {
        {20, 0, 20, 20, 0, 4}, {20, 0, 3, 20, 0, 0}, {25, 0, 24, 20, 5, 4}, {25, 5, 24, 20, 0, 0}, {3, 1, 3, 2, 0, 4},
    };
    for (const Case& c : cases) {
        Fixture fx;
        AudioFrameArray streams(c.capacity);
        for (uint32_t i = 0; i < c.capacity; ++i) {
            AudioFrame& f = streams.frames[i];
            f.stream_type = i < c.content ? 2 : 0;
            f.rx_frame_kind = i == c.decoded ? 0 : 4;
            f.rx_status = 1;
            f.rx_flag = 1;
        }
        streams.current_size = c.capacity;
        ASSERT_EQ(fx.chain->Process(&streams, &fx.out), 0u);
        EXPECT_EQ(fx.chain->Share().mixer_property.input_count, c.mixed);
        EXPECT_EQ(fx.chain->DroppedInputs(), c.dropped);
        EXPECT_EQ(fx.chain->Share().aec_property.nr_freeze_state, c.freeze);
        EXPECT_EQ(fx.chain->Share().aec_property.rx_status_seen, 1u);
        EXPECT_EQ(streams.current_size, 0u);
        uint32_t consumed = 0;
        for (uint32_t i = 0; i < c.capacity; ++i) {
            const AudioFrame& f = streams.frames[i];
            if (f.rx_status == 0 && f.rx_flag == 0 && f.rx_frame_kind == 4) ++consumed;
        }
        EXPECT_EQ(consumed, c.mixed) << c.capacity << "/" << c.content;
    }
}

// Frames the caller vouches silent (SetSilentFrom) are left unread by the
// mixer, yet the chain's output keeps every bit: the vouched frame index is
// mapped past a skipped content frame onto the mixer's table (the frame just
// before it sounds), and the word holds for one Process only, even one that
// fails before it mixes.
TEST(PlaybackAudioProcessingInputs, VouchedSilentFramesKeepTheOutput) {
    Fixture vouched, plain;
    std::vector<float> a(vouched.F), b(vouched.F);
    for (int step = 0; step < 8; ++step) {
        for (uint32_t k = 0; k < vouched.F; ++k) {
            a[k] = 0.5f * static_cast<float>(std::sin(0.05 * k + step));
            b[k] = 0.4f * static_cast<float>(std::sin(0.031 * k + 2 * step));
        }
        for (Fixture* fx : {&vouched, &plain}) {
            fx->streams.frames[0].stream_type = 2;  // content: not in the mixer's table
            fx->SetStream(0, b.data());
            fx->SetStream(1, a.data());
            fx->SetStream(2, b.data());
            // Past the vouched ones' single step, frame 3 sounds too.
            if (step == 7) fx->SetStream(3, a.data());
        }
        vouched.chain->SetSilentFrom(3);
        if (step == 7) {
            // A call that fails before mixing still uses the word up.
            ASSERT_EQ(vouched.chain->Process(&vouched.streams, nullptr), static_cast<uint32_t>(TAV_E_POINTER));
        }
        ASSERT_EQ(vouched.Step(), 0u);
        ASSERT_EQ(plain.Step(), 0u);
        ASSERT_EQ(0, std::memcmp(vouched.out.samples, plain.out.samples, sizeof(float) * vouched.F)) << step;
    }
}

// Frames vouched fresh (SetSilentFrom's second index) are not read by the
// gathering, yet nothing it derives moves: the mixed output, record 9's sums,
// the noise reducer's freeze word, the receive flags and the consumed
// headers, step by step, against the same chain reading every frame. Frame 4,
// right after the sounding ones, is re-initialised (frame kind 5, as a stream
// that delivered nothing leaves it) and is read: it alone unfreezes the
// reducer on the steps where no sounding frame carried a packet.
TEST(PlaybackAudioProcessingInputs, VouchedFreshFramesKeepTheChainsResults) {
    Fixture vouched, plain;
    qix_test::RecordingMetricsSink vouchedSink(64), plainSink(64);
    vouched.chain->SetAudioMetricsDataSinkInst(&vouchedSink);
    plain.chain->SetAudioMetricsDataSinkInst(&plainSink);
    // The frames past 4 as the playback channel keeps them (as a gathering
    // leaves them): no packet, status 0.
    for (Fixture* fx : {&vouched, &plain}) {
        for (uint32_t i = 5; i < fx->streams.max_size; ++i) fx->streams.frames[i].rx_status = 0;
    }
    std::vector<float> x(vouched.F);
    for (int step = 0; step < 6; ++step) {
        for (uint32_t k = 0; k < vouched.F; ++k) x[k] = 0.3f * static_cast<float>(std::sin(0.02 * k + step));
        for (Fixture* fx : {&vouched, &plain}) {
            fx->streams.frames[0].stream_type = 2;  // content: not in the mixer's table
            for (uint32_t i = 1; i < 4; ++i) {
                AudioFrame& f = fx->streams.frames[i];
                fx->SetStream(i, x.data());
                if (step % 2 == 1) f.rx_frame_kind = 4;  // sounding, but without a packet
                f.rx_status = i == 2 ? 1 : 0;
                f.rx_flag = step == 3 ? 1 : 0;
                f.metrics = {static_cast<uint16_t>(step + i), 40, static_cast<uint32_t>(step), 5, 6, 2};
            }
            if (step >= 2) fx->streams.frames[4].ReinitHeader();
        }
        vouched.chain->SetSilentFrom(4, 5);
        ASSERT_EQ(vouched.Step(), 0u);
        ASSERT_EQ(plain.Step(), 0u);
        ASSERT_EQ(0, std::memcmp(vouched.out.samples, plain.out.samples, sizeof(float) * vouched.F)) << step;
        const ulmarin::AudioDataShare& v = vouched.chain->Share();
        const ulmarin::AudioDataShare& p = plain.chain->Share();
        EXPECT_EQ(v.mixer_property.input_count, p.mixer_property.input_count) << step;
        EXPECT_EQ(v.aec_property.nr_freeze_state, p.aec_property.nr_freeze_state) << step;
        EXPECT_EQ(v.aec_property.rx_status_seen, p.aec_property.rx_status_seen) << step;
        EXPECT_EQ(v.aec_property.rx_flag_seen, p.aec_property.rx_flag_seen) << step;
        for (uint32_t i = 0; i < vouched.streams.max_size; ++i) {
            const AudioFrame& a = vouched.streams.frames[i];
            const AudioFrame& b = plain.streams.frames[i];
            EXPECT_EQ(a.rx_frame_kind, b.rx_frame_kind) << step << "/" << i;
            EXPECT_EQ(a.rx_status, b.rx_status) << step << "/" << i;
            EXPECT_EQ(a.rx_flag, b.rx_flag) << step << "/" << i;
        }
    }
    EXPECT_EQ(plain.chain->Share().aec_property.nr_freeze_state, 0u) << "frame 4 unfroze the last step";
    const auto a = vouchedSink.OfType(9), b = plainSink.OfType(9);
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(b.size(), a.size());
    for (size_t k = 0; k < a.size(); ++k) {
        ASSERT_EQ(a[k].size, b[k].size);
        EXPECT_EQ(std::memcmp(a[k].bytes, b[k].bytes, static_cast<size_t>(a[k].size)), 0) << k;
    }
}

// Record type 9, byte for byte, for scripted stream metrics: fields read as
// signed, field 2 and 3 figures over frames whose field 3 is above 0, content
// frames not counted, reserved bytes zero.
TEST(PlaybackAudioProcessingMetrics, PlaybackAgcRecordFromStreamFrames) {
    Fixture fx;
    qix_test::RecordingMetricsSink sink(64);
    fx.chain->SetAudioMetricsDataSinkInst(&sink);
    struct M {
        uint16_t v0, v1;
        uint32_t v2, v3, v4;
        uint16_t v5;
        uint32_t type;
    } script[] = {
        {3, 100, 5, 7, 11, 0, 0},
        {0, 200, 0, 1, 2, 9, 0},                      // field 3 = 0: not in the field-2 figures
        {0xFFFF, 0xFF00, 0x80000000u, 0xFFFFFFFFu, 4, 0xFFFE, 0},  // negative as signed
        {2, 300, 9, 3, 3, 12, 0},
        {50, 999, 50, 50, 50, 50, 2},                 // content: skipped
    };
    for (uint32_t i = 0; i < 5; ++i) {
        auto& f = fx.streams.frames[i];
        f.metrics = {script[i].v0, script[i].v1, script[i].v2, script[i].v3, script[i].v4, script[i].v5};
        f.stream_type = script[i].type;
    }
    ASSERT_EQ(fx.Step(), 0u);

    // Independent computation over the 19 non-content frames (15 all zero).
    UlmarinAEPlaybackAGCMetricsOnline want{};  // reserved bytes 0
    const auto& share = fx.chain->Share();
    want.output_power = share.dagc_property.output_power;
    want.output_power_copy = share.dagc_property.output_power;
    want.input_power = share.dagc_property.input_power;
    float vad = 0;
    for (float v : share.vad_result) vad += v;
    want.speech_probability = vad / 5.0f;
    want.field1_sum = 3 + 0 - 1 + 2;
    want.field1_nonzero_frames = 3;
    want.field2_max = 300;            // frames 0 and 3 (frame 2's field 3 is negative)
    want.field2_sum = 100 + 300;
    want.field3_sum = 5 + 9;
    want.field4_sum = 7 + 1 - 1 + 3;
    want.field5_sum = 11 + 2 + 4 + 3;
    want.field6_sum = 0 + 9 - 2 + 12;
    want.field6_max = 12;
    want.field6_nonzero_frames = 3;

    auto recs = sink.OfType(9);
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0].size, 56);
    EXPECT_EQ(std::memcmp(recs[0].bytes, &want, 56), 0);
    const auto got = recs[0].As<UlmarinAEPlaybackAGCMetricsOnline>();
    EXPECT_EQ(got.field1_sum, want.field1_sum);
    EXPECT_EQ(got.field2_max, want.field2_max);
    EXPECT_EQ(got.field4_sum, want.field4_sum);
    EXPECT_EQ(got.field6_sum, want.field6_sum);
}

// With only non-positive field-6 values the maximum stays 0; sums of large
// unsigned values wrap instead of overflowing.
TEST(PlaybackAudioProcessingMetrics, MaximaStartAtZeroAndSumsWrap) {
    Fixture fx;
    qix_test::RecordingMetricsSink sink(8);
    fx.chain->SetAudioMetricsDataSinkInst(&sink);
    for (uint32_t i = 0; i < 20; ++i) fx.streams.frames[i].metrics = {0, 0xFFFF, 0x7FFFFFFFu, 0x7FFFFFFFu, 0, 0xFFFF};
    ASSERT_EQ(fx.Step(), 0u);
    const auto got = sink.OfType(9).at(0).As<UlmarinAEPlaybackAGCMetricsOnline>();
    EXPECT_EQ(got.field6_max, 0);
    EXPECT_EQ(got.field6_nonzero_frames, 20u);
    EXPECT_EQ(got.field6_sum, -20);
    EXPECT_EQ(got.field2_max, 0);
    EXPECT_EQ(got.field2_sum, -20);
    EXPECT_EQ(got.field3_sum, static_cast<int32_t>(20u * 0x7FFFFFFFu));
    EXPECT_EQ(got.field4_sum, static_cast<int32_t>(20u * 0x7FFFFFFFu));
}

TEST(PlaybackAudioProcessingMixVoip, MixesContentIntoTheVoiceFrame) {
    Fixture fx;
    const uint32_t F = fx.F;
    auto voip = qix_test::Tone<float>(F + 16, 440.0, 48000.0, 0.1);
    auto content = qix_test::Tone<float>(F + 16, 1250.0, 48000.0, 0.1);
    std::vector<float> expected(F);
    for (uint32_t i = 0; i < F; ++i) expected[i] = voip[i] + content[i];  // below the mixer's limiter

    EXPECT_EQ(fx.chain->MixVoipWithShare(nullptr, content.data(), F), 0xFFFFFFFFu);
    EXPECT_EQ(fx.chain->MixVoipWithShare(voip.data(), nullptr, F), 0xFFFFFFFFu);

    // n above F: F samples written, the rest untouched.
    std::vector<float> v = voip;
    ASSERT_EQ(fx.chain->MixVoipWithShare(v.data(), content.data(), static_cast<int>(F + 16)), 0u);
    for (uint32_t i = 0; i < F; ++i) ASSERT_FLOAT_EQ(v[i], expected[i]) << i;
    for (uint32_t i = F; i < F + 16; ++i) EXPECT_EQ(v[i], voip[i]);
    EXPECT_EQ(fx.chain->Share().mixer_property.input_count, 2u);

    // n below F: only n samples of either buffer are read and written.
    std::vector<float> shortVoip(voip.begin(), voip.begin() + 100);
    std::vector<float> shortContent(content.begin(), content.begin() + 100);
    ASSERT_EQ(fx.chain->MixVoipWithShare(shortVoip.data(), shortContent.data(), 100), 0u);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_FLOAT_EQ(shortVoip[i], expected[i]) << i;

    PlaybackAudioProcessing idle(48000, 480, nullptr, nullptr);
    EXPECT_EQ(idle.MixVoipWithShare(voip.data(), content.data(), 480), 0xFFFFFFFFu);
}

// A stand-in noise reducer that records how it was made and what it saw.
struct FakeNoiseReducer : ulmarin::IAudioEchoCancellerComponent {
    static inline uint32_t s_rate, s_frame, s_tail, s_processed;
    static inline double s_farPower;
    static inline bool s_outIsFarPlusFrame;
    uint32_t Process(ulmarin::AudioDataShare& share) override {
        auto& aec = share.aec_property;
        s_outIsFarPlusFrame = aec.out_data == aec.far_data + aec.far_samples;
        s_farPower = MeanSquare(aec.far_data, aec.far_samples);
        for (uint32_t i = 0; i < aec.out_samples; ++i) aec.out_data[i] = 0.5f * aec.near_data[i];
        ++s_processed;
        return 0;
    }
    uint32_t Reset() override { return 0; }
    void CheckConfig(ulmarin::AudioDataShare&) override {}
    bool GetInitStatus() const override { return true; }
    uint32_t GetType() const override { return ulmarin::kAudioEchoCancellerAlpha; }
    int32_t UpdateAECInfoForLog(ulmarin::AudioDataShare&) override { return 0; }
    int32_t GetMetricsOnline(UlmarinAEAECMetricsOnline*) const override { return -1; }
    static ulmarin::IAudioEchoCancellerComponent* Create(uint32_t rate, uint32_t frame, uint32_t tail) {
        s_rate = rate;
        s_frame = frame;
        s_tail = tail;
        s_processed = 0;
        return new FakeNoiseReducer;
    }
};

// The noise reducer is made with 160-sample blocks and a 384-sample tail at
// every rate, gets the chain's whole frame, runs on the mix into the third
// work region, and always sees a silent far end (even after that region
// served as scratch); switched off, the mix passes.
TEST(PlaybackAudioProcessingNoiseReducer, RunsOnWholeFramesWithASilentFarEnd) {
    Fixture fx(48000, true, ulmarin::AudioEchoCancellerFactory{&FakeNoiseReducer::Create, nullptr});
    EXPECT_EQ(FakeNoiseReducer::s_rate, 48000u);
    EXPECT_EQ(FakeNoiseReducer::s_frame, 160u);
    EXPECT_EQ(FakeNoiseReducer::s_tail, 384u);
    auto in = qix_test::Tone<float>(fx.F, 1000.0, 48000.0, 0.4);

    std::vector<float> a(100, 0.25f), b(100, 0.25f);
    ASSERT_EQ(fx.chain->MixVoipWithShare(a.data(), b.data(), 100), 0u);  // dirties the far region
    fx.SetStream(0, in.data());
    ASSERT_EQ(fx.Step(), 0u);
    EXPECT_EQ(FakeNoiseReducer::s_processed, 1u);
    EXPECT_TRUE(FakeNoiseReducer::s_outIsFarPlusFrame);
    EXPECT_EQ(FakeNoiseReducer::s_farPower, 0.0);
    for (uint32_t i = 0; i < fx.F; ++i) ASSERT_FLOAT_EQ(fx.out.samples[i], 0.5f * in[i]);

    fx.chain->Share().aec_property.nr_enable = 0;
    fx.SetStream(0, in.data());
    ASSERT_EQ(fx.Step(), 0u);
    EXPECT_EQ(FakeNoiseReducer::s_processed, 1u);
    EXPECT_EQ(std::memcmp(fx.out.samples, in.data(), sizeof(float) * fx.F), 0);
}

TEST(PlaybackAudioProcessingLifeCycle, WiringWrongStatesAndReset) {
    ulmarin::Varod varod(3);
    ulmarin::AudioBusService bus{nullptr, &varod};
    PlaybackAudioProcessing chain(48000, 480, &bus, &varod, ulmarin::NoEchoCancellerFactory());
    AudioFrameArray streams(20);
    AudioFrame out;
    EXPECT_EQ(chain.Process(&streams, &out), TAV_E_WRONG_STATE);
    EXPECT_EQ(chain.Reset(), TAV_E_WRONG_STATE);
    EXPECT_EQ(chain.UnInit(), TAV_E_WRONG_STATE);
    ASSERT_EQ(chain.Init(), 0u);
    EXPECT_EQ(chain.Init(), TAV_E_WRONG_STATE);
    EXPECT_EQ(chain.Process(&streams, nullptr), TAV_E_POINTER);

    auto& s = chain.Share();
    const float* buf = chain.WorkBuffer();
    EXPECT_EQ(s.mixer_property.output, buf);
    EXPECT_EQ(s.mixer_property.max_inputs, 20u);
    EXPECT_EQ(s.aec_property.near_data, buf);
    EXPECT_EQ(s.aec_property.far_data, buf + 480);
    EXPECT_EQ(s.dagc_property.input_buffer, buf + 960);
    EXPECT_EQ(s.time_domain.out_data, buf + 1440);
    EXPECT_EQ(s.aec_property.nr_enable, 1);
    EXPECT_EQ(s.aec_property.playback_eq_enable, 1);
    EXPECT_EQ(s.aec_property.location, 2u);
    EXPECT_EQ(chain.NoiseReducer(), nullptr);

    s.dagc_property.new_agc_enable = 1;
    ASSERT_EQ(chain.Process(&streams, &out), 0u);
    EXPECT_EQ(s.agc_config_type, PlaybackAudioProcessing::kPlaybackAgcConfigType);
    EXPECT_EQ(out.rx_status, 1u);
    EXPECT_EQ(out.channels, 1u);
    EXPECT_EQ(out.level, -1);
    EXPECT_EQ(out.sample_rate, 48000u);
    EXPECT_EQ(chain.FrameCount(), 1u);

    ASSERT_EQ(chain.Reset(), 0u);
    EXPECT_EQ(chain.FrameCount(), 0u);
    EXPECT_EQ(s.mixer_property.reset_request, 1);
    EXPECT_EQ(s.dagc_property.reset_request, 1);
    for (uint32_t i = 0; i < 5 * 480; ++i) ASSERT_EQ(buf[i], 0.0f);
    ASSERT_EQ(chain.UnInit(), 0u);
    EXPECT_EQ(s.mixer_property.output, nullptr);
}

// First speech: 20 consecutive frames whose mean VAD is above 0.5; a frame
// at 0.5 restarts the count; nothing once the first speech was notified.
// (new_agc_enable with the DAGC off: the VAD results stay as scripted.)
TEST(PlaybackAudioProcessingFirstSpeech, TwentyConsecutiveSpeechFrames) {
    struct Case {
        int restartAt;  // frame (1-based) with mean VAD 0.5, 0 for none
        bool notified;
        int expectedFrame;  // frame on which first_speech is raised, 0 never
    } cases[] = {{0, false, 20}, {10, false, 30}, {0, true, 0}};
    for (const Case& c : cases) {
        Fixture fx;
        auto& s = fx.chain->Share();
        s.dagc_property.new_agc_enable = 1;
        s.dagc_property.first_speech_notified = c.notified ? 1 : 0;
        int raisedAt = 0;
        for (int frame = 1; frame <= 40 && raisedAt == 0; ++frame) {
            const float v = frame == c.restartAt ? 0.5f : 0.9f;
            for (float& x : s.vad_result) x = v;
            ASSERT_EQ(fx.Step(), 0u);
            if (s.dagc_property.first_speech) raisedAt = frame;
        }
        EXPECT_EQ(raisedAt, c.expectedFrame) << c.restartAt << " " << c.notified;
    }
}

// Steady-state frames (with every gated stage on, a statistics period, a
// reset and the content mix) allocate nothing and take no lock.
TEST(PlaybackAudioProcessingRealTime, StepsAllocateNothing) {
    Fixture fx;
    qix_test::RecordingMetricsSink sink(1024);
    fx.chain->SetAudioMetricsDataSinkInst(&sink);
    fx.chain->Share().cng_property.enable = 1;
    fx.chain->Share().quality_model_property.sharing_mode = 2;
    fx.varod.m_fPlaybackLowPassLevel = 0.01f;
    qix_test::ToneGenerator tone(1000.0, 48000.0, 0.3);
    std::vector<float> in(fx.F), content(fx.F, 0.01f), voip(fx.F);
    auto frame = [&] {
        tone.Fill(in.data(), fx.F);
        fx.SetStream(0, in.data());
        fx.streams.frames[0].rx_flag = 1;
        ASSERT_EQ(fx.Step(), 0u);
        std::memcpy(voip.data(), fx.out.samples, sizeof(float) * fx.F);
        ASSERT_EQ(fx.chain->MixVoipWithShare(voip.data(), content.data(), static_cast<int>(fx.F)), 0u);
    };
    for (int i = 0; i < 5; ++i) frame();
    {
        qix_test::AudioThreadScope scope("PlaybackAudioProcessing::Process");
        for (int i = 0; i < 600; ++i) frame();
        ASSERT_EQ(fx.chain->Reset(), 0u);
        frame();
    }
    EXPECT_EQ(sink.OfType(9).size(), 606u);
}

}  // namespace

// The noise reducer the chain builds (160-sample blocks, 384-sample tail)
// on stationary white noise: at 16 kHz it takes the noise down (about
// 25 dB); at 48 kHz, with the 8 ms layout's own gain-floor mapping, it
// leaves it within 1 dB (measured 0.5 dB).
TEST(PlaybackAudioProcessingNoiseReducer, StationaryNoiseAsTheLayoutsGainFloorGives) {
    struct Case {
        uint32_t rate;
        float sd;        // white noise, full scale 1.0
        double maxDb;    // output over input power
        double minDb;
    };
    const Case cases[] = {
        {16000, 0.01f, -10.0, -60.0},   // -40 dBFS
        {48000, 0.01f, 0.0, -1.0},      // -40 dBFS
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, sd " << c.sd);
        Fixture fx(c.rate, true);
        ASSERT_NE(fx.chain->NoiseReducer(), nullptr);
        fx.chain->Share().aec_property.enable = 1;
        fx.chain->Share().aec_property.config_changed = 1;  // as the playback channel hands it over
        std::mt19937 rng(5);
        std::normal_distribution<float> g(0.0f, c.sd);
        double in = 0, out = 0;
        std::vector<float> x(fx.F);
        for (int k = 0; k < 400; ++k) {
            for (float& v : x) v = g(rng);
            fx.SetStream(0, x.data());
            ASSERT_EQ(fx.Step(), 0u);
            if (k >= 300) {
                in += MeanSquare(x.data(), fx.F);
                out += MeanSquare(fx.out.samples, fx.F);
            }
        }
        const double db = 10.0 * std::log10(out / in);
        RecordProperty("nr_noise_db_" + std::to_string(c.rate), std::to_string(db));
        EXPECT_LT(db, c.maxDb);
        EXPECT_GT(db, c.minDb);
    }
}
