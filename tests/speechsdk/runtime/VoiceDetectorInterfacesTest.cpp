// The voice-activity and double-talk C interfaces: what each query answers
// per (rate, variant, flags), refusals with nothing left allocated, null
// handles, the block modes on scripted model records (which samples the model
// sees, how its values are spread or interpolated over 10 ms blocks), the
// 16-bit forms, the kernel form, the real networks end to end, and no
// allocation in any block call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/ConstructionWeights.h"
#include "speechsdk/models/vad/vad.h"
#include "speechsdk/runtime/VoiceDetectors.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_detector_handles.h"
#include "support/AudioThreadHarness.h"
#include "support/SdkAvx2FlagScope.h"

namespace {

const char kVersion[] = "TN Version_3_7_8-0-g535c6171:_x86:Darwin floating point";

// Kernel delay of the pipeline at a rate, from a pipeline of our own.
int32_t Latency(int rate, int32_t model_samples) {
    se_pipeline* p = se_pipeline_create(rate, 320, 0, 1, 0);
    const int32_t l = se_pipeline_latency(p, model_samples);
    se_pipeline_destroy(p);
    return l;
}

// Nothing stays allocated across a call (where this build counts malloc).
template <typename F>
void ExpectNothingLeft(const char* what, F&& f) {
    qix_test::AudioThreadWatch watch(what);
    {
        qix_test::AudioThreadMark mark;
        f();
    }
    const qix_test::RtCounts c = watch.Counts();
    watch.Dismiss();
    EXPECT_EQ(c.allocs, c.frees) << what;
}

TEST(VadInterface, QueriesPerRateVariantAndFlags) {
    struct Case {
        int rate, variant, flags;
        bool made;
        int frame, latency;
        const char* descriptor;
        int agc;
    };
    const Case cases[] = {
        {48000, 4097, 0, true, 320, 0, "vad_2m_gen3C.json :  : ver=0", 0},
        {48000, 4097, 0x800, true, 160, 0, "vad_2m_gen3C.json :  : ver=0", 0},
        {16000, 8193, 0x800, true, 160, 152, "vad_24m_gen3B.json :  : ver=0", 0},
        {44100, 8193, 0, true, 320, 152, "vad_24m_gen3B.json :  : ver=0", 0},
        {8000, 8193, 0x1, true, 320, 152, "vad_24m_gen3B.json :  : ver=0", 1},
        {32000, 4097, 0x801 | 0x4000 | 0x2, true, 160, 0, "vad_2m_gen3C.json :  : ver=0", 1},  // other bits ignored
        {48000, 1234, 0, false, 0, 0, "", 0},
        {48000, 0, 0x800, false, 0, 0, "", 0},
        {22050, 4097, 0, false, 0, 0, "", 0},
        {0, 8193, 0x800, false, 0, 0, "", 0},
    };
    EXPECT_STREQ(RVN_VAD_Version(), kVersion);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.variant << " " << c.flags);
        void* h = nullptr;
        if (!c.made) {
            ExpectNothingLeft("refused VAD", [&] { h = RVN_VAD_Initialize(c.rate, c.variant, c.flags); });
            EXPECT_EQ(h, nullptr);
            continue;
        }
        ExpectNothingLeft("VAD create and terminate", [&] {
            h = RVN_VAD_Initialize(c.rate, c.variant, c.flags);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(RVN_VAD_FrameSize(h), c.frame);
            EXPECT_EQ(RVN_VAD_Latency(h), c.latency);
            EXPECT_EQ(RVN_VAD_Variant(h), c.variant);
            EXPECT_STREQ(RVN_VAD_VersionString(h), c.descriptor);
            EXPECT_EQ(static_cast<se_vad*>(h)->model->agc_enabled, c.agc);
            RVN_VAD_SetAgcTarget(h, -20.5);
            EXPECT_EQ(static_cast<se_vad*>(h)->model->agc.target_db, -20.5f);
            RVN_VAD_Terminate(h);
        });
    }
}

