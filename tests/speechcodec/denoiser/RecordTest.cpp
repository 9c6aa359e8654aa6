// The pre-denoiser record: creation, flags and modes, fade-in, energies,
// reset, the split over two calls, passthrough, and the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechcodec/denoiser/codec_denoiser.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "speechcodec/denoiser/DenoiserFixture.h"
#include "support/AudioThreadHarness.h"

namespace {

using denoiser_test::Noise;
using denoiser_test::SetLoaded;

// Exercises the denoiser record through its own function pointers and the bind, reset and fade-in
// calls, mostly on 320-sample frames. Tests create records with chosen flags, feed them seeded
// noise, zeros or an impulse, then check both the output and the fields the call leaves behind.
// State, history, the filters and the fade count carry over between calls, so the order of calls
// in a test is part of what it checks. Several tests run two records side by side and expect equal
// output, or a difference that can be computed by hand. The fixture has the weights loaded before
// any record is created.
class Record : public ::testing::Test {
protected:
    denoiser_test::WeightsLoaded weights_;
};

// Owns one record for a scope, so a failed ASSERT still releases it. When creation fails m is
// null, which codec_model_destroy accepts.
struct Owned {
    codec_denoiser_model* m;
    explicit Owned(uint32_t flags) : m(codec_denoiser_create(flags)) {}
    ~Owned() { codec_model_destroy(m); }
    codec_denoiser_model* operator->() const { return m; }
};

// Compares raw bytes rather than floats, so even a negative zero would count as not cleared.
bool StateZero(const codec_denoiser_model* m) {
    const auto* b = static_cast<const unsigned char*>(m->state);
    for (int i = 0; i < m->state_size; ++i)
        if (b[i]) return false;
    return true;
}

TEST_F(Record, CreationNeedsTheWeightsAndNullIsAccepted) {
    SetLoaded(0);
    EXPECT_EQ(codec_denoiser_create(0x20), nullptr);
    codec_model_destroy(nullptr);
    codec_model_bind(nullptr, 0);
    codec_model_reset(nullptr);
    // Creation depends on this flag, so it must be set again before the records below are made.
    SetLoaded(1);
    Owned r(0x24);
    ASSERT_NE(r.m, nullptr);
    EXPECT_EQ(r->hop, 80);
    EXPECT_EQ(r->state_size, 562816);
    EXPECT_EQ(r->floor_db, -70.0f);
    EXPECT_EQ(r->gain, 1.0f);
    EXPECT_NE(r->descriptor, nullptr);
    EXPECT_EQ(r->process, codec_denoiser_process);
    EXPECT_EQ(r->passthrough, codec_denoiser_passthrough);
    EXPECT_EQ(r->noop, codec_denoiser_noop);
    EXPECT_EQ(r->destroy, codec_denoiser_free);
    EXPECT_TRUE(StateZero(r.m));
    Owned a(0x20);
    // Without flag 4 the CPU decides the form; with it, as in r above, the portable one is taken
    // on every machine.
    EXPECT_EQ(a->process, QixAeUseAvx2Kernels() ? codec_denoiser_process_avx2 : codec_denoiser_process);
    a->noop(a.m);
}

// (creation flags, bind flags) -> hop, kept flags, fade, state kept at bind;
// then one bypass/process frame for delay and energies.
TEST_F(Record, FlagTable) {
    // The creation flags matter after a rebind only through bit 0: 0x21 bound with 0x04 gives
    // 0x05, so the hop stays 159 while 0x20 is dropped and the fade starts at 16000.
    struct Case {
        uint32_t create;
        bool rebind;
        uint32_t bind;
        int32_t hop;
        uint32_t flags;
        int32_t fade;
        bool state_kept;
    };
    const Case cases[] = {
        {0x24, true, 0x24, 80, 0x24, 0, false},        // the codec's record
        {0x00, true, 0x00, 80, 0x00, 16000, false},    // fade-in on
        {0x21, true, 0x04, 159, 0x05, 16000, false},   // hop kept by every bind
        {0x24, true, 0x26, 80, 0x26, 0, true},         // bypass keeps the state
        {0x25, true, 0x12, 159, 0x13, 16000, true},    // bypass with energies
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.create * 256 + c.bind);
        Owned r(c.create);
        ASSERT_NE(r.m, nullptr);
        // A marker byte in the state: it survives a bind that keeps the state and is gone after
        // one that clears it.
        static_cast<unsigned char*>(r->state)[1000] = 7;
        if (c.rebind) codec_model_bind(r.m, c.bind);
        EXPECT_EQ(r->hop, c.hop);
        EXPECT_EQ(r->flags, c.flags);
        EXPECT_EQ(r->fade_count, c.fade);
        EXPECT_EQ(static_cast<unsigned char*>(r->state)[1000] == 7, c.state_kept);
        if (!(r->flags & kCodecDenoiserBypass)) continue;
        // Bypass: an impulse comes out hop samples later, no fade-in.
        std::vector<float> in(320, 0.f), out(320, 0.f), out2(320, 0.f), zero(320, 0.f);
        in[200] = 1.f;
        r->process(r.m, in.data(), out.data(), 3);
        r->process(r.m, zero.data(), out2.data(), 3);
        // With hop 80 the impulse lands at 280, inside the first call; with hop 159 it lands at
        // 359, which is out2[39], so the delay line must carry it between calls.
        const int at = 200 + c.hop;
        for (int n = 0; n < 640; ++n) {
            const float v = n < 320 ? out[n] : out2[n - 320];
            EXPECT_EQ(v, n == at ? 1.f : 0.f) << n;
        }
        EXPECT_EQ(r->fade_count, c.fade);
        if (r->flags & kCodecDenoiserEnergies) {
            // Second frame held the impulse: a = b.
            EXPECT_EQ(r->diff_sum, 0.f);
            EXPECT_EQ(r->diff_energy, 0.f);
            EXPECT_EQ(r->in_energy, 1.f);
            // The difference is zero here, yet the ratio stays finite: 1 over 2.2204e-16.
            EXPECT_FLOAT_EQ(r->energy_ratio, float(1.0 / 2.2204e-16));
        } else {
            EXPECT_EQ(r->in_energy, 0.f);
        }
    }
}

