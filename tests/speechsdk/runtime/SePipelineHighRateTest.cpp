// The model-rate pipeline at 48 and 44.1 kHz: construction by rate and flag
// bits in both kernel sets, and end to end through the entry points with the
// model as a wire: the reported latency, the pass and stop bands, the whole
// band rebuilt around the model, 10 ms against 20 ms blocks in every call
// form, the bypass path, the audio-thread rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dsp/modelrate/ModelRateHighCheck.h"
#include "dsp/modelrate/se_rs_44k.h"
#include "dsp/modelrate/se_rs_48k.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_pipeline.h"
#include "PipelineTestSupport.h"
#include "support/AudioThreadHarness.h"

namespace {

using modelrate_high::FitSine;
using modelrate_high::Noise;
using modelrate_high::Sine;
using modelrate_high::SineDelay;
using modelrate_high::SineFit;

using Pipe = pipeline_test::PipelinePtr;

class SePipelineHighRate : public pipeline_test::KernelFormTest {};

struct Slots {
    se_pipeline_down_fn down;
    se_pipeline_up_fn up;
};

struct Build {
    const char* name;
    int32_t rate, frame, extra;
    uint32_t flags;
    se_pipeline_count_fn count;
    int32_t kernelDelay, delayLen, workFloats, band1Len, band2Len, weighted;
    Slots portable, avx2;
    bool via48k;
};

const Slots kShort = {se_rs_in_48k, se_rs_out_48k}, kShortAvx = {se_rs_in_48k_avx2, se_rs_out_48k_avx2};
const Slots kShortSplit = {se_rs_in_48k_split, se_rs_out_48k},
            kShortSplitAvx = {se_rs_in_48k_split_avx2, se_rs_out_48k_avx2};
const Slots kLong = {se_rs_in_48k_long, se_rs_out_48k_long},
            kLongAvx = {se_rs_in_48k_long_avx2, se_rs_out_48k_long_avx2};
const Slots kLongSplit = {se_rs_in_48k_long_split, se_rs_out_48k_long_split},
            kLongSplitAvx = {se_rs_in_48k_long_split_avx2, se_rs_out_48k_long_split_avx2};
const Slots k44 = {se_rs_in_44k, se_rs_out_44k}, k44Avx = {se_rs_in_44k_avx2, se_rs_out_44k_avx2};
const Slots k44Split = {se_rs_in_44k_split, se_rs_out_44k}, k44SplitAvx = {se_rs_in_44k_split_avx2, se_rs_out_44k_avx2};

// Sizes by hand: delay line 3 (extra + frame) + 36 (156 long); work area
// 2 device frames (+ 3 device frames + 66 at 44.1 kHz); FIFOs frame + 12
// (52 long) + extra unless bit 8 / bit 5.
const Build kBuilds[] = {
    {"48k input only", 48000, 320, 0, 0, se_pipeline_count_48k, 36, 0, 1920, 0, 0, 0, kShort, kShortAvx, false},
    {"48k split, delay line", 48000, 320, 100, 0x3, se_pipeline_count_48k, 36, 1296, 1920, 432, 432, 2, kShortSplit,
     kShortSplitAvx, false},
    {"48k bits 5, 8, 9", 48000, 160, 20, 0x321, se_pipeline_count_48k, 36, 0, 960, 172, 172, 1, kShortSplit,
     kShortSplitAvx, false},
    {"48k band2 undelayed", 48000, 320, 20, 0x21, se_pipeline_count_48k, 36, 0, 1920, 352, 332, 2, kShortSplit,
     kShortSplitAvx, false},
    {"48k long, split, delay line", 48000, 320, 10, 0x43, se_pipeline_count_48k, 156, 1146, 1920, 382, 382, 2,
     kLongSplit, kLongSplitAvx, false},
    {"48k long, input only", 48000, 160, 0, 0x40, se_pipeline_count_48k, 156, 0, 960, 0, 0, 0, kLong, kLongAvx, false},
    {"24000 doubled: the short bank", 24000, 320, 0, 0x441, se_pipeline_count_48k, 36, 0, 1920, 332, 332, 2,
     kShortSplit, kShortSplitAvx, false},
    {"44.1k split, delay line", 44100, 320, 50, 0x3, se_pipeline_count_44k, 65, 1146, 4866, 382, 382, 2, k44Split,
     k44SplitAvx, true},
    {"44.1k input only, bit 6 has no effect", 44100, 160, 0, 0x40, se_pipeline_count_44k, 65, 0, 2466, 0, 0, 0, k44,
     k44Avx, true},
    {"22050 doubled is 44.1k", 22050, 320, 0, 0x401, se_pipeline_count_44k, 65, 0, 4866, 332, 332, 2, k44Split,
     k44SplitAvx, true},
};

void Check(const Build& c, const Slots& want) {
    SCOPED_TRACE(c.name);
    Pipe p(se_pipeline_create(c.rate, c.frame, c.extra, 1, c.flags));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->count, c.count);
    EXPECT_EQ(p->kernel_delay, c.kernelDelay);
    EXPECT_EQ(p->delay_len, c.delayLen);
    EXPECT_EQ(p->delay == nullptr, c.delayLen == 0);
    EXPECT_EQ(p->work_bytes, c.workFloats * 4);
    EXPECT_EQ(p->work2 - p->work, 3 * c.frame);
    EXPECT_EQ(p->band1_len, c.band1Len);
    EXPECT_EQ(p->band2_len, c.band2Len);
    EXPECT_EQ(p->band1 == nullptr, c.band1Len == 0);
    EXPECT_EQ(p->band2, c.band1Len == 0 ? nullptr : p->band1 + c.band1Len);
    EXPECT_EQ(p->weighted_band, c.weighted);
    EXPECT_EQ(p->down, want.down);
    EXPECT_EQ(p->up, want.up);
    EXPECT_EQ(p->band_gains, want.down == c.portable.down ? se_rs_scale_history_48k : se_rs_scale_history_48k_avx2);
    if (c.via48k) {
        EXPECT_EQ(p->work48, p->work + 6 * c.frame);
        EXPECT_EQ(p->hist48_in, p->work + 9 * c.frame);
        EXPECT_EQ(p->hist48_out, p->work + 12 * c.frame + 33);
        EXPECT_EQ(p->count(p.get(), c.frame), c.frame == 320 ? 882 : 441);
        for (int32_t i = 0; i < c.workFloats; ++i) ASSERT_EQ(p->work[i], 0.0f) << i;
    } else {
        EXPECT_EQ(p->work48, nullptr);
        EXPECT_EQ(p->hist48_in, nullptr);
        EXPECT_EQ(p->hist48_out, nullptr);
    }
    for (float v : p->kernel_state) ASSERT_EQ(v, 0.0f);
    for (int32_t i = 0; i < c.band1Len + c.band2Len; ++i) ASSERT_EQ(p->band1[i], 0.0f);
}

