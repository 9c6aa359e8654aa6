// Whole-pipeline behaviour with the model as a wire: sine round trips (gain
// and delay), stop bands of the input side, the split-band rebuild of the
// whole band, the start from silence, and the per-call entry points inside
// the audio-thread harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CodecReference.h"
#include "speechcodec/pipeline/codec_pipeline.h"
#include "support/AudioThreadHarness.h"
#include "support/TwinCheck.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string Name(uint32_t rate, int32_t flags) {
    char b[48];
    std::snprintf(b, sizeof b, "%u Hz flags 0x%x", rate, static_cast<unsigned>(flags));
    return b;
}

std::vector<float> Sine(double hz, double fs, size_t n, double amp = 1.0) {
    std::vector<float> v(n);
    for (size_t t = 0; t < n; ++t) v[t] = static_cast<float>(amp * std::sin(2.0 * kPi * hz / fs * static_cast<double>(t)));
    return v;
}

// A sine through a new pipeline, calls of 160 model samples, the model a wire.
codec_ref::RoundTrip SineThrough(uint32_t rate, int32_t flags, double hz, int32_t calls, int32_t* count) {
    codec_pipeline* p = codec_pipeline_create(rate, 160, 0, 1, flags);
    if (p == nullptr) {
        ADD_FAILURE() << "no pipeline";
        return {};
    }
    *count = p->device_count()(p, 160);
    const auto rt = codec_ref::Stream(p, Sine(hz, rate, static_cast<size_t>(*count) * calls), 160, calls);
    codec_pipeline_destroy(p);
    return rt;
}

// The round trip's amplitude and delay by a least-squares fit of a sine at
// the input frequency, and the residual against that fit.
struct SineFit {
    double amp, delay, residual;
};
SineFit FitSine(const std::vector<float>& y, size_t from, double hz, double fs) {
    const double w = 2.0 * kPi * hz / fs;
    double s = 0.0, c = 0.0;
    size_t n = 0;
    for (size_t t = from; t < y.size(); ++t, ++n) {
        s += y[t] * std::sin(w * static_cast<double>(t));
        c += y[t] * std::cos(w * static_cast<double>(t));
    }
    SineFit f;
    f.amp = 2.0 * std::hypot(s, c) / static_cast<double>(n);
    f.delay = std::atan2(-c, s) / w;  // modulo one period
    f.residual = 0.0;
    for (size_t t = from; t < y.size(); ++t)
        f.residual = std::max(f.residual, std::fabs(y[t] - f.amp * std::sin(w * (static_cast<double>(t) - f.delay))));
    return f;
}

TEST(CodecEndToEnd, SineRoundTripsComeBackWithTheStatedGainAndDelay) {
    struct Case {
        uint32_t rate;
        int32_t flags;
        double hz, amp, ampTol, delay, residual;
    } const cases[] = {
        // 8 kHz: +0.03 dB; 44.1 kHz: 16 + (36 + 16) x 147 / 160 = 63.775 samples.
        {8000, 0x40, 300, 1.00346, 6e-4, 12, 1e-4},       {16000, 0x40, 1000, 1.0, 1e-7, 0, 1e-7},
        {32000, 0x40, 4000, 1.0, 1.5e-4, 24, 1.5e-4},     {48000, 0, 4000, 1.0, 8.1e-4, 36, 8.1e-4},
        {48000, 0x40, 1000, 1.0, 2.5e-4, 156, 2.5e-4},    {48000, 0x40, 4000, 1.0, 2.4e-5, 156, 2.4e-5},
        {48000, 0x40, 300, 1.0, 1.5e-3, 156, 1.5e-3},     {44100, 0x40, 4000, 0.9995, 1e-3, 63.775, 2.1e-3},
        {44100, 0x40, 1000, 1.0107, 5e-4, 63.775, 2.1e-3},
    };
    constexpr int32_t kCalls = 16;
    for (const Case& c : cases) {
        for (int32_t avx : {0, 0x8000}) {
            SCOPED_TRACE(Name(c.rate, c.flags | avx) + ", " + std::to_string(c.hz) + " Hz");
            int32_t count = 0;
            const auto rt = SineThrough(c.rate, c.flags | avx, c.hz, kCalls, &count);
            ASSERT_FALSE(rt.device.empty());
            const SineFit f = FitSine(rt.device, static_cast<size_t>(3 * count), c.hz, c.rate);
            const double period = c.rate / c.hz;
            EXPECT_NEAR(std::remainder(f.delay - c.delay, period), 0.0, 2e-3);
            EXPECT_NEAR(f.amp, c.amp, c.ampTol);
            EXPECT_LE(f.residual, c.residual);
        }
    }
}

