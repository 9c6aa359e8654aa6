/*
 * Checks the dispatch functions and per-frame arithmetic of the model record without a real
 * network. The dispatch tests call the se_model functions on a Fake, whose slots note their
 * arguments in fields beside the record, and then read those fields back. The fade and energy
 * tests run on seeded random frames and compare the results with double-precision loops, then
 * compare the portable and AVX2 forms with one another. The last test repeats the per-frame calls
 * inside an audio-thread scope. FakeForward finds its record through g_last, so a forward call is
 * noted in the Fake built last.
 */
#include "speechsdk/runtime/se_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "support/AudioThreadHarness.h"

namespace {

// A model whose slots record how the runtime called them.
struct FakeModel {
    nn_model base;
    int bind_calls = 0;
    uint32_t bind_flags = 0;
    int32_t bind_fade = -1;
    int destroyed = 0;
    float* fwd_out = nullptr;
    const float* fwd_in = nullptr;
    void* fwd_state = nullptr;
    int32_t fwd_first = -1;
    int32_t fwd_second = -1;
};
static_assert(offsetof(FakeModel, base) == 0, "slots cast the record back");

FakeModel* g_last = nullptr;  // the forward slot has no record argument

FakeModel* Of(nn_model* m) { return reinterpret_cast<FakeModel*>(m); }

void FakeBind(nn_model* m, uint32_t flags, int32_t fade) {
    ++Of(m)->bind_calls;
    Of(m)->bind_flags = flags;
    Of(m)->bind_fade = fade;
}
void FakeDestroy(nn_model* m) { ++Of(m)->destroyed; }
int32_t FakeForward(float* out, const float* in, void* state, int32_t first, int32_t second) {
    g_last->fwd_out = out;
    g_last->fwd_in = in;
    g_last->fwd_state = state;
    g_last->fwd_first = first;
    g_last->fwd_second = second;
    return 7;
}

struct Fake : FakeModel {
    Fake() {
        // The clear has to come before the slots are filled, or it would wipe them. state points
        // into this object's own history, so a Fake must not be copied: the copy's state would
        // still point into the first one.
        std::memset(&base, 0, sizeof(base));
        base.bind = FakeBind;
        base.destroy = FakeDestroy;
        base.forward = FakeForward;
        base.state = &base.history[0];
        g_last = this;
    }
    nn_model* m() { return &base; }
};

std::vector<float> Random(unsigned seed, float amp = 1.0f) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> v(kNnModelFrame);
    for (auto& x : v) x = d(g);
    return v;
}

TEST(SeModelDispatch, BindKeepsStoredLongDelayBitAndSetsFadeCount) {
    // The wanted flags are (stored & 1) | (arg & ~1): stored 3 with arg 48 gives 1 | 48 = 49. Bit
    // 5 of arg changes the fade count from 16000 to 0.
    struct Case {
        uint32_t stored;
        uint32_t arg;
        uint32_t want_flags;
        int32_t want_fade;
    } cases[] = {
        {0, 0, 0, 16000},
        {1, 0, 1, 16000},             // bit 0 survives a bind without it
        {0, 1 | 16, 16, 16000},       // and cannot be set by one
        {3, 32 | 16, 1 | 32 | 16, 0}, // bit 5: no fade-in; bit 1 replaced
        {0, 2 | 32, 2 | 32, 0},
    };
    for (const Case& c : cases) {
        Fake f;
        f.base.flags = c.stored;
        // 123 is neither of the wanted counts, so a bind that leaves the field alone fails the
        // case.
        f.base.fade_count = 123;
        se_model_bind(f.m(), c.arg);
        EXPECT_EQ(f.base.flags, c.want_flags) << c.stored << " " << c.arg;
        EXPECT_EQ(f.base.fade_count, c.want_fade);
        EXPECT_EQ(f.bind_calls, 1);
        EXPECT_EQ(f.bind_flags, c.want_flags);
        EXPECT_EQ(f.bind_fade, c.want_fade);
    }
}

