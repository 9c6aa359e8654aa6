// 16 kHz kernels, and the delay-line write and bypass cross-fade that every
// two-way kernel shares (run here through the 8, 16 and 32 kHz output
// kernels, F = 8, 16 and 32 device samples).
#include "dsp/modelrate/se_rs_16k.h"

#include <gtest/gtest.h>

#include <string>

#include "dsp/modelrate/ModelRateCheck.h"
#include "dsp/modelrate/se_rs_32k.h"
#include "dsp/modelrate/se_rs_8k.h"
#include "support/AudioThreadHarness.h"
#include "support/TwinCheck.h"

namespace {

using namespace modelrate_check;

// The checks are exact, not within a tolerance, because each kernel does a single float
// multiplication per sample. The expected value keeps the same two roundings: 1.25f * (0.75f * x)
// can differ in the last bit from 0.9375f * x.
TEST(SeRs16k, InputThenOutputIsTheInputTimesBothGainsWithoutDelay) {
    for (bool avx : {false, true}) {
        if (avx && !qix_test::TwinsRunnable()) continue;
        Rec r;
        r->in_gain = 0.75f;
        r->out_gain = 1.25f;
        const auto x = Noise(1600, 7);
        const auto model = RunDown(r, avx ? se_rs_in_16k_avx2 : se_rs_in_16k, x, 160, 160);
        const auto y = RunUp(r, avx ? se_rs_out_16k_avx2 : se_rs_out_16k, model, 160, 160);
        for (size_t t = 0; t < x.size(); ++t) {
            ASSERT_EQ(model[t], 0.75f * x[t]);
            ASSERT_EQ(y[t], 1.25f * (0.75f * x[t])) << t;
        }
    }
}

// One row of the kernel table: n model samples and m device samples per call, and F, the
// cross-fade length in device samples. 320 model samples at 16 kHz last 20 ms, so F = m / 20, for
// example 640 / 20 = 32.
struct Kernel {
    const char* name;
    DownFn in;
    UpFn out;
    int32_t n, m, F;
    bool writesDelay;
};

// The last two rows pair the same 32 kHz output kernels with input kernels that leave the delay
// line untouched, hence writesDelay false.
const Kernel kKernels[] = {
    {"8k", se_rs_in_8k, se_rs_out_8k, 320, 160, 8, true},
    {"8k avx2", se_rs_in_8k_avx2, se_rs_out_8k_avx2, 320, 160, 8, true},
    {"16k", se_rs_in_16k, se_rs_out_16k, 320, 320, 16, true},
    {"16k avx2", se_rs_in_16k_avx2, se_rs_out_16k_avx2, 320, 320, 16, true},
    {"32k split", se_rs_in_32k_split, se_rs_out_32k, 320, 640, 32, true},
    {"32k split avx2", se_rs_in_32k_split_avx2, se_rs_out_32k_avx2, 320, 640, 32, true},
    {"32k", se_rs_in_32k, se_rs_out_32k, 320, 640, 32, false},
    {"32k avx2", se_rs_in_32k_avx2, se_rs_out_32k_avx2, 320, 640, 32, false},
};

// Goes by the row's name, so an AVX2 row must have "avx2" in it, or it would also run where the
// twins cannot.
bool Available(const Kernel& k) {
    return qix_test::TwinsRunnable() || std::string(k.name).find("avx2") == std::string::npos;
}

TEST(SeRsBypass, InputKernelsWriteTheUnscaledDeviceInputToTheEndOfTheDelayLine) {
    for (const Kernel& k : kKernels) {
        if (!Available(k)) continue;
        SCOPED_TRACE(k.name);
        Rec r(344, 1000);
        // A gain other than 1 makes a scaled write to the delay line differ from the device input.
        r->in_gain = 0.5f;
        // Each slot holds a different value, so a write at the wrong place or a shift of the line
        // shows up.
        for (size_t i = 0; i < r.delay.size(); ++i) r.delay[i] = -static_cast<float>(i);
        const auto before = r.delay;
        const auto dev = Noise(static_cast<size_t>(k.m), 9);
        std::vector<float> model(static_cast<size_t>(k.n));
        r->io = const_cast<float*>(dev.data());
        k.in(r.get(), model.data(), k.n);
        for (int32_t i = 0; i < 1000; ++i) {
            // With m = 160 the tail starts at slot 840, which must hold dev[0]. The slots before
            // it stay as they were: the input kernel does not advance the line, the output kernel
            // does.
            const bool tail = i >= 1000 - k.m;
            ASSERT_EQ(r.delay[i], tail && k.writesDelay ? dev[i - (1000 - k.m)] : before[i]) << i;
        }
    }
}

// One output call on a copy of a prepared record, with the given bypass words.
std::vector<float> OutputWith(const Kernel& k, const Rec& prepared, int32_t bypass, int32_t seen, Rec* after) {
    // The output kernel changes the delay line and bypass_seen, so each call works on its own copy
    // and prepared can be used again.
    Rec r(prepared);
    r->bypass = bypass;
    r->bypass_seen = seen;
    // The fixed seed gives every call for one kernel the same model block, so outputs differ only
    // through the bypass words.
    const auto model = Noise(static_cast<size_t>(k.n), 21);
    std::vector<float> out(static_cast<size_t>(k.m));
    r->io = out.data();
    k.out(r.get(), model.data(), k.n);
    if (after != nullptr) {
        // Rec's assignment is deleted, so the members are copied singly. The copied p still points
        // into r's vectors, which die on return, until Repoint() aims it at after's own.
        after->p = r.p;
        after->band = r.band;
        after->delay = r.delay;
        after->Repoint();
    }
    return out;
}

TEST(SeRsBypass, CrossFadeRampsOverOneMillisecondBothWays) {
    for (const Kernel& k : kKernels) {
        if (!Available(k)) continue;
        SCOPED_TRACE(k.name);
        // The line is 57 samples longer than a block. The newest block starts at slot 57 and the
        // output reads from slot 0, so the bypassed signal is 57 samples late.
        const int32_t L = k.m + 57;
        Rec prepared(332, L);
        RunDown(prepared, k.in, Noise(static_cast<size_t>(3 * k.m), 5), k.n, k.m);  // some history
        // Replaces whatever the input kernels wrote with a ramp, so that reading the line one
        // sample off gives a visibly different value.
        for (int32_t i = 0; i < L; ++i) prepared.delay[i] = 0.9f - 0.003f * i;
        const std::vector<float> D(prepared.delay.begin(), prepared.delay.begin() + k.m);

        Rec afterOff(0, 0), afterOn(0, 0), afterBack(0, 0);
        // The four cases are off staying off, off to on, on to off, and on staying on under a
        // different word. P is the purely processed block the others are measured against.
        const auto P = OutputWith(k, prepared, 0, 0, &afterOff);
        const auto on = OutputWith(k, prepared, 8, 0, &afterOn);
        const auto off = OutputWith(k, prepared, 0, 8, &afterBack);
        const auto held = OutputWith(k, prepared, 10, 8, nullptr);

        // The fade weight is i / F, so sample 0 is still entirely the old signal, in either
        // direction.
        EXPECT_EQ(on[0], P[0]);
        EXPECT_EQ(off[0], D[0]);
        for (int32_t i = 1; i < k.F; ++i) {
            // With F = 16 and i = 4, w is 0.25: switching on gives a quarter of D and three
            // quarters of P, switching off the reverse.
            const double w = static_cast<double>(i) / k.F;
            EXPECT_NEAR(on[i], P[i] + (D[i] - P[i]) * w, 1e-7) << i;
            EXPECT_NEAR(off[i], P[i] + (D[i] - P[i]) * (1 - w), 1e-7) << i;
        }
        for (int32_t i = k.F; i < k.m; ++i) {
            ASSERT_EQ(on[i], D[i]) << i;
            ASSERT_EQ(off[i], P[i]) << i;
        }
        for (int32_t i = 0; i < k.m; ++i) ASSERT_EQ(held[i], D[i]) << "still on: no new fade " << i;
        EXPECT_EQ(afterOn->bypass_seen, 8);
        EXPECT_EQ(afterBack->bypass_seen, 0);
        // The line advances by the block in every case.
        for (const Rec* a : {&afterOff, &afterOn, &afterBack}) {
            // The line moves down by m even when bypass is off, so the delayed signal is ready
            // when bypass is switched on.
            for (int32_t i = 0; i < L - k.m; ++i) ASSERT_EQ(a->delay[i], prepared.delay[i + k.m]) << i;
        }
    }
}

TEST(SeRsBypass, OnlyOnOffChangesFadeAndNoDelayLineMeansNoBypass) {
    for (const Kernel& k : kKernels) {
        if (!Available(k)) continue;
        SCOPED_TRACE(k.name);
        Rec r(332, k.m + 10);
        std::vector<float> model(static_cast<size_t>(k.n), 0.25f), out(static_cast<size_t>(k.m));
        // Any of these nonzero words counts as on. bypass_seen is updated only when on/off
        // changes, so 10 and 2 after 8 leave it at 8, and the first 0 clears it.
        const int32_t words[] = {8, 10, 2, 2, 0, 0};
        const int32_t seenAfter[] = {8, 8, 8, 8, 0, 0};
        for (int i = 0; i < 6; ++i) {
            r->bypass = words[i];
            r->io = out.data();
            k.out(r.get(), model.data(), k.n);
            EXPECT_EQ(r->bypass_seen, seenAfter[i]) << "call " << i;
        }
        // Without a delay line the processed output stands, whatever the word.
        Rec a(332, 0), b(332, 0);
        // A delay length of 0 leaves p.delay null. The kernel must then ignore the word and leave
        // bypass_seen at 0.
        b->bypass = 8;
        const auto x = Noise(static_cast<size_t>(4 * k.n), 3);
        const auto ya = RunUp(a, k.out, x, k.n, k.m), yb = RunUp(b, k.out, x, k.n, k.m);
        EXPECT_EQ(ya, yb);
        EXPECT_EQ(b->bypass_seen, 0);
    }
}

TEST(SeRsBypass, TwinFadesEqualThePortableFade) {
    if (!qix_test::TwinsRunnable()) GTEST_SKIP() << "no AVX2+FMA";
    // The 16 kHz kernels compute the same processed block in both forms, so
    // the whole output must be bit-identical, fade included, for any F.
    for (int32_t bypass : {8, 0}) {
        Rec a(0, 700);
        for (size_t i = 0; i < a.delay.size(); ++i) a.delay[i] = 0.001f * static_cast<float>(i % 97) - 0.05f;
        a->bypass_seen = 8 - bypass;
        a->out_gain = 0.8f;
        // Copied only once the line, the gain and bypass_seen are set, so both forms start from
        // the same state.
        Rec b(a);
        const auto x = Noise(320, 8);
        const auto ya = RunUp(a, se_rs_out_16k, x, 320, 320), yb = RunUp(b, se_rs_out_16k_avx2, x, 320, 320);
        EXPECT_TRUE(qix_test::BitIdentical(ya.data(), yb.data(), ya.size()));
        EXPECT_EQ(a.delay, b.delay);
    }
}

TEST(SeRs16k, PerFrameCallsAreRealTimeSafe) {
    Rec r(0, 400);
    const auto dev = Noise(320, 5);
    // Allocated before the scope below opens, so that only the kernel calls run inside it.
    std::vector<float> model(320), out(320);
    qix_test::AudioThreadScope rt("16 kHz kernels");
    for (int i = 0; i < 4; ++i) {
        // Alternates 0, 1, 0, 1, so the bypass word changes while the scope is open.
        r->bypass = i % 2;
        r->io = const_cast<float*>(dev.data());
        se_rs_in_16k(r.get(), model.data(), 320);
        // io serves both directions, so it must be moved to out before the output kernel writes,
        // or dev would be overwritten.
        r->io = out.data();
        se_rs_out_16k(r.get(), model.data(), 320);
        if (qix_test::TwinsRunnable()) {
            r->io = const_cast<float*>(dev.data());
            se_rs_in_16k_avx2(r.get(), model.data(), 320);
            r->io = out.data();
            se_rs_out_16k_avx2(r.get(), model.data(), 320);
        }
    }
}

}  // namespace