TEST_F(Record, ZeroFrameEnergiesAndModes) {
    Owned r(0x20 | 0x10 | 0x4);
    // Starting from ones shows that the zeros are really written.
    std::vector<float> zero(320, 0.f), out(320, 1.f);
    r->process(r.m, zero.data(), out.data(), 3);
    for (float v : out) EXPECT_EQ(v, 0.f);
    EXPECT_EQ(r->energy_ratio, 0.f);
    EXPECT_FLOAT_EQ(r->energy_ratio_db, -70.0f);

    // Mode 1 writes no output, mode 2 and mode 0 read no input; a stray
    // high bit leaves mode 3 as it is.
    Owned a(0x24), b(0x24);
    // NaN marks samples nobody wrote. It also compares unequal to everything, so one left in oa
    // would fail the comparison with ob.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 6; ++i) {
        const auto in = Noise(320, 50 + i);
        std::vector<float> oa(320, nan), ob(320);
        a->process(a.m, in.data(), oa.data(), 1);
        for (float v : oa) EXPECT_TRUE(std::isnan(v));
        a->process(a.m, nullptr, oa.data(), 2);
        b->process(b.m, in.data(), ob.data(), 3 | 4);
        EXPECT_TRUE(oa == ob) << i;
    }
    std::vector<float> untouched(320, nan);
    a->process(a.m, nullptr, untouched.data(), 0);
    for (float v : untouched) EXPECT_TRUE(std::isnan(v));
}

// In place, the mode-1 call and the mode-2 call give the one-call output over
// a long run in both forms.
TEST_F(Record, SplitOverTwoCallsEqualsOneCall) {
    for (uint32_t form : {0x24u, 0x20u}) {
        SCOPED_TRACE(form);
        Owned a(form), b(form);
        for (int i = 0; i < 40; ++i) {
            auto x = Noise(320, 900 + i), y = x;
            // Mode 1 must leave x alone, because input and output share the buffer; mode 2 then
            // overwrites it.
            a->process(a.m, x.data(), x.data(), 1);
            a->process(a.m, x.data(), x.data(), 2);
            b->process(b.m, y.data(), y.data(), 3);
            ASSERT_TRUE(x == y) << i;
        }
        // Equal output could hide a drift that shows only later, so the carried state is compared
        // byte for byte too.
        EXPECT_EQ(std::memcmp(a->state, b->state, size_t(a->state_size)), 0);
        EXPECT_EQ(std::memcmp(a->filters, b->filters, sizeof a->filters), 0);
    }
}

TEST_F(Record, FadeInFollowsItsCubicCurve) {
    Owned r(0x24);
    // Flag 32 creates the record with a count of 0, so the fade is started by hand.
    r->fade_count = 16000;
    const auto in = Noise(320, 3), out0 = Noise(320, 4);
    auto out = out0;
    EXPECT_EQ(codec_model_fade_in(r.m, in.data(), out.data()), 15680);
    EXPECT_EQ(r->fade_count, 15680);
    // w_n = (16000 - n)/16000, stepped down in float as the record does.
    float wf = 16000 * 6.25e-5f;
    for (int n = 0; n < 320; ++n) {
        // The weight is cubed: at n = 160, w is 0.99 and the input's share 0.970299. The stepped
        // float weight is held to 1e-6, the exact one to 1e-4, which leaves room for rounding that
        // builds up over the steps.
        const double w = (16000.0 - n) / 16000.0, ws = wf;
        EXPECT_NEAR(out[n], out0[n] + (in[n] - out0[n]) * ws * ws * ws, 1e-6) << n;
        EXPECT_NEAR(out[n], out0[n] + (in[n] - out0[n]) * w * w * w, 1e-4) << n;
        wf -= 6.25e-5f;
    }
    // 50 frames from creation reach exactly 0; flag 32 never fades, reset or not.
    Owned f(0x04);
    std::vector<float> x(320, 0.f);
    // 50 calls of 320 samples use up the 16000 exactly.
    for (int i = 0; i < 50; ++i) f->process(f.m, x.data(), x.data(), 3);
    EXPECT_EQ(f->fade_count, 0);
    codec_model_bind(f.m, 0x04);
    EXPECT_EQ(f->fade_count, 16000);
    // Reset leaves the count as it finds it on these records: 15680 stays 15680 and 0 stays 0.
    codec_model_reset(r.m);
    EXPECT_EQ(r->fade_count, 15680);
    Owned n(0x24);
    codec_model_reset(n.m);
    EXPECT_EQ(n->fade_count, 0);
}