// What the input side lets through: pass-band loss and the fold-over bands.
TEST(CodecEndToEnd, InputSideStopBands) {
    struct Case {
        uint32_t rate;
        int32_t flags;
        double hz, minDown, maxDown;  // dB below the input's level
    } const cases[] = {
        {32000, 0, 12000, 76.0, 200},  {32000, 0, 10500, 51.0, 200}, {48000, 0, 12000, 71.8, 200},
        {48000, 0, 10500, 51.0, 200},  {48000, 0x40, 12000, 90.0, 200}, {48000, 0x40, 9100, 76.7, 200},
        {48000, 0x40, 7500, 0.0, 0.02},
    };
    for (const Case& c : cases) {
        for (int32_t avx : {0, 0x8000}) {
            SCOPED_TRACE(Name(c.rate, c.flags | avx) + ", " + std::to_string(c.hz) + " Hz");
            int32_t count = 0;
            const auto rt = SineThrough(c.rate, c.flags | avx, c.hz, 10, &count);
            ASSERT_FALSE(rt.model.empty());
            double e = 0.0;
            for (size_t t = 480; t < rt.model.size(); ++t) e += rt.model[t] * rt.model[t];
            const double rms = std::sqrt(e / static_cast<double>(rt.model.size() - 480));
            const double down = -20.0 * std::log10(rms / std::sqrt(0.5));
            EXPECT_GE(down, c.minDown);
            EXPECT_LE(down, c.maxDown);
        }
    }
}

// Split band with extra_delay 0: white noise comes back as itself, delayed
// by the pipeline's latency.
TEST(CodecEndToEnd, SplitBandRebuildsTheWholeBand) {
    struct Case {
        uint32_t rate;
        int32_t flags;
        int32_t delay;
        double maxErrDb;  // error against the signal
    } const cases[] = {{32000, 0x1, 24, -40.0}, {48000, 0x1, 36, -40.0}, {48000, 0x41, 156, -57.0}};
    constexpr int32_t kCalls = 12;
    for (const Case& c : cases) {
        for (int32_t avx : {0, 0x8000}) {
            SCOPED_TRACE(Name(c.rate, c.flags | avx));
            codec_pipeline* p = codec_pipeline_create(c.rate, 160, 0, 1, c.flags | avx);
            ASSERT_NE(p, nullptr);
            const int32_t count = p->device_count()(p, 160);
            const auto x = qix_test::SeededSignal(static_cast<size_t>(count) * kCalls, 11, 0.5f);
            const auto rt = codec_ref::Stream(p, x, 160, kCalls);
            double es = 0.0, ee = 0.0;
            for (size_t t = static_cast<size_t>(2 * count); t < rt.device.size(); ++t) {
                const double want = x[t - static_cast<size_t>(c.delay)];
                es += want * want;
                ee += (rt.device[t] - want) * (rt.device[t] - want);
            }
            EXPECT_LE(10.0 * std::log10(ee / es), c.maxErrDb);
            codec_pipeline_destroy(p);
        }
    }
}