TEST(DtdInterface, QueriesPerRateAndFlags) {
    struct Case {
        int rate, flags;
        bool made;
        int frame, model_latency;
    };
    const Case cases[] = {
        {48000, 0x800, true, 480, 285},  {48000, 0, true, 960, 125},     {16000, 0x800, true, 160, 285},
        {32000, 0x8000, true, 640, 125}, {44100, 0x8800, true, 441, 285}, {8000, 0x800 | 0x3, true, 80, 285},
        {11025, 0x800, false, 0, 0},     {-1, 0, false, 0, 0},
    };
    EXPECT_STREQ(VORN_DTD_Version(), kVersion);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.flags);
        void* h = nullptr;
        if (!c.made) {
            ExpectNothingLeft("refused DTD", [&] { h = VORN_DTD_Initialize(c.rate, c.flags); });
            EXPECT_EQ(h, nullptr);
            continue;
        }
        const int32_t latency = Latency(c.rate, c.model_latency);
        ExpectNothingLeft("DTD create and terminate", [&] {
            h = VORN_DTD_Initialize(c.rate, c.flags);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(VORN_DTD_FrameSize(h), c.frame);
            EXPECT_EQ(VORN_DTD_Latency(h), latency);
            EXPECT_STREQ(VORN_DTD_VersionString(h), "model_fused.json : DTD_0000 : ver=20240110");
            VORN_DTD_Terminate(h);
        });
    }
    // 48 kHz in 10 ms: 3 x 285 device samples plus the resampler's delay.
    void* h = VORN_DTD_Initialize(48000, 0x800);
    se_pipeline* p = static_cast<se_dtd*>(h)->pipes[0];
    EXPECT_EQ(VORN_DTD_Latency(h), 3 * 285 + p->kernel_delay);
    VORN_DTD_Terminate(h);
}

TEST(DetectorInterfaces, NullHandlesDoNothingAndZeroTheOutputs) {
    float out[10];
    const float in[960] = {};
    const short in16[960] = {};
    auto filled = [&] {
        for (float& v : out) v = 7.0f;
    };
    auto zeroed = [&] {
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], 0.0f);
    };
    filled();
    EXPECT_EQ(RVN_VAD_Process_FP(nullptr, in, out), -1);
    zeroed();
    filled();
    EXPECT_EQ(RVN_VAD_Process(nullptr, in16, out), -1);
    zeroed();
    filled();
    EXPECT_EQ(RVN_VAD_PyProcess(nullptr, in, out), -1);
    EXPECT_EQ(out[0], 7.0f) << "the raw output's size is the model's: untouched";
    EXPECT_EQ(RVN_VAD_FrameSize(nullptr), 0);
    EXPECT_EQ(RVN_VAD_Latency(nullptr), 0);
    EXPECT_EQ(RVN_VAD_Variant(nullptr), 0);
    EXPECT_STREQ(RVN_VAD_VersionString(nullptr), "");
    RVN_VAD_SetAgcTarget(nullptr, -3.0);
    RVN_VAD_Terminate(nullptr);
    filled();
    EXPECT_EQ(VORN_DTD_Process_FP(nullptr, in, in, in, out), -1);
    zeroed();
    filled();
    EXPECT_EQ(VORN_DTD_Process(nullptr, in16, in16, in16, out), -1);
    zeroed();
    EXPECT_EQ(VORN_DTD_FrameSize(nullptr), 0);
    EXPECT_EQ(VORN_DTD_Latency(nullptr), 0);
    EXPECT_STREQ(VORN_DTD_VersionString(nullptr), "");
    VORN_DTD_Terminate(nullptr);
}

// A model that cannot be created (the gate closed) refuses the handle and
// frees what the interface had taken.
TEST(DetectorInterfaces, RefusedModelsLeaveNothingAllocated) {
    nn_model_gate_close_for_test(true);
    for (int variant : {8193, 4097}) {
        ExpectNothingLeft("VAD without a model",
                          [&] { EXPECT_EQ(RVN_VAD_Initialize(48000, variant, 0x800), nullptr); });
    }
    ExpectNothingLeft("DTD without a model", [&] { EXPECT_EQ(VORN_DTD_Initialize(48000, 0x800), nullptr); });
    nn_model_gate_close_for_test(false);
}