// A reset clears state and history but keeps the filters: the next frame
// cross-fades from the filter in use.
TEST_F(Record, ResetKeepsTheFilters) {
    Owned a(0x24), b(0x24);
    for (int i = 0; i < 5; ++i) {
        auto x = Noise(320, 70 + i);
        a->process(a.m, x.data(), x.data(), 3);
    }
    // Copied now, since the next process call replaces filters. The 320 floats are two filters of
    // 160 taps, and filter_offset selects the one in use.
    const std::vector<float> kept(a->filters, a->filters + 320);
    const int32_t offset = a->filter_offset;
    codec_model_reset(a.m);
    EXPECT_TRUE(StateZero(a.m));
    for (float v : a->history) EXPECT_EQ(v, 0.f);
    EXPECT_TRUE(std::vector<float>(a->filters, a->filters + 320) == kept);
    EXPECT_EQ(a->filter_offset, offset);

    const auto x = Noise(320, 99);
    std::vector<float> oa(320), ob(320);
    a->process(a.m, x.data(), oa.data(), 3);
    b->process(b.m, x.data(), ob.data(), 3);  // zero filters, same new ones
    // History during the call: 160 zeros, then x.
    std::vector<float> s(480, 0.f);
    std::copy(x.begin(), x.end(), s.begin() + 160);
    double moved = 0;
    for (int j = 0; j < 80; ++j) {
        double yo = 0;
        for (int t = 0; t < 160; ++t) yo += kept[offset + t] * s[j + 1 + t];
        // Both records compute the same new filter and b fades from zeros, so the outputs differ
        // only by the old filter's share. Its weight falls from 0.9875 at j = 0 to 0 at j = 79.
        const double w = 1.0 - (j + 1) / 80.0;
        EXPECT_NEAR(oa[j] - ob[j], w * yo, 1e-4) << j;
        moved += std::fabs(yo);
    }
    // Guards against an old filter that gives silence, which would let the loop above pass without
    // testing anything.
    EXPECT_GT(moved, 0.0);
    for (int j = 80; j < 320; ++j) EXPECT_EQ(oa[j], ob[j]) << j;
}

TEST_F(Record, PassthroughHoldsTheCurrentFilter) {
    Owned r(0x24);
    const auto x = Noise(320, 5);
    std::vector<float> out(320, 1.f);
    r->passthrough(r.m, x.data(), out.data(), 3);
    for (float v : out) EXPECT_EQ(v, 0.f);  // both filters still zero
    for (int i = 0; i < 3; ++i) {
        auto y = Noise(320, 10 + i);
        r->process(r.m, y.data(), y.data(), 3);
    }
    // Taken before the call, which brings in the new frame. The reference keeps its first 160
    // samples and puts x after them; the last output, m = 319, then reads up to s[479].
    std::vector<float> before(r->history, r->history + kCodecDenoiserHistory);
    r->passthrough(r.m, x.data(), out.data(), 3);
    std::vector<float> s = before;
    std::copy(x.begin(), x.end(), s.begin() + 160);
    const float* h = r->filters + r->filter_offset;
    std::vector<float> twin(320);
    codec_denoiser_hold_filter(h, s.data(), twin.data());
    for (int m = 0; m < 320; ++m) {
        double y = 0;
        for (int t = 0; t < 160; ++t) y += double(h[t]) * s[m + 1 + t];
        EXPECT_NEAR(out[m], y, 1e-4) << m;
    }
    // The portable function must match bit for bit, while the AVX2 one may round differently and
    // gets a tolerance.
    EXPECT_TRUE(twin == out);
    if (QixAeUseAvx2Kernels()) {
        std::vector<float> a(320);
        codec_denoiser_hold_filter_avx2(h, s.data(), a.data());
        for (int m = 0; m < 320; ++m) EXPECT_NEAR(a[m], out[m], 1e-4) << m;
    }
}

TEST_F(Record, ProcessingOnTheAudioThread) {
    Owned r(0x20);
    // The record and buffer are made before the scope opens, so only the per-frame calls and the
    // reset run inside it.
    std::vector<float> x = Noise(320, 1);
    {
        qix_test::AudioThreadScope rt("pre-denoiser calls");
        for (int i = 0; i < 20; ++i) {
            // Even turns run mode 1 and odd turns mode 2, with a passthrough and a reset between
            // them, so no frame is completed as a split pair and the output is not checked.
            r->process(r.m, x.data(), x.data(), (i & 1) ? 2 : 1);
            r->passthrough(r.m, x.data(), x.data(), 3);
            codec_model_reset(r.m);
        }
    }
}

}  // namespace