TEST_F(SePipelineHighRate, ConstructionByRateAndFlagsInBothKernelSets) {
    for (const Build& c : kBuilds) Check(c, c.portable);
    if (!UseAvx2()) GTEST_SKIP() << "no AVX2+FMA";
    for (const Build& c : kBuilds) Check(c, c.avx2);
}

TEST_F(SePipelineHighRate, RefusesFramesTheBanksCannotTake) {
    struct Bad {
        int32_t rate, frame;
        uint32_t flags;
    };
    const Bad bad[] = {{44100, 200, 0x1}, {44100, 80, 0}, {48000, 360, 0x41}, {48000, 361, 0x1}, {96000, 320, 0x1}};
    for (const Bad& b : bad) EXPECT_EQ(se_pipeline_create(b.rate, b.frame, 0, 1, b.flags), nullptr) << b.rate << " " << b.frame;
    Pipe ok(se_pipeline_create(48000, 360, 0, 1, 0x1));  // the short bank takes 360
    EXPECT_NE(ok, nullptr);
}

enum class Form { kFloat, kPcm16, kExchangeFloat, kExchangePcm16 };

// x through the pipeline in blocks of n, the model a wire of `wire` samples.
// Exchange forms give each block one block later. 16-bit forms: x scaled to
// 16 bits and back.
std::vector<float> Pass(se_pipeline* p, const std::vector<float>& x, int32_t n, Form form, int32_t wire) {
    const int32_t m = p->count(p, n);
    const size_t blocks = x.size() / static_cast<size_t>(m);
    std::vector<float> y(blocks * static_cast<size_t>(m)), model(static_cast<size_t>(n), 0.0f);
    std::vector<int16_t> in16(static_cast<size_t>(m)), out16(static_cast<size_t>(m));
    std::deque<float> line(static_cast<size_t>(wire), 0.0f);
    auto model_wire = [&] {
        for (float& v : model) {
            line.push_back(v);
            v = line.front();
            line.pop_front();
        }
    };
    for (size_t b = 0; b < blocks; ++b) {
        const float* in = x.data() + b * m;
        float* out = y.data() + b * m;
        for (int32_t k = 0; k < m; ++k) in16[k] = static_cast<int16_t>(std::lrint(in[k] * 32767.0f));
        switch (form) {
            case Form::kFloat:
                EXPECT_EQ(se_pipeline_input_float(p, model.data(), in, n), 0);
                model_wire();
                EXPECT_EQ(se_pipeline_output_float(p, out, model.data(), n), 0);
                break;
            case Form::kPcm16:
                EXPECT_EQ(se_pipeline_input_pcm16(p, model.data(), in16.data(), n), 0);
                model_wire();
                EXPECT_EQ(se_pipeline_output_pcm16(p, out16.data(), model.data(), n), 0);
                break;
            case Form::kExchangeFloat:
                EXPECT_EQ(se_pipeline_exchange_float(p, in, out, model.data(), n), 0);
                model_wire();
                break;
            case Form::kExchangePcm16:
                EXPECT_EQ(se_pipeline_exchange_pcm16(p, in16.data(), out16.data(), model.data(), n), 0);
                model_wire();
                break;
        }
        if (form == Form::kPcm16 || form == Form::kExchangePcm16)
            for (int32_t k = 0; k < m; ++k) out[k] = out16[k] / 32767.0f;
    }
    return y;
}