// ---- Scripted models ----------------------------------------------------------
//
// The handle keeps its real model record; its process slot is replaced by a
// script that records what the model was given and answers known values:
// run r (0-based) answers 0.01 · (10 r + k + 1) for output k.
struct Script {
    int runs = 0;
    std::vector<std::vector<float>> seen;  // the samples (VAD) or the three frames (DTD) of each run
    float Value(int run, int k) const { return 0.01f * static_cast<float>(10 * run + k + 1); }
} g_script;

void ScriptedVad24(nn_vad_model*, const float* in, float* out) {
    g_script.seen.emplace_back(in, in + 320);
    for (int k = 0; k < 5; ++k) out[k] = g_script.Value(g_script.runs, k);
    ++g_script.runs;
}
void ScriptedVad2(nn_vad_model*, const float* in, float* out) {
    g_script.seen.emplace_back(in, in + 128);
    // Hops alternate low and high so the block's maximum shows which ran.
    out[0] = g_script.Value(g_script.runs, 0);
    ++g_script.runs;
}
void ScriptedDtd(dtdnet_model*, const float* a, const float* b, const float* c, float* out) {
    std::vector<float> all(a, a + 320);
    all.insert(all.end(), b, b + 320);
    all.insert(all.end(), c, c + 320);
    g_script.seen.push_back(all);
    for (int k = 0; k < 5; ++k) out[k] = g_script.Value(g_script.runs, k);
    ++g_script.runs;
}

// At 16 kHz the pipeline hands the samples on unchanged; block b holds
// samples 1000 b + i.
std::vector<float> Block(int b, int n) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = static_cast<float>(1000 * b + i) / 65536.0f;
    return x;
}

TEST(VadInterface, LargeTenMsRunsEverySecondBlockAndInterpolates) {
    g_script = Script();
    void* h = RVN_VAD_Initialize(16000, 8193, 0x800);
    ASSERT_NE(h, nullptr);
    static_cast<se_vad*>(h)->model->process = &ScriptedVad24;
    std::vector<std::vector<float>> outs;
    for (int b = 0; b < 6; ++b) {
        float out[5];
        ASSERT_EQ(RVN_VAD_Process_FP(h, Block(b, 160).data(), out), 0);
        outs.emplace_back(out, out + 5);
    }
    ASSERT_EQ(g_script.runs, 3);
    // Run 0 on block 0 and 160 zeros; run 1 on blocks 1 and 2 (block 1
    // overwrote the first half); run 2 on blocks 3 and 4.
    const std::vector<float> b0 = Block(0, 160), b1 = Block(1, 160), b2 = Block(2, 160), b3 = Block(3, 160),
                             b4 = Block(4, 160);
    for (int i = 0; i < 160; ++i) {
        EXPECT_EQ(g_script.seen[0][static_cast<size_t>(i)], b0[static_cast<size_t>(i)]);
        EXPECT_EQ(g_script.seen[0][static_cast<size_t>(160 + i)], 0.0f);
        EXPECT_EQ(g_script.seen[1][static_cast<size_t>(i)], b1[static_cast<size_t>(i)]);
        EXPECT_EQ(g_script.seen[1][static_cast<size_t>(160 + i)], b2[static_cast<size_t>(i)]);
        EXPECT_EQ(g_script.seen[2][static_cast<size_t>(i)], b3[static_cast<size_t>(i)]);
        EXPECT_EQ(g_script.seen[2][static_cast<size_t>(160 + i)], b4[static_cast<size_t>(i)]);
    }
    // Ten values 2 ms apart per pair of blocks: the model's values (4 ms
    // apart) with their midpoints, the first against the previous run's last.
    for (int run = 0; run < 3; ++run) {
        auto r = [&](int k) { return g_script.Value(run, k); };
        const float prev = run == 0 ? 0.0f : g_script.Value(run - 1, 4);
        const std::vector<float> want = {(prev + r(0)) / 2, r(0), (r(0) + r(1)) / 2, r(1), (r(1) + r(2)) / 2,
                                         r(2), (r(2) + r(3)) / 2, r(3), (r(3) + r(4)) / 2, r(4)};
        for (int k = 0; k < 10; ++k)
            EXPECT_FLOAT_EQ(outs[static_cast<size_t>(2 * run + k / 5)][static_cast<size_t>(k % 5)],
                            want[static_cast<size_t>(k)])
                << "run " << run << " slot " << k;
    }
    RVN_VAD_Terminate(h);
}

