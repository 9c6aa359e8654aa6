// Every resampler and option against the double-precision references of
// CodecReference.h over many calls; the AVX2+FMA forms against the portable
// ones; the upper-band gain ramp and the bypass cross-fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CodecReference.h"
#include "foundation/CpuFeatures.h"
#include "speechcodec/pipeline/codec_pipeline.h"
#include "speechcodec/pipeline/codec_rs.h"
#include "support/TwinCheck.h"

namespace {

using codec_ref::Band;
using codec_ref::Table;

struct Config {
    uint32_t rate;
    int32_t flags;  // without the AVX2 bit
    int32_t frame;
    uint32_t extra;
};

std::string Name(const Config& c, int32_t avx) {
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(c.flags | avx));
    return std::to_string(c.rate) + " Hz flags " + flags + " frame " + std::to_string(c.frame) + " extra " +
           std::to_string(c.extra);
}

const Config kConfigs[] = {
    {8000, 0, 160, 0},     {8000, 0x2, 160, 3},   {16000, 0, 160, 0},   {16000, 0x2, 160, 0},
    {32000, 0, 160, 0},    {32000, 0x1, 160, 0},  {32000, 0x3, 160, 5}, {32000, 0x21, 160, 5},
    {48000, 0, 160, 0},    {48000, 0x1, 160, 0},  {48000, 0x3, 160, 5}, {48000, 0x21, 320, 5},
    {48000, 0x40, 160, 0}, {48000, 0x41, 160, 0}, {48000, 0x43, 320, 4}, {44100, 0x40, 160, 0},
    {44100, 0x1, 160, 0},  {44100, 0x3, 320, 2},
};

struct Bank {
    int32_t M, N;  // decimation factor and taps; M = 1: no resampling
    codec_ref::Taps h[3];
    int32_t bands;  // bands the split option keeps (0 at 8 and 16 kHz)
    bool via44;
};

Bank BankOf(const Config& c) {
    if (c.rate == 8000) return {2, 26, {Table(codec_rs_8k_taps)}, 0, false};
    if (c.rate == 16000) return {1, 1, {}, 0, false};
    if (c.rate == 32000) return {2, 26, {Table(codec_rs_32k_low), Table(codec_rs_32k_high)}, 1, false};
    if (c.rate == 48000 && (c.flags & 0x40) != 0)
        return {3, 159, {Band(codec_rs_bank159_band(0)), Band(codec_rs_bank159_band(1)), Band(codec_rs_bank159_band(2))},
                2, false};
    return {3, 39, {Band(codec_rs_48k_low()), Band(codec_rs_48k_mid()), Band(codec_rs_48k_top())}, 2,
            c.rate == 44100};
}

std::vector<double> ToDouble(const std::vector<float>& v) { return std::vector<double>(v.begin(), v.end()); }

double MaxDiff(const std::vector<float>& got, const std::vector<double>& want) {
    double m = 0.0;
    for (size_t i = 0; i < got.size(); ++i) m = std::max(m, std::fabs(got[i] - want[i]));
    return m;
}

// The model and device signals the references give for input x, the output
// stage fed with the model samples the pipeline produced (the model is a wire).
struct Expected {
    std::vector<double> model, device;
};

Expected Reference(const Config& c, const std::vector<float>& x, const std::vector<float>& model) {
    const Bank b = BankOf(c);
    Expected e;
    const std::vector<double> xd = ToDouble(x);
    const std::vector<double> z = ToDouble(model);
    if (b.M == 1) {
        e.model = xd;
        e.device = z;
        return e;
    }
    if (c.rate == 8000) {  // up on the way in, down on the way out
        e.model = codec_ref::Interpolate(xd, b.h[0], 26, 2);
        e.device = codec_ref::Decimate(z, b.h[0], 26, 2);
        return e;
    }
    const std::vector<double> dev = b.via44 ? codec_ref::Up44To48(xd) : xd;
    e.model = codec_ref::Decimate(dev, b.h[0], b.N, b.M);
    std::vector<double> y = codec_ref::Interpolate(z, b.h[0], b.N, b.M);
    const bool split = (c.flags & 0x1) != 0;
    if (split) {
        // An upper band reaches the output extra_delay model samples after it
        // entered (none under flag 0x20).
        const int32_t delay = (c.flags & 0x20) != 0 ? 0 : static_cast<int32_t>(c.extra);
        for (int32_t band = 1; band <= b.bands; ++band) {
            std::vector<double> u = codec_ref::Decimate(dev, b.h[band], b.N, b.M);
            u.insert(u.begin(), static_cast<size_t>(delay), 0.0);
            u.resize(z.size());
            const std::vector<double> yu = codec_ref::Interpolate(u, b.h[band], b.N, b.M);
            for (size_t i = 0; i < y.size(); ++i) y[i] += yu[i];
        }
    }
    e.device = b.via44 ? codec_ref::Down48To44(y) : y;
    return e;
}