struct Rate {
    const char* name;
    int32_t rate;
    uint32_t flags;  // besides split
    double fs;
};
const Rate kRates[] = {{"48k", 48000, 0, 48000}, {"48k long", 48000, 0x40, 48000}, {"44.1k", 44100, 0, 44100}};

// Tones through the split pipeline with a wire of `extra`: every band comes
// back, at count(extra) + the banks' delay (the reported latency; at 44.1 kHz
// the chain's delay is 63.775 of the reported 65, about 1.2 samples less);
// without the split only the low band passes, the long bank's stop band
// below 1e-4.
TEST_F(SePipelineHighRate, TonesComeBackAtTheReportedLatency) {
    for (bool avx : {false, true}) {
        if (avx && !UseAvx2()) continue;
        for (const Rate& r : kRates) {
            for (bool split : {true, false}) {
                const int32_t extra = 24;
                Pipe p(se_pipeline_create(r.rate, 320, extra, 1, r.flags | (split ? 0x1u : 0u)));
                ASSERT_NE(p, nullptr);
                const int32_t latency = se_pipeline_latency(p.get(), extra);
                // At 44.1 kHz: the wire's 24 model samples are 66.15 device samples
                // (count() truncates them to 66), the chain 63.775.
                const double delay = r.rate == 44100 ? extra * 44100.0 / 16000 + 63.775 : latency;
                // The converters are flat to 18 kHz (20 kHz: -1 dB through both).
                for (double hz : {1000.0, 6000.0, 12000.0, r.rate == 44100 ? 18000.0 : 20000.0}) {
                    SCOPED_TRACE(std::string(r.name) + (split ? " split " : " plain ") + std::to_string(hz) +
                                 (avx ? " avx2" : ""));
                    const size_t len = static_cast<size_t>(r.fs / 50) * 14, from = len / 4;
                    const auto y = Pass(p.get(), Sine(len, hz, r.fs, 1.0, 0.0), 320, Form::kFloat, extra);
                    const SineFit fit = FitSine(y, from, y.size(), hz, r.fs);
                    const double amp = fit.Amplitude(), d = SineDelay(fit, 0.0, hz, r.fs, delay);
                    const bool passes = split || hz < 7000;
                    if (passes) {
                        EXPECT_NEAR(amp, 1.0, r.flags == 0x40 ? 0.0005 : 0.014);
                        EXPECT_NEAR(d, delay, 0.02);
                    } else {
                        EXPECT_LT(amp, r.flags == 0x40 ? 1e-4 : 3e-3);
                    }
                }
            }
        }
    }
}

// White noise through the split pipelines: the whole band around the model,
// within the banks' reconstruction error.
TEST_F(SePipelineHighRate, SplitBandRebuildsTheWholeBand) {
    for (const Rate& r : kRates) {
        if (r.rate == 44100) continue;  // fractional delay: the tones above measure it
        SCOPED_TRACE(r.name);
        const int32_t extra = 40;
        Pipe p(se_pipeline_create(r.rate, 320, extra, 1, r.flags | 0x1));
        const int32_t latency = se_pipeline_latency(p.get(), extra);
        const auto x = Noise(960 * 12, 3, 1.0f);
        const auto y = Pass(p.get(), x, 320, Form::kFloat, extra);
        double worst = 0;
        for (size_t t = 960 * 2; t < y.size(); ++t)
            worst = std::max(worst, std::fabs(double(y[t]) - x[t - static_cast<size_t>(latency)]));
        EXPECT_LT(worst, r.flags == 0x40 ? 0.0025 : 0.016);
    }
}