TEST(VadInterface, LargeTwentyMsRunsEachBlock) {
    g_script = Script();
    void* h = RVN_VAD_Initialize(16000, 8193, 0);
    static_cast<se_vad*>(h)->model->process = &ScriptedVad24;
    for (int b = 0; b < 3; ++b) {
        float out[5];
        const std::vector<float> x = Block(b, 320);
        RVN_VAD_Process_FP(h, x.data(), out);
        EXPECT_EQ(g_script.seen.back(), x);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(out[k], g_script.Value(b, k));
    }
    RVN_VAD_Terminate(h);
}

// The small variant: each complete 128-sample hop runs the model, the block
// reports the largest value in all five outputs (0 with no hop), and the
// hops continue across blocks.
TEST(VadInterface, SmallRunsEveryCompleteHopAndReportsTheLargest) {
    struct Case {
        int flags, block;
        std::vector<int> hops;  // per block
    };
    for (const Case& c : {Case{0, 320, {2, 3, 2, 3}}, Case{0x800, 160, {1, 1, 1, 2, 1, 1, 1, 2}}}) {
        SCOPED_TRACE(c.block);
        g_script = Script();
        void* h = RVN_VAD_Initialize(16000, 4097, c.flags);
        static_cast<se_vad*>(h)->model->process = &ScriptedVad2;
        std::vector<float> stream;
        int runs = 0;
        for (size_t b = 0; b < c.hops.size(); ++b) {
            const std::vector<float> x = Block(static_cast<int>(b), c.block);
            stream.insert(stream.end(), x.begin(), x.end());
            float out[5];
            RVN_VAD_Process_FP(h, x.data(), out);
            runs += c.hops[b];
            ASSERT_EQ(g_script.runs, runs) << "block " << b;
            for (int k = 0; k < 5; ++k) EXPECT_EQ(out[k], g_script.Value(runs - 1, 0));
        }
        for (int r = 0; r < runs; ++r)
            for (int i = 0; i < 128; ++i)
                ASSERT_EQ(g_script.seen[static_cast<size_t>(r)][static_cast<size_t>(i)],
                          stream[static_cast<size_t>(128 * r + i)]);
        RVN_VAD_Terminate(h);
    }
}

TEST(DtdInterface, TenMsSpreadsEachValueOverTwoSlots) {
    g_script = Script();
    void* h = VORN_DTD_Initialize(16000, 0x800 | 0x8000);
    ASSERT_NE(h, nullptr);
    static_cast<se_dtd*>(h)->model->process = &ScriptedDtd;
    std::vector<std::vector<float>> outs;
    for (int b = 0; b < 5; ++b) {
        const std::vector<float> a = Block(b, 160), e = Block(b + 100, 160), m = Block(b + 200, 160);
        float out[5];
        ASSERT_EQ(VORN_DTD_Process_FP(h, a.data(), e.data(), m.data(), out), 0);
        outs.emplace_back(out, out + 5);
    }
    ASSERT_EQ(g_script.runs, 2);
    EXPECT_EQ(outs[0], std::vector<float>(5, 0.0f)) << "the first block of a 10 ms handle";
    for (int run = 0; run < 2; ++run) {
        auto r = [&](int k) { return g_script.Value(run, k); };
        EXPECT_EQ(outs[static_cast<size_t>(1 + 2 * run)], (std::vector<float>{r(0), r(0), r(1), r(1), r(2)}));
        EXPECT_EQ(outs[static_cast<size_t>(2 + 2 * run)], (std::vector<float>{r(2), r(3), r(3), r(4), r(4)}));
        // The run saw blocks 2 run and 2 run + 1 of each signal, in order.
        for (int s = 0; s < 3; ++s) {
            const std::vector<float> first = Block(2 * run + 100 * s, 160), second = Block(2 * run + 1 + 100 * s, 160);
            for (int i = 0; i < 160; ++i) {
                ASSERT_EQ(g_script.seen[static_cast<size_t>(run)][static_cast<size_t>(320 * s + i)],
                          first[static_cast<size_t>(i)]);
                ASSERT_EQ(g_script.seen[static_cast<size_t>(run)][static_cast<size_t>(320 * s + 160 + i)],
                          second[static_cast<size_t>(i)]);
            }
        }
    }
    VORN_DTD_Terminate(h);

    // 20 ms: every block runs the model and passes its values on.
    g_script = Script();
    h = VORN_DTD_Initialize(16000, 0x8000);
    static_cast<se_dtd*>(h)->model->process = &ScriptedDtd;
    const std::vector<float> x = Block(0, 320);
    float out[5];
    VORN_DTD_Process_FP(h, x.data(), x.data(), x.data(), out);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(out[k], g_script.Value(0, k));
    VORN_DTD_Terminate(h);
}