TEST(SeModelDispatch, ResetRebindsWithStoredFlagsAndKeepsFadeCount) {
    Fake f;
    se_model_bind(f.m(), 16);
    // 960 plays a fade already under way: reset must call the slot again yet leave this count,
    // where a bind with flags 16 would write 16000.
    f.base.fade_count = 960;
    se_model_reset(f.m());
    EXPECT_EQ(f.bind_calls, 2);
    EXPECT_EQ(f.bind_flags, 16u);
    EXPECT_EQ(f.base.fade_count, 960);

    se_model_destroy(f.m());
    EXPECT_EQ(f.destroyed, 1);
    se_model_destroy(nullptr);
    se_model_bind(nullptr, 0);
    se_model_reset(nullptr);
}

TEST(SeModelDispatch, ForwardPassesStateAndHalvesFromMode) {
    const struct {
        // Mode 1 sets the first argument, mode 2 the second and mode 3 neither. The 7 that
        // FakeForward returns must come back to the caller unchanged.
        int32_t mode;
        int32_t first;
        int32_t second;
    } cases[] = {{1, 1, 0}, {2, 0, 1}, {3, 0, 0}};
    for (const auto& c : cases) {
        Fake f;
        float in[4], out[4];
        EXPECT_EQ(se_model_forward(f.m(), in, out, c.mode), 7);
        EXPECT_EQ(f.fwd_out, out);
        EXPECT_EQ(f.fwd_in, in);
        EXPECT_EQ(f.fwd_state, f.base.state);
        EXPECT_EQ(f.fwd_first, c.first) << c.mode;
        EXPECT_EQ(f.fwd_second, c.second) << c.mode;
    }
}

// out[i] + (in[i] - out[i]) w^3 in double precision, with w = (C - i) / 16000
// kept as the running float the record defines (C / 16000 lowered by 6.25e-5 a
// sample), which drifts from the exact fraction by a few 1e-6 over a frame.
void ExpectFadeMatchesFormula(int32_t count) {
    Fake f;
    f.base.fade_count = count;
    const auto in = Random(1);
    auto out = Random(2);
    const auto before = out;
    EXPECT_EQ(se_model_fade_in(f.m(), in.data(), out.data()), count - 320);
    EXPECT_EQ(f.base.fade_count, count - 320);
    // The reference steps its weight in float as the record does, so both share the same drift.
    // Count 8000 starts at 0.5, which cubed takes 1/8 of the input and 7/8 of the old output.
    float wf = static_cast<float>(count) * 6.25e-5f;
    for (int i = 0; i < kNnModelFrame; ++i, wf -= 6.25e-5f) {
        ASSERT_NEAR(wf, (count - i) / 16000.0, 2e-5);
        const double w = wf;
        const double want = before[i] + (in[i] - static_cast<double>(before[i])) * w * w * w;
        ASSERT_NEAR(out[i], want, 1e-6) << "count " << count << " sample " << i;
    }
}

TEST(SeModelFadeIn, FollowsCubicWeightAndLowersCount) {
    // The three counts start at weights 1, 0.5 and 0.02. The last one ends the fade, since 320 -
    // 320 leaves 0.
    for (int32_t count : {16000, 8000, 320}) ExpectFadeMatchesFormula(count);
    // Right after a bind the first output sample is the input sample.
    Fake f;
    se_model_bind(f.m(), 0);
    const auto in = Random(3);
    auto out = Random(4);
    se_model_fade_in(f.m(), in.data(), out.data());
    EXPECT_NEAR(out[0], in[0], 1e-7);
}