TEST(CodecResampler, EveryRateAndOptionMatchesTheReferenceOverManyCalls) {
    constexpr int32_t kCalls = 9;
    for (const Config& c : kConfigs) {
        for (int32_t avx : {0, 0x8000}) {
            SCOPED_TRACE(Name(c, avx));
            codec_pipeline* p = codec_pipeline_create(c.rate, c.frame, c.extra, 1, c.flags | avx);
            ASSERT_NE(p, nullptr);
            const int32_t count = p->device_count()(p, c.frame);
            const std::vector<float> x = qix_test::SeededSignal(static_cast<size_t>(count) * kCalls, c.rate + c.flags);
            const codec_ref::RoundTrip rt = codec_ref::Stream(p, x, c.frame, kCalls);
            const Expected e = Reference(c, x, rt.model);
            // Single-precision sums of up to 159 products of magnitude 1 stay
            // within about 6e-7 (measured); a wrong tap or window start is
            // off by 1e-3 or more.
            EXPECT_LT(MaxDiff(rt.model, e.model), 1.5e-6);
            EXPECT_LT(MaxDiff(rt.device, e.device), 2e-6);
            codec_pipeline_destroy(p);
        }
    }
}

TEST(CodecResampler, TwinsAgreeWithThePortableFormsOverLongRuns) {
    if (!QixAeUseAvx2Kernels()) GTEST_SKIP() << "no AVX2+FMA forms here";
    constexpr int32_t kCalls = 60;
    for (const Config& c : kConfigs) {
        SCOPED_TRACE(Name(c, 0));
        codec_pipeline* a = codec_pipeline_create(c.rate, c.frame, c.extra, 1, c.flags);
        codec_pipeline* t = codec_pipeline_create(c.rate, c.frame, c.extra, 1, c.flags | 0x8000);
        ASSERT_TRUE(a != nullptr && t != nullptr);
        ASSERT_NE(a->resample_in(), t->resample_in());
        const int32_t count = a->device_count()(a, c.frame);
        const std::vector<float> x = qix_test::SeededSignal(static_cast<size_t>(count) * kCalls, 99 + c.rate);
        const codec_ref::RoundTrip ra = codec_ref::Stream(a, x, c.frame, kCalls);
        const codec_ref::RoundTrip rt = codec_ref::Stream(t, x, c.frame, kCalls);
        EXPECT_LT(MaxDiff(rt.model, ToDouble(ra.model)), 3e-6);
        EXPECT_LT(MaxDiff(rt.device, ToDouble(ra.device)), 6e-6);
        codec_pipeline_destroy(a);
        codec_pipeline_destroy(t);
    }
}

// The plain forms never touch the upper-band state.
TEST(CodecResampler, PlainFormsLeaveBandGainAndBandBuffersAlone) {
    for (uint32_t rate : {32000u, 44100u, 48000u}) {
        for (int32_t flags : {0x0, 0x40}) {
            codec_pipeline* p = codec_pipeline_create(rate, 160, 0, 1, flags | 0x8000);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->band_a(), nullptr);
            p->band_gain_target() = 0.25f;
            const std::vector<float> x = qix_test::SeededSignal(static_cast<size_t>(p->device_count()(p, 160)) * 3, 5);
            codec_ref::Stream(p, x, 160, 3);
            EXPECT_EQ(p->band_gain(), 1.0f) << rate;
            codec_pipeline_destroy(p);
        }
    }
}