// Split input: a tone lands in the model band or in one upper band only.
TEST(CodecEndToEnd, SplitInputSortsTonesIntoBands) {
    struct Case {
        uint32_t rate;
        int32_t flags;
        double hz;
        int where;  // 0: model, 1: band_b (8-16 kHz, band_a at 32 kHz), 2: band_a (16-24 kHz)
        double leak;
    } const cases[] = {{32000, 0x1, 4000, 0, 1.3e-3}, {32000, 0x1, 12000, 1, 1e-3}, {48000, 0x1, 4000, 0, 5.2e-4},
                       {48000, 0x1, 12000, 1, 5e-3},  {48000, 0x1, 20000, 2, 5e-3}, {48000, 0x41, 4000, 0, 1.3e-5},
                       {48000, 0x41, 12000, 1, 1e-4}, {48000, 0x41, 20000, 2, 1e-4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.rate, c.flags) + ", " + std::to_string(c.hz) + " Hz");
        codec_pipeline* p = codec_pipeline_create(c.rate, 160, 0, 1, c.flags);
        ASSERT_NE(p, nullptr);
        const int32_t count = p->device_count()(p, 160);
        const auto x = Sine(c.hz, c.rate, static_cast<size_t>(count) * 4);
        std::vector<float> m(160);
        for (int call = 0; call < 4; ++call) codec_pipeline_input_float(p, m.data(), x.data() + call * count, 160);
        // RMS of the newest 160 places of each band buffer and of the model block.
        auto rms = [](const float* v) {
            double e = 0.0;
            for (int i = 0; i < 160; ++i) e += v[i] * v[i];
            return std::sqrt(e / 160);
        };
        const double lv[3] = {rms(m.data()),
                              c.rate == 32000 ? rms(p->band_a() + p->band_len() - 160)
                                              : rms(p->band_b() + p->band_len() - 160),
                              c.rate == 32000 ? 0.0 : rms(p->band_a() + p->band_len() - 160)};
        for (int b = 0; b < 3; ++b) {
            if (b == c.where) {
                EXPECT_NEAR(lv[b], std::sqrt(0.5), 0.01) << "band " << b;
            } else {
                EXPECT_LT(lv[b], c.leak) << "band " << b;
            }
        }
        codec_pipeline_destroy(p);
    }
}

// The first call treats the time before it as silence: a unit step shows
// the running sum of the input filter.
TEST(CodecEndToEnd, FirstCallStartsFromSilence) {
    struct Case {
        uint32_t rate;
        int32_t flags;
        int k;
        double value, tol;
    } const cases[] = {{32000, 0, 5, 0.644, 1e-3},    {32000, 0, 6, 1.349, 1e-3},    {32000, 0, 12, 1.000413, 1e-6},
                       {32000, 0, 159, 1.000413, 1e-6}, {48000, 0, 5, 0.649, 1e-3},  {48000, 0, 6, 1.340, 1e-3},
                       {48000, 0, 12, 1.000463, 1e-6}, {48000, 0x40, 26, 1.58, 5e-3}, {48000, 0x40, 52, 0.99957, 1e-5},
                       {48000, 0x40, 159, 0.99957, 1e-5}};
    for (const Case& c : cases) {
        for (int32_t avx : {0, 0x8000}) {
            SCOPED_TRACE(Name(c.rate, c.flags | avx) + ", k " + std::to_string(c.k));
            codec_pipeline* p = codec_pipeline_create(c.rate, 160, 0, 1, c.flags | avx);
            ASSERT_NE(p, nullptr);
            const std::vector<float> ones(480, 1.0f);
            std::vector<float> m(160);
            codec_pipeline_input_float(p, m.data(), ones.data(), 160);
            EXPECT_NEAR(m[c.k], c.value, c.tol);
            if (c.rate == 48000 && c.flags == 0x40) {
                EXPECT_LT(m[24], 0.5);
                EXPECT_GT(m[25], 0.5);
            }
            codec_pipeline_destroy(p);
        }
    }
}

// The per-call entry points allocate nothing and take no lock.
TEST(CodecEndToEnd, EntryPointsAreRealTimeSafe) {
    for (uint32_t rate : {8000u, 16000u, 32000u, 44100u, 48000u}) {
        for (int32_t flags : {0x40, 0x8040, 0x8003, 0x0043}) {
            const uint32_t stride = (flags & 0x8000) != 0 ? 1 : 2;  // in place, and gathered
            SCOPED_TRACE(Name(rate, flags));
            codec_pipeline* p = codec_pipeline_create(rate, 160, 2, stride, flags);
            ASSERT_NE(p, nullptr);
            std::vector<int16_t> d16(960, 100);
            std::vector<float> df(960, 0.1f), m(160);
            {
                qix_test::AudioThreadScope rt("codec pipeline calls");
                for (int i = 0; i < 4; ++i) {
                    codec_pipeline_input_pcm16(p, m.data(), d16.data(), 160);
                    codec_pipeline_output_pcm16(p, d16.data(), m.data(), 160);
                    codec_pipeline_input_float(p, m.data(), df.data(), 160);
                    codec_pipeline_output_float(p, df.data(), m.data(), 160);
                }
            }
            codec_pipeline_destroy(p);
        }
    }
}

}  // namespace