// The 16-bit forms equal the float forms on samples / 32768.
TEST(DetectorInterfaces, SixteenBitFormsEqualTheFloatForms) {
    std::vector<short> s16(480);
    std::vector<float> f(480);
    void* v16 = RVN_VAD_Initialize(48000, 8193, 0x800 | 0x1);
    void* vf = RVN_VAD_Initialize(48000, 8193, 0x800 | 0x1);
    void* d16 = VORN_DTD_Initialize(48000, 0x800 | 0x8000);
    void* df = VORN_DTD_Initialize(48000, 0x800 | 0x8000);
    // Compare probabilities from the first block on, not the warm-up's zeros.
    for (void* v : {v16, vf}) static_cast<se_vad*>(v)->model->warmup = 0;
    for (void* d : {d16, df}) static_cast<se_dtd*>(d)->model->warmup = 0;
    for (int b = 0; b < 40; ++b) {
        for (int i = 0; i < 480; ++i) {
            s16[static_cast<size_t>(i)] = static_cast<short>(8000.0 * std::sin(0.05 * (480 * b + i)));
            f[static_cast<size_t>(i)] = static_cast<float>(s16[static_cast<size_t>(i)]) / 32768.0f;
        }
        float a[5], c[5];
        RVN_VAD_Process(v16, s16.data(), a);
        RVN_VAD_Process_FP(vf, f.data(), c);
        for (int k = 0; k < 5; ++k) ASSERT_EQ(a[k], c[k]) << "block " << b;
        VORN_DTD_Process(d16, s16.data(), s16.data(), s16.data(), a);
        VORN_DTD_Process_FP(df, f.data(), f.data(), f.data(), c);
        for (int k = 0; k < 5; ++k) ASSERT_EQ(a[k], c[k]) << "block " << b;
    }
    RVN_VAD_Terminate(v16);
    RVN_VAD_Terminate(vf);
    VORN_DTD_Terminate(d16);
    VORN_DTD_Terminate(df);
}