// Split band: the upper bands' gain closes a fifth of the remaining distance
// per model sample, in steps before each device sample.
TEST(CodecResampler, UpperBandGainRampsTowardItsTarget) {
    struct Case {
        uint32_t rate;
        int32_t flags;
        float gains[6];
    } const cases[] = {
        {32000, 0x1, {0.925f, 0.85f, 0.79f, 0.73f, 0.682f, 0.634f}},
        {48000, 0x1, {0.95f, 0.90f, 0.85f, 0.81f, 0.77f, 0.73f}},
        {48000, 0x41, {0.95f, 0.90f, 0.85f, 0.81f, 0.77f, 0.73f}},
        {44100, 0x1, {0.95f, 0.90f, 0.85f, 0.81f, 0.77f, 0.73f}},
    };
    for (const Case& c : cases) {
        for (int32_t avx : {0, 0x8000}) {
            SCOPED_TRACE(Name({c.rate, c.flags, 160, 0}, avx));
            // Model band silent, upper band a constant 1 in every place: each
            // device sample is M x (its synthesis tap sum) x s, so s shows
            // through the ratio to a pipeline at gain 1.
            codec_pipeline* p = codec_pipeline_create(c.rate, 160, 0, 1, c.flags | avx);
            codec_pipeline* ref = codec_pipeline_create(c.rate, 160, 0, 1, c.flags | avx);
            ASSERT_TRUE(p != nullptr && ref != nullptr);
            for (codec_pipeline* q : {p, ref}) {
                const int32_t len = q->band_len() * (q->band_b() != nullptr ? 2 : 1);
                for (int32_t i = 0; i < len; ++i) q->band_a()[i] = 1.0f;
            }
            p->band_gain_target() = 0.25f;
            const std::vector<float> z(160, 0.0f);
            std::vector<float> y(480), yr(480);
            if (c.rate == 44100) {
                // The gain acts on the 48 kHz signal before the converter: look there.
                p->current() = y.data();
                ref->current() = yr.data();
                codec_rs_out_48k(p, z.data(), 160);
                codec_rs_out_48k(ref, z.data(), 160);
            } else {
                codec_pipeline_output_float(p, y.data(), z.data(), 160);
                codec_pipeline_output_float(ref, yr.data(), z.data(), 160);
            }
            for (int k = 0; k < 6; ++k) EXPECT_NEAR(y[k] / yr[k], c.gains[k], 6e-3) << "device sample " << k;
            EXPECT_NEAR(p->band_gain(), 0.25f, 2e-7);
            EXPECT_EQ(ref->band_gain(), 1.0f);
            codec_pipeline_destroy(p);
            codec_pipeline_destroy(ref);
        }
    }
}

// The bypass switch with a delay line: switched on at a call, the first F
// device samples fade from the filtered output to the delayed input, then the
// output is the device input delayed by latency + M x extra_delay; switched
// off, sample 0 is the delayed input and the fade runs back over F samples.
TEST(CodecResampler, BypassCrossFadesToTheDelayedInput) {
    struct Case {
        uint32_t rate;
        int32_t flags;
        int32_t fade;
        int32_t M;  // device samples per model sample (0: 8 kHz, one per two)
    } const cases[] = {{8000, 0x2, 8, 0},    {16000, 0x2, 16, 1}, {32000, 0x3, 32, 2},
                       {48000, 0x3, 48, 3},  {48000, 0x43, 48, 3}};
    constexpr uint32_t kExtra = 6;
    for (const Case& c : cases) {
        for (int32_t avx : {0, 0x8000}) {
            SCOPED_TRACE(Name({c.rate, c.flags, 160, kExtra}, avx));
            codec_pipeline* on = codec_pipeline_create(c.rate, 160, kExtra, 1, c.flags | avx);
            codec_pipeline* off = codec_pipeline_create(c.rate, 160, kExtra, 1, c.flags | avx);
            ASSERT_TRUE(on != nullptr && off != nullptr);
            const int32_t count = on->device_count()(on, 160);
            const int32_t delay = on->delay_line_len() - count;
            EXPECT_EQ(delay, on->latency() + (c.M == 0 ? static_cast<int32_t>(kExtra) / 2 : c.M * static_cast<int32_t>(kExtra)));
            constexpr int kCalls = 8;
            const std::vector<float> x = qix_test::SeededSignal(static_cast<size_t>(count) * kCalls, 3);
            std::vector<float> m(160), yOn(count), yOff(count);
            for (int call = 0; call < kCalls; ++call) {
                const float* in = x.data() + static_cast<size_t>(call) * count;
                on->bypass = call >= 3 && call < 6 ? 1 : 0;
                codec_pipeline_input_float(on, m.data(), in, 160);
                codec_pipeline_output_float(on, yOn.data(), m.data(), 160);
                codec_pipeline_input_float(off, m.data(), in, 160);
                codec_pipeline_output_float(off, yOff.data(), m.data(), 160);
                const int64_t t0 = static_cast<int64_t>(call) * count;
                for (int32_t k = 0; k < count; ++k) {
                    const int64_t src = t0 + k - delay;
                    const float d = src >= 0 ? x[static_cast<size_t>(src)] : 0.0f;
                    float want = yOff[k];
                    if (call == 3) {
                        want = k < c.fade ? yOff[k] + (d - yOff[k]) * (static_cast<float>(k) / c.fade) : d;
                    } else if (call == 4 || call == 5) {
                        want = d;
                    } else if (call == 6 && k < c.fade) {
                        want = k == 0 ? d : yOff[k] + (d - yOff[k]) * (static_cast<float>(c.fade - k) / c.fade);
                    }
                    ASSERT_NEAR(yOn[k], want, 1e-6) << "call " << call << ", device sample " << k;
                }
            }
            codec_pipeline_destroy(on);
            codec_pipeline_destroy(off);
        }
    }
}

}  // namespace