// 10 ms and 20 ms pipelines, each call form: one stream (exactly for the
// float forms; exchange forms a block later; 16-bit forms within a step).
TEST_F(SePipelineHighRate, TenAndTwentyMillisecondBlocksInEveryCallForm) {
    for (bool avx : {false, true}) {
        if (avx && !UseAvx2()) continue;
        for (const Rate& r : kRates) {
            const int32_t extra = 30;
            const auto x = Noise(static_cast<size_t>(r.fs / 50) * 8, 11, 0.45f);
            Pipe ref(se_pipeline_create(r.rate, 320, extra, 1, r.flags | 0x3));
            const auto want = Pass(ref.get(), x, 320, Form::kFloat, extra);
            for (int32_t n : {160, 320}) {
                for (Form form : {Form::kFloat, Form::kPcm16, Form::kExchangeFloat, Form::kExchangePcm16}) {
                    SCOPED_TRACE(std::string(r.name) + " n=" + std::to_string(n) + " form " +
                                 std::to_string(static_cast<int>(form)) + (avx ? " avx2" : ""));
                    Pipe p(se_pipeline_create(r.rate, n, extra, 1, r.flags | 0x3));
                    const auto y = Pass(p.get(), x, n, form, extra);
                    const bool exchange = form == Form::kExchangeFloat || form == Form::kExchangePcm16;
                    const bool pcm = form == Form::kPcm16 || form == Form::kExchangePcm16;
                    const size_t lag = exchange ? static_cast<size_t>(p->count(p.get(), n)) : 0;
                    for (size_t t = lag; t < y.size(); ++t) {
                        if (pcm) {
                            ASSERT_NEAR(y[t], want[t - lag], 3.0 / 32767) << t;
                        } else {
                            ASSERT_EQ(y[t], want[t - lag]) << t;
                        }
                    }
                }
            }
        }
    }
}

// While bypassed the output is the delayed input: at 48 kHz the input itself
// at the latency, at 44.1 kHz the input through both converters (time-aligned
// with the processed path, so switching is seamless).
TEST_F(SePipelineHighRate, BypassGivesTheInputAtTheLatency) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.name);
        const int32_t extra = 16;
        Pipe on(se_pipeline_create(r.rate, 320, extra, 1, r.flags | 0x3));
        Pipe off(se_pipeline_create(r.rate, 320, extra, 1, r.flags | 0x3));
        on->bypass = 4;
        const size_t len = static_cast<size_t>(r.fs / 50) * 10;
        const auto x = Sine(len, 2000, r.fs, 0.5, 0.0);
        const auto yOn = Pass(on.get(), x, 320, Form::kFloat, extra);
        const auto yOff = Pass(off.get(), x, 320, Form::kFloat, extra);
        EXPECT_EQ(on->bypass_seen, 4);
        const size_t latency = static_cast<size_t>(se_pipeline_latency(on.get(), extra));
        for (size_t t = len / 4; t < len; ++t) {
            if (r.rate == 48000) {
                ASSERT_EQ(yOn[t], x[t - latency]) << t;
            } else {
                ASSERT_NEAR(yOn[t], yOff[t], 0.004) << t;
            }
        }
    }
}

TEST_F(SePipelineHighRate, PerFrameCallsAreRealTimeSafe) {
    std::vector<Pipe> pipes;
    for (const Rate& r : kRates) pipes.emplace_back(se_pipeline_create(r.rate, 320, 20, 1, r.flags | 0x3));
    std::vector<float> dev(960, 0.1f), out(960), model(320), gains(320, 0.8f);
    std::vector<int16_t> d16(960, 100), o16(960);
    qix_test::AudioThreadScope rt("44.1 and 48 kHz pipelines");
    for (Pipe& p : pipes) {
        for (int i = 0; i < 2; ++i) {
            se_pipeline_input_float(p.get(), model.data(), dev.data(), 320);
            se_pipeline_set_band_weight(p.get(), 5.0f, 20.0f, -10.0f);
            se_pipeline_apply_band_gains(p.get(), gains.data(), 0, 320);
            se_pipeline_output_pcm16(p.get(), o16.data(), model.data(), 320);
            se_pipeline_exchange_pcm16(p.get(), d16.data(), o16.data(), model.data(), 160);
            p->bypass = i;
            se_pipeline_exchange_float(p.get(), dev.data(), out.data(), model.data(), 160);
        }
    }
}

}  // namespace