// The form is the flag word's: 0x1000 (VAD) or a clear bit 15 (DTD) sets the
// SDK-wide flag, which the CPU must allow; the raw step is the model's.
TEST(DetectorInterfaces, FlagsChooseTheKernelForm) {
    const qix_test::SdkAvx2FlagScope keep;  // the next test finds the flag as this one did
    const bool wide = QixAeUseAvx2Kernels();
    struct Case {
        int variant, flags;
        bool avx2;
    };
    for (const Case& c : {Case{8193, 0x800, false}, Case{8193, 0x1800, true}, Case{4097, 0, false},
                          Case{4097, 0x1000, true}}) {
        se_clear_avx2_for_test();
        void* h = RVN_VAD_Initialize(48000, c.variant, c.flags);
        nn_vad_model* m = static_cast<se_vad*>(h)->model;
        const bool large = c.variant == 8193;
        EXPECT_EQ(m->process, c.avx2 && wide ? (large ? vad24m_process_avx2 : vad2m_process_avx2)
                                             : (large ? vad24m_process : vad2m_process));
        // PyProcess is the model's raw step: the same as a fresh model's.
        nn_vad_model* fresh = large ? vad24m_create() : vad2m_create();
        std::vector<float> x(320, 0.2f), a(10), b(10);
        RVN_VAD_PyProcess(h, x.data(), a.data());
        fresh->process_raw(fresh, x.data(), b.data());
        EXPECT_EQ(a, b);
        EXPECT_EQ(m->warmup, large ? 42 : 167);
        fresh->destroy(fresh);
        RVN_VAD_Terminate(h);
    }
    for (int flags : {0x800, 0x8800}) {
        se_clear_avx2_for_test();
        void* h = VORN_DTD_Initialize(48000, flags);
        const bool avx2 = (flags & 0x8000) == 0 && wide;
        EXPECT_EQ(static_cast<se_dtd*>(h)->model->process, avx2 ? &dtdnet_process_avx2 : &dtdnet_process);
        VORN_DTD_Terminate(h);
    }
    // Under the CPU-feature override no flag word brings the AVX2+FMA forms.
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    void* vad = RVN_VAD_Initialize(48000, 8193, 0x1800);
    void* dtd = VORN_DTD_Initialize(48000, 0x800);
    EXPECT_EQ(static_cast<se_vad*>(vad)->model->process, &vad24m_process);
    EXPECT_EQ(static_cast<se_dtd*>(dtd)->model->process, &dtdnet_process);
    RVN_VAD_Terminate(vad);
    VORN_DTD_Terminate(dtd);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    se_clear_avx2_for_test();
}

// The real networks' constructions (energy detectors; the VADs' trained
// defaults tell a tone from speech) through the 48 kHz interfaces in
// 10 ms blocks: after the warm-up a loud tone reads as speech and silence
// not; a residual above the echo estimate reads as double talk.
TEST(DetectorInterfaces, RealNetworksAnswerTheLevelAt48kHz) {
    const model_test::ConstructionWeights constructions;
    auto tone = [](float amplitude, int b, std::vector<float>& x) {
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = amplitude * std::sin(0.0575f * static_cast<float>(b * 480 + static_cast<int>(i)));
    };
    std::vector<float> x(480), quiet(480, 0.0f);
    for (int variant : {8193, 4097}) {
        SCOPED_TRACE(variant);
        void* loud = RVN_VAD_Initialize(48000, variant, 0x800);
        void* silent = RVN_VAD_Initialize(48000, variant, 0x800);
        float pl[5] = {}, ps[5] = {};
        for (int b = 0; b < 200; ++b) {
            tone(0.1f, b, x);
            RVN_VAD_Process_FP(loud, x.data(), pl);
            RVN_VAD_Process_FP(silent, quiet.data(), ps);
        }
        for (int k = 0; k < 5; ++k) {
            EXPECT_GT(pl[k], 0.9f);
            EXPECT_LT(ps[k], 0.1f);
        }
        RVN_VAD_Terminate(loud);
        RVN_VAD_Terminate(silent);
    }
    void* dtd = VORN_DTD_Initialize(48000, 0x800);
    float p[5] = {};
    for (int b = 0; b < 120; ++b) {
        tone(0.1f, b, x);
        VORN_DTD_Process_FP(dtd, x.data(), quiet.data(), x.data(), p);
    }
    for (float v : p) EXPECT_GT(v, 0.9f);
    for (int b = 0; b < 120; ++b) {
        tone(0.3f, b, x);
        VORN_DTD_Process_FP(dtd, quiet.data(), x.data(), x.data(), p);
    }
    for (float v : p) EXPECT_LT(v, 0.1f);
    VORN_DTD_Terminate(dtd);
}

// 10 ms blocks cut the same 16 kHz stream as 20 ms blocks: at 48 kHz a 10 ms
// double-talk handle's model runs equal a 20 ms handle's on the same audio
// (each value twice), and a small-variant VAD runs the same hops.
std::vector<float> g_hops;
void RecordingVad2(nn_vad_model* m, const float* in, float* out) {
    vad2m_process(m, in, out);
    g_hops.push_back(out[0]);
}