TEST(SeModelEnergies, SevenSumsAgainstDoubleReference) {
    Fake f;
    const auto in = Random(5);
    // Half the amplitude gives the output about a quarter of the input's energy, so swapped energy
    // fields would show.
    const auto out = Random(6, 0.5f);
    se_frame_energies(f.m(), in.data(), out.data());
    double e[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < kNnModelFrame; ++i) {
        const double d = static_cast<double>(in[i]) - out[i];
        e[0] += d;
        e[1] += out[i];
        e[2] += d * d;
        e[3] += static_cast<double>(out[i]) * out[i];
        e[4] += static_cast<double>(in[i]) * in[i];
    }
    EXPECT_NEAR(f.base.removed_sum, e[0], 1e-4);
    EXPECT_NEAR(f.base.out_sum, e[1], 1e-4);
    EXPECT_NEAR(f.base.removed_energy, e[2], 1e-4);
    EXPECT_NEAR(f.base.out_energy, e[3], 1e-4);
    EXPECT_NEAR(f.base.in_energy, e[4], 1e-4);
    EXPECT_NEAR(f.base.snr, e[3] / (e[2] + 2.2204e-16), 1e-5);
    EXPECT_NEAR(f.base.snr_db, 10 * std::log10(e[3] / e[2] + 1e-7), 1e-4);

    // Output equal to the input: nothing removed, the ratio over the guard.
    se_frame_energies(f.m(), in.data(), in.data());
    // in - out is exactly 0 for each sample here, so these two sums are compared without a
    // tolerance.
    EXPECT_EQ(f.base.removed_energy, 0.0f);
    EXPECT_EQ(f.base.removed_sum, 0.0f);
    EXPECT_FLOAT_EQ(f.base.snr, static_cast<float>(f.base.out_energy / 2.2204e-16));
    EXPECT_NEAR(f.base.snr_db, 10 * std::log10(static_cast<double>(f.base.snr) + 1e-7), 1e-4);
}

TEST(SeModelTwins, FadeBitIdenticalEnergiesWithinRounding) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    for (unsigned seed = 10; seed < 14; ++seed) {
        const auto in = Random(seed);
        const auto y = Random(seed + 100, 0.7f);
        Fake a, b;
        // The seeds 10 to 13 start the fade at counts 12800 down to 11840, so the weights differ
        // from round to round.
        a.base.fade_count = b.base.fade_count = 16000 - 320 * static_cast<int32_t>(seed);
        auto oa = y, ob = y;
        se_model_fade_in(a.m(), in.data(), oa.data());
        se_model_fade_in_avx2(b.m(), in.data(), ob.data());
        EXPECT_EQ(0, std::memcmp(oa.data(), ob.data(), sizeof(float) * kNnModelFrame));
        EXPECT_EQ(a.base.fade_count, b.base.fade_count);

        se_frame_energies(a.m(), in.data(), y.data());
        se_frame_energies_avx2(b.m(), in.data(), y.data());
        // Bound: float rounding of each sum, scaled by the sum of its absolute terms.
        double abs_terms[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < kNnModelFrame; ++i) {
            const double d = std::fabs(static_cast<double>(in[i]) - y[i]);
            abs_terms[0] += d;
            abs_terms[1] += std::fabs(y[i]);
            abs_terms[2] += d * d;
            abs_terms[3] += static_cast<double>(y[i]) * y[i];
            abs_terms[4] += static_cast<double>(in[i]) * in[i];
        }
        // The loop below reads five floats onward from removed_sum, so the record has to keep its
        // five sums side by side in the order of abs_terms.
        const float* ea = &a.base.removed_sum;
        const float* eb = &b.base.removed_sum;
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(ea[k], eb[k], abs_terms[k] * 4e-6) << k;
        EXPECT_NEAR(a.base.snr_db, b.base.snr_db, 1e-4);
    }
}

TEST(SeModelRealTime, PerFrameCallsAllocateNothing) {
    Fake f;
    se_model_bind(f.m(), 0);
    const auto in = Random(20);
    auto out = Random(21);
    const bool twin = QixAeCpuHasAvx2Fma();
    // Opened after the bind and the vectors, so their allocations fall outside the scope.
    qix_test::AudioThreadScope rt("model services");
    // 50 frames of 320 use up the 16000 set by the bind, so the count ends at exactly 0. Where
    // AVX2 is present the odd frames use the twin, and both forms carry on the same fade.
    for (int k = 0; k < 50 && f.base.fade_count > 0; ++k) {
        se_model_forward(f.m(), in.data(), out.data(), 3);
        if (twin && (k & 1)) {
            se_model_fade_in_avx2(f.m(), in.data(), out.data());
            se_frame_energies_avx2(f.m(), in.data(), out.data());
        } else {
            se_model_fade_in(f.m(), in.data(), out.data());
            se_frame_energies(f.m(), in.data(), out.data());
        }
    }
    EXPECT_EQ(f.base.fade_count, 0);
}

}  // namespace