TEST(DetectorInterfaces, TenMsBlocksRunTheSameModelStepsAsTwentyMs) {
    std::vector<float> a(960), e(960), mic(960);
    void* ten = VORN_DTD_Initialize(48000, 0x800 | 0x8000);
    void* twenty = VORN_DTD_Initialize(48000, 0x8000);
    for (int b = 0; b < 60; ++b) {
        for (int i = 0; i < 960; ++i) {
            const float t = static_cast<float>(960 * b + i);
            a[static_cast<size_t>(i)] = 0.2f * std::sin(0.031f * t) * std::sin(0.0007f * t);
            e[static_cast<size_t>(i)] = 0.1f * std::sin(0.047f * t);
            mic[static_cast<size_t>(i)] = a[static_cast<size_t>(i)] + e[static_cast<size_t>(i)];
        }
        float first[5], second[5], whole[5];
        VORN_DTD_Process_FP(ten, a.data(), e.data(), mic.data(), first);
        VORN_DTD_Process_FP(ten, a.data() + 480, e.data() + 480, mic.data() + 480, second);
        VORN_DTD_Process_FP(twenty, a.data(), e.data(), mic.data(), whole);
        const float spread[10] = {whole[0], whole[0], whole[1], whole[1], whole[2],
                                  whole[2], whole[3], whole[3], whole[4], whole[4]};
        for (int k = 0; k < 5; ++k) {
            ASSERT_EQ(second[k], spread[k]) << "block " << b;
            ASSERT_EQ(static_cast<se_dtd*>(ten)->spread[5 + k], spread[5 + k]) << "block " << b;
        }
    }
    VORN_DTD_Terminate(ten);
    VORN_DTD_Terminate(twenty);

    std::vector<float> hops[2];
    for (int mode = 0; mode < 2; ++mode) {
        g_hops.clear();
        void* h = RVN_VAD_Initialize(48000, 4097, mode == 0 ? 0x800 : 0);
        static_cast<se_vad*>(h)->model->process = &RecordingVad2;
        const int n = mode == 0 ? 480 : 960;
        std::vector<float> x(static_cast<size_t>(n));
        float out[5];
        for (int b = 0; b < 240 * 480 / n; ++b) {
            for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = 0.05f * std::sin(0.0575f * static_cast<float>(n * b + i));
            RVN_VAD_Process_FP(h, x.data(), out);
        }
        hops[mode] = g_hops;
        RVN_VAD_Terminate(h);
    }
    EXPECT_EQ(hops[0].size(), 300u);  // 2.4 s of 8 ms hops
    EXPECT_EQ(hops[0], hops[1]);
}

TEST(DetectorInterfaces, BlockCallsAllocateNothingOnTheAudioThread) {
    std::vector<float> x(960, 0.1f), y(10);
    std::vector<short> s(960, 1000);
    std::vector<void*> vads, dtds;
    for (int variant : {8193, 4097})
        for (int flags : {0, 0x800}) vads.push_back(RVN_VAD_Initialize(48000, variant, flags | 0x1));
    for (int flags : {0, 0x800}) dtds.push_back(VORN_DTD_Initialize(48000, flags));
    {
        qix_test::AudioThreadScope rt("detector block calls");
        for (int b = 0; b < 4; ++b) {
            for (void* h : vads) {
                RVN_VAD_Process_FP(h, x.data(), y.data());
                RVN_VAD_Process(h, s.data(), y.data());
                RVN_VAD_PyProcess(h, x.data(), y.data());
            }
            for (void* h : dtds) {
                VORN_DTD_Process_FP(h, x.data(), x.data(), x.data(), y.data());
                VORN_DTD_Process(h, s.data(), s.data(), s.data(), y.data());
            }
        }
    }
    for (void* h : vads) RVN_VAD_Terminate(h);
    for (void* h : dtds) VORN_DTD_Terminate(h);
}

}  // namespace
