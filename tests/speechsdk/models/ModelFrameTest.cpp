// The model frame on a test network whose forward pass writes one gain for
// every bin (the edge bins half of it, which the filter synthesis doubles
// back): creation and refusal, bind, bypass, process and passthrough steps,
// fade-in, energies, the 10 ms split, both forms, the audio-thread rules.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speechsdk/models/frame/nn_frame.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"
#include "support/AudioThreadHarness.h"

namespace {

// By the fade-in test's figures a frame is 320 samples: the fade lasts 16000 samples, one second
// at 16 kHz, and ends after 50 frames.
constexpr int32_t kN = kNnModelFrame;
// A global because GainForward is called through a plain function pointer whose arguments carry no
// gain. Tests whose result depends on the gain set it before they run a frame.
float g_gain = 1.0f;  // the test network's gain

// Test network: counts its halves in the state (first part in word 0, second
// in word 1) and writes five frames of the gain g_gain (g_gain / 2 at bins 0
// and 80: the filter synthesis doubles them, so 1 is the identity).
int32_t GainForward(float* out, const float*, void* state, int32_t first_only, int32_t second_only) {
    auto* counts = static_cast<int32_t*>(state);
    // With both flags 0 the call is a whole pass and counts in both words; first_only alone raises
    // word 0 and second_only alone word 1. The tests read these words to tell whether, and how
    // often, the network ran.
    if (second_only == 0) ++counts[0];
    // A first half ends here with out untouched, so the gains appear only once the second half has
    // run.
    if (first_only != 0 && second_only == 0) return 0;
    ++counts[1];
    for (int32_t j = 0; j < 5; ++j)
        for (int32_t b = 0; b < kNnSpec160Bins; ++b) {
            const bool edge = b == 0 || b == kNnSpec160Bins - 1;
            // Bins are real and imaginary pairs, so bin b of frame j starts at kNnSpec160Frame * j
            // + 2 * b. With g_gain 0.5, bins 0 and 80 get 0.25, the bins between them 0.5, and the
            // imaginary parts 0.
            out[kNnSpec160Frame * j + 2 * b] = edge ? 0.5f * g_gain : g_gain;
            out[kNnSpec160Frame * j + 2 * b + 1] = 0.0f;
        }
    return 0;
}

// Declared ahead of its body because the two refer to each other: TestBind passes Config() on, and
// the table inside Config() holds TestBind.
const nn_frame_config& Config();
void TestDestroy(nn_model* m) { nn_frame_destroy(m); }
void TestBind(nn_model* m, uint32_t flags, int32_t) { nn_frame_bind(m, flags, Config()); }

const nn_frame_config& Config() {
    // The delays are 80 samples by default and 159 with flag bit 0, with 159 also the longest
    // accepted. The state takes 64 bytes, a multiple of its 32-byte alignment, of which
    // GainForward uses the first two words. In forms, index 0 is the portable set and index 1 the
    // AVX2 set; CopyAs relies on that order.
    static const nn_frame_config cfg = {
        "qix_test.nnw : TEST-160 : ver=3",
        sizeof(nn_spec160_model),
        80,
        159,
        159,
        kNnSpec160Lead,
        64,
        TestDestroy,
        TestBind,
        {{GainForward, nn_spec160_process, nn_spec160_passthrough},
         {GainForward, nn_spec160_process_avx2, nn_spec160_passthrough_avx2}},
    };
    return cfg;
}

// Lets a test return early from a failed ASSERT without leaking the record. unique_ptr does not
// call it for null, so a refused creation needs no special case.
struct Destroy {
    void operator()(nn_model* m) const { se_model_destroy(m); }
};
using Model = std::unique_ptr<nn_model, Destroy>;

// The kernel form is fixed during creation, so a test picks it with the AVX2 switch before this
// call. The result is empty when creation is refused.
Model Create(uint32_t flags, int32_t delay = 0) { return Model(nn_frame_create(Config(), flags, delay)); }

// The identity filter's one tap: the synthesis window's centre, sin(79 pi / 160).
const double kCentreTap = std::sin(79.0 * M_PI / 160.0);

// Noise plus a speech-like glide, deterministic.
std::vector<float> Signal(int32_t frames, uint32_t seed) {
    std::vector<float> x(static_cast<size_t>(frames * kN));
    // The seed makes a run repeatable, but the standard leaves normal_distribution's algorithm to
    // the library. Tests therefore compare outputs with this input or with each other, not with
    // stored numbers.
    std::mt19937 g(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t n = 0; n < x.size(); ++n) {
        const double t = static_cast<double>(n) / 16000.0;
        // The phase 2 pi (200 + 300 t) t gives a tone of 200 + 600 t Hz, so 200 Hz at the start
        // and 800 Hz after one second. The factor 1 + sin(9 t) swings its amplitude between 0 and
        // 0.8.
        x[n] = noise(g) + 0.4f * static_cast<float>(std::sin(2 * M_PI * (200 + 300 * t) * t) * (1 + std::sin(9 * t)));
    }
    return x;
}

// Runs the process (or passthrough) slot over a signal, one call per frame
// (mode 3) or two (modes 1 and 2).
std::vector<float> RunFrames(nn_model* m, const std::vector<float>& x, bool passthrough = false, bool split = false) {
    // x must hold whole frames: a shorter tail would still be passed to the step as a full frame
    // of kN samples.
    std::vector<float> y(x.size());
    nn_model_step_fn step = passthrough ? m->passthrough : m->process;
    for (size_t f = 0; f * kN < x.size(); ++f) {
        if (split) {
            // Mode 1 takes in the frame and mode 2 delivers it, so the second call can be given a
            // null input. The order matters: the output of mode 2 rests on what mode 1 left in the
            // record.
            step(m, &x[f * kN], &y[f * kN], 1);
            step(m, nullptr, &y[f * kN], 2);
        } else {
            step(m, &x[f * kN], &y[f * kN], 3);
        }
    }
    return y;
}

bool TwinRuns() { return se_use_avx2() != 0; }

// A deep copy of a record (and its state) whose slots are rebound to a form.
Model CopyAs(const nn_model* m, bool avx2) {
    // The whole nn_spec160_model is copied, not just the nn_model at its front, so the filters and
    // the filter position come along. The copy ends in se_model_destroy like a created record, so
    // its memory has to come from the C allocator.
    auto* c = static_cast<nn_model*>(std::calloc(1, sizeof(nn_spec160_model)));
    std::memcpy(c, m, sizeof(nn_spec160_model));
    // The copy needs its own state block. With the pointer from the memcpy, two records would
    // advance the same counters and release the same block twice. aligned_alloc expects a size
    // that is a multiple of the alignment, which 64 is.
    c->state = std::aligned_alloc(32, static_cast<size_t>(m->state_size));
    std::memcpy(c->state, m->state, static_cast<size_t>(m->state_size));
    // The slots are set by hand because a bind, which also picks a form, would clear the history
    // and the state that the copy is meant to keep.
    const nn_frame_forms& f = Config().forms[avx2 ? 1 : 0];
    c->forward = f.forward;
    c->process = f.process;
    c->passthrough = f.passthrough;
    return Model(c);
}

TEST(ModelFrame, ConstructionDerivesDelayAndHistoryOrRefuses) {
    struct Row {
        uint32_t flags;
        int32_t delay_arg;
        int32_t delay;  // -1: refused
        int32_t history_len;
    };
    // The rows show the rule: a delay argument of 0 means the default, 80, or 159 with bit 0;
    // another value replaces that default, even with bit 0 set, and is raised to at least 80;
    // above 159 creation is refused. The history is the delay plus 80, so 100 gives 180. INT32_MAX
    // would overflow if anything were added to it before the range check.
    const Row rows[] = {
        {0, 0, 80, 160},    {1, 0, 159, 239},   {0, 100, 100, 180}, {0, 80, 80, 160},  {0, 50, 80, 160},
        {0, 81, 81, 161},   {0, -5, 80, 160},   {1, 50, 80, 160},   {1, 120, 120, 200}, {0, 159, 159, 239},
        {16, 0, 80, 160},   {0, 160, -1, 0},    {1, 1000, -1, 0},   {0, INT32_MAX, -1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << r.flags << " delay " << r.delay_arg);
        if (r.delay < 0) {
            // The scope reports allocations made while it lives, so a refusal has to come before
            // the record is allocated, not after it by freeing it again.
            qix_test::AudioThreadScope nothing_allocated("refused constructor");
            EXPECT_EQ(nn_frame_create(Config(), r.flags, r.delay_arg), nullptr);
            continue;
        }
        Model m = Create(r.flags, r.delay_arg);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->delay, r.delay);
        EXPECT_EQ(m->history_len, r.history_len);
        EXPECT_EQ(m->frame_len, r.history_len);
        EXPECT_EQ(m->flags, r.flags);
        EXPECT_STREQ(m->descriptor, "qix_test.nnw : TEST-160 : ver=3");
        EXPECT_EQ(m->level_db, -70.0f);
        EXPECT_EQ(m->out_gain, 1.0f);
        EXPECT_EQ(m->shock_enable, 0);
        EXPECT_EQ(m->state_size, 64);
        // The AVX2 form is why the state is held to 32 bytes, the width of one vector register.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m->state) % 32, 0u);
        // No row sets the no-fade flag, so each record starts with the whole fade still to run.
        EXPECT_EQ(m->fade_count, kNnModelFadeSamples);
        EXPECT_EQ(m->status, nullptr);
        EXPECT_NE(m->process, nullptr);
        EXPECT_NE(m->passthrough, nullptr);
        EXPECT_EQ(m->forward, GainForward);
    }
}

TEST(ModelFrame, ClosedGateAndUnfitConfigurationsAllocateNothing) {
    // The gate is shared by the whole process, so it has to be opened again below or later tests
    // could not create a model.
    nn_model_gate_close_for_test(true);
    {
        qix_test::AudioThreadScope nothing_allocated("closed gate");
        EXPECT_EQ(nn_frame_create(Config(), 0, 0), nullptr);
    }
    nn_model_gate_close_for_test(false);
    EXPECT_TRUE(nn_model_gate());
    // A cfg whose longest history would not fit the record.
    nn_frame_config too_long = Config();
    // The call below asks for delay 0, which this model would accept, so the refusal has to come
    // from checking the configuration's own limit.
    too_long.max_delay = 240;
    nn_frame_config odd_state = Config();
    // 60 bytes is not a multiple of the 32-byte state alignment.
    odd_state.state_size = 60;
    for (const nn_frame_config* s : {&too_long, &odd_state}) {
        qix_test::AudioThreadScope nothing_allocated("unfit cfg");
        EXPECT_EQ(nn_frame_create(*s, 0, 0), nullptr);
    }
}

TEST(ModelFrame, DestroyAndBindAcceptNull) {
    // There is nothing to compare here: the test passes when all four calls return.
    nn_frame_destroy(nullptr);
    se_model_destroy(nullptr);
    se_model_bind(nullptr, 0);
    se_model_reset(nullptr);
}

TEST(ModelFrame, BindFixesTheFormClearsStateUnlessBypassAndAlwaysTheHistory) {
    // Creation with the switch off picks the portable form. Turning the switch on afterwards must
    // not change the slots; only the next bind or reset chooses again.
    se_clear_avx2_for_test();
    Model m = Create(0);
    se_set_avx2(1);
    EXPECT_EQ(m->process, nn_spec160_process) << "the form chosen at bind stays";
    EXPECT_EQ(m->passthrough, nn_spec160_passthrough);
    se_model_reset(m.get());
    EXPECT_EQ(m->process, TwinRuns() ? nn_spec160_process_avx2 : nn_spec160_process);

    const std::vector<float> x = Signal(3, 1);
    RunFrames(m.get(), x);
    auto* r = reinterpret_cast<nn_spec160_model*>(m.get());
    const std::vector<float> filters(r->filters, r->filters + 320);
    ASSERT_GT(static_cast<int32_t*>(m->state)[0], 0);
    // A value that is neither the full fade nor 0, so a reset that wrote either one would show.
    m->fade_count = 1234;
    se_model_reset(m.get());
    EXPECT_EQ(static_cast<int32_t*>(m->state)[0], 0) << "state cleared";
    EXPECT_EQ(m->fade_count, 1234) << "reset keeps the fade count";
    for (float h : m->history) ASSERT_EQ(h, 0.0f);
    EXPECT_TRUE(std::equal(filters.begin(), filters.end(), r->filters)) << "run buffers are kept";

    RunFrames(m.get(), x);
    // The two flags act apart: bypass spares the state, while the no-fade flag brings the count
    // from 1234 to 0. The history is cleared all the same.
    se_model_bind(m.get(), kNnModelBypass | kNnModelNoFadeIn);
    EXPECT_GT(static_cast<int32_t*>(m->state)[0], 0) << "a bypass bind keeps the state";
    EXPECT_EQ(m->fade_count, 0);
    for (float h : m->history) ASSERT_EQ(h, 0.0f);
    // The delay and the history length were set at creation from bit 0, so a bind that took over
    // the bit would leave the flags at odds with them.
    se_model_bind(m.get(), kNnModelLongDelay);
    EXPECT_EQ(m->flags & kNnModelLongDelay, 0u) << "bind keeps the stored bit 0";
}

TEST(ModelFrame, BypassReturnsTheInputDelayedExactly) {
    const std::vector<float> x = Signal(6, 2);
    // The argument 0 stands for the default, so the delays run are 80, 100 and 159.
    for (int32_t delay : {0, 100, 159}) {
        for (bool avx2 : {false, true}) {
            if (avx2 && !TwinRuns()) continue;
            for (bool passthrough : {false, true})
                for (bool split : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "delay " << delay << " avx2 " << avx2 << " passthrough "
                                                    << passthrough << " split " << split);
                    se_set_avx2(avx2 ? 1 : 0);
                    if (!avx2) se_clear_avx2_for_test();
                    Model m = Create(kNnModelBypass | kNnModelEnergies, delay);
                    // The form is already fixed in the record, so the switch goes back on at once
                    // and the next round can build the AVX2 form.
                    se_set_avx2(1);
                    const std::vector<float> y = RunFrames(m.get(), x, passthrough, split);
                    const int32_t d = m->delay;
                    for (size_t n = 0; n < y.size(); ++n) {
                        // The history starts as zeros, so the first d outputs are 0 and y[d] is
                        // x[0]. The comparison is exact because bypass only moves samples and does
                        // no arithmetic on them.
                        const float want = n >= static_cast<size_t>(d) ? x[n - static_cast<size_t>(d)] : 0.0f;
                        ASSERT_EQ(y[n], want) << "sample " << n;
                    }
                    EXPECT_EQ(static_cast<int32_t*>(m->state)[0], 0) << "no forward pass, and a bypass-created state starts at zero";
                    EXPECT_EQ(m->removed_energy, 0.0f);
                    EXPECT_EQ(m->removed_sum, 0.0f);
                    EXPECT_EQ(m->in_energy, m->out_energy);
                    // With nothing removed, only the small constant is left in the denominator,
                    // where it prevents a division by zero.
                    EXPECT_EQ(m->snr, static_cast<float>(double(m->out_energy) / 2.2204e-16));
                    EXPECT_EQ(m->fade_count, kNnModelFadeSamples) << "no fade-in in bypass";
                }
        }
    }
}

TEST(ModelFrame, IdentityGainsReturnTheInputAtTheModelsDelay) {
    g_gain = 1.0f;
    const std::vector<float> x = Signal(8, 3);
    for (auto [flags, delay] : {std::pair<uint32_t, int32_t>{0, 0}, {kNnModelLongDelay, 0}, {0, 120}}) {
        for (bool avx2 : {false, true}) {
            if (avx2 && !TwinRuns()) continue;
            SCOPED_TRACE(testing::Message() << "flags " << flags << " delay " << delay << " avx2 " << avx2);
            if (!avx2) se_clear_avx2_for_test();
            // Without the no-fade flag the delayed input would be blended in for the first second
            // and could hide an error in the filter path.
            Model m = Create(flags | kNnModelNoFadeIn, delay);
            se_set_avx2(1);
            const std::vector<float> y = RunFrames(m.get(), x);
            const size_t d = static_cast<size_t>(m->delay);
            // The centre tap is about 0.9998, not 1, so the expected output is the delayed input
            // times that tap. The first two frames are skipped, which also keeps n - d from going
            // below zero: 640 - 159 is the smallest index.
            double worst = 0;
            for (size_t n = 2 * kN; n < y.size(); ++n)  // after the first filter cross-fade
                worst = std::max(worst, std::fabs(y[n] - kCentreTap * x[n - d]));
            EXPECT_LT(worst, 2e-6);
            EXPECT_EQ(static_cast<int32_t*>(m->state)[1], 8) << "one forward pass per frame";
        }
    }
}

TEST(ModelFrame, FadeInBlendsFromTheDelayedInputOverOneSecond) {
    g_gain = 0.0f;  // the network outputs silence, so the output is the blend alone
    const std::vector<float> x = Signal(52, 4);
    Model m = Create(0);
    std::vector<float> y(x.size());
    // 50 frames cover the fade and two more show the output after it.
    for (int32_t f = 0; f < 52; ++f) {
        const int32_t before = m->fade_count;
        m->process(m.get(), &x[static_cast<size_t>(f * kN)], &y[static_cast<size_t>(f * kN)], 3);
        // The count falls by one frame per call and stops at 16000 - 50 * 320 = 0; the first call
        // takes it from 16000 to 15680.
        EXPECT_EQ(m->fade_count, std::max(before - kN, kNnModelFadeSamples - 50 * kN));
    }
    EXPECT_EQ(m->fade_count, 0) << "50 frames of fade-in";
    // Output sample n of the fade takes the reference (the input delay
    // samples earlier) with the weight w^3, w = (16000 - n) / 16000: 1 at the
    // first sample after creation.
    const size_t d = static_cast<size_t>(m->delay);
    for (size_t n = 0; n < 50 * kN; ++n) {
        const double ref = n >= d ? x[n - d] : 0.0;
        const double w = (kNnModelFadeSamples - static_cast<double>(n)) / kNnModelFadeSamples;
        // Half way, at n = 8000, w is 0.5 and the reference counts for 0.125. The tolerance scales
        // with the reference, and the 1e-9 leaves room where the reference is 0.
        ASSERT_NEAR(y[n], ref * w * w * w, 1e-4 * std::fabs(ref) + 1e-9) << "sample " << n;
    }
    for (size_t n = 50 * kN; n < y.size(); ++n) ASSERT_EQ(y[n], 0.0f) << "unblended after the fade";

    Model never = Create(kNnModelNoFadeIn);
    const std::vector<float> z = RunFrames(never.get(), x);
    for (float v : z) ASSERT_EQ(v, 0.0f) << "no blend with flag 32";
    g_gain = 1.0f;
}

TEST(ModelFrame, EnergiesDescribeEachOutputFrameAgainstItsReference) {
    g_gain = 0.5f;
    const std::vector<float> x = Signal(4, 5);
    for (bool avx2 : {false, true}) {
        if (avx2 && !TwinRuns()) continue;
        if (!avx2) se_clear_avx2_for_test();
        Model m = Create(kNnModelEnergies | kNnModelNoFadeIn);
        se_set_avx2(1);
        // probe lives across the four frames, so whatever se_frame_energies carries from one frame
        // to the next builds up as it does in the model.
        nn_model probe{};
        std::vector<float> y(kN);
        for (int32_t f = 0; f < 4; ++f) {
            m->process(m.get(), &x[static_cast<size_t>(f * kN)], y.data(), 3);
            std::vector<float> ref(kN);
            for (int32_t i = 0; i < kN; ++i) {
                // The reference is the input delay samples earlier: in frame 0, sample 0 maps to
                // -80, before the signal, and counts as 0; in frame 1 it maps to x[240].
                const int32_t n = f * kN + i - m->delay;
                ref[static_cast<size_t>(i)] = n >= 0 ? x[static_cast<size_t>(n)] : 0.0f;
            }
            // The same function on the same samples must give the same floats, so the checks below
            // are exact. They fail if the model measures against an input that is not delayed.
            se_frame_energies(&probe, ref.data(), y.data());
            EXPECT_EQ(m->removed_sum, probe.removed_sum);
            EXPECT_EQ(m->out_energy, probe.out_energy);
            EXPECT_EQ(m->removed_energy, probe.removed_energy);
            EXPECT_EQ(m->in_energy, probe.in_energy);
            EXPECT_EQ(m->snr_db, probe.snr_db);
        }
        EXPECT_GT(m->removed_energy, 0.0f) << "half gain removes energy";
    }
    g_gain = 1.0f;
}

TEST(ModelFrame, PassthroughAppliesTheFrozenFilterInStepWithTheNetwork) {
    g_gain = 1.0f;
    const std::vector<float> x = Signal(8, 6);
    // Three processed frames settle the filter to the identity, then five frames go through the
    // passthrough slot alone.
    const std::vector<float> head(x.begin(), x.begin() + 3 * kN), tail(x.begin() + 3 * kN, x.end());
    for (bool avx2 : {false, true}) {
        if (avx2 && !TwinRuns()) continue;
        SCOPED_TRACE(avx2);
        if (!avx2) se_clear_avx2_for_test();
        Model m = Create(kNnModelEnergies | kNnModelNoFadeIn, 100);
        se_set_avx2(1);
        RunFrames(m.get(), head);
        // A marker that a passthrough step writing its energies would overwrite.
        m->removed_sum = 123.0f;
        const int32_t passes = static_cast<int32_t*>(m->state)[1];
        const std::vector<float> y = RunFrames(m.get(), tail, true);
        EXPECT_EQ(static_cast<int32_t*>(m->state)[1], passes) << "no forward pass";
        EXPECT_EQ(m->removed_sum, 123.0f) << "the passthrough writes no energies";
        double worst = 0;
        // The comparison starts at the first sample, as the filter settled during the head. With
        // delay 100, y[0] is matched with x[860], which lies in the head, so the history must
        // carry over from process to passthrough.
        for (size_t n = 0; n < y.size(); ++n)
            worst = std::max(worst, std::fabs(y[n] - kCentreTap * x[3 * kN + n - static_cast<size_t>(m->delay)]));
        EXPECT_LT(worst, 2e-6);
    }
}

TEST(ModelFrame, SplitFrameEqualsTheWholeFrameAndInMayBeOut) {
    g_gain = 0.7f;
    // 55 frames reach past the 50 of the fade-in, so process is compared both during the blend and
    // after it.
    const std::vector<float> x = Signal(55, 7);
    for (bool avx2 : {false, true}) {
        if (avx2 && !TwinRuns()) continue;
        for (bool passthrough : {false, true}) {
            SCOPED_TRACE(testing::Message() << "avx2 " << avx2 << " passthrough " << passthrough);
            if (!avx2) se_clear_avx2_for_test();
            Model whole = Create(kNnModelEnergies), split = Create(kNnModelEnergies), alias = Create(kNnModelEnergies);
            se_set_avx2(1);
            const std::vector<float> a = RunFrames(whole.get(), x, passthrough, false);
            std::vector<float> b(x.size(), 0.0f);
            // NaN as the input of mode 2: if a sample of it were used, it would spread into b and
            // break the bitwise comparison.
            std::vector<float> garbage(kN, std::nanf(""));
            for (size_t f = 0; f * kN < x.size(); ++f) {
                std::vector<float> out(kN, 9.0f);
                // Only the first history_len samples are compared below, so mode 1 is free to
                // write beyond them.
                const std::vector<float> history(split->history, split->history + kNnModelHistory);
                (passthrough ? split->passthrough : split->process)(split.get(), &x[f * kN], out.data(), 1);
                for (float v : out) ASSERT_EQ(v, 9.0f) << "mode 1 writes no output";
                ASSERT_TRUE(std::equal(history.begin(), history.begin() + split->history_len, split->history))
                    << "mode 1 does not shift the history";
                (passthrough ? split->passthrough : split->process)(split.get(), garbage.data(), &b[f * kN], 2);
            }
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
            // Each frame is overwritten by its own output, so the step has to take in the input
            // before it writes, and later frames have to find the old samples in the history, not
            // in the caller's buffer.
            std::vector<float> c(x);
            for (size_t f = 0; f * kN < c.size(); ++f)
                (passthrough ? alias->passthrough : alias->process)(alias.get(), &c[f * kN], &c[f * kN], 3);
            EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(float)), 0);
            EXPECT_EQ(whole->removed_energy, split->removed_energy);
            EXPECT_EQ(whole->fade_count, split->fade_count);
        }
    }
    g_gain = 1.0f;
}

TEST(ModelFrame, FormsAgreeOnCopiesOfOneRecord) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    g_gain = 0.8f;
    const std::vector<float> warm = Signal(10, 8), x = Signal(200, 9);
    se_clear_avx2_for_test();
    Model m = Create(kNnModelEnergies);
    se_set_avx2(1);
    // Ten frames give the copies a filled history and settled filters, with 12800 samples of the
    // fade left. Both forms thus start from one identical state in mid-run.
    RunFrames(m.get(), warm);
    Model p = CopyAs(m.get(), false), v = CopyAs(m.get(), true);
    // The passthrough round goes on from the records the process round left, so differences built
    // up over its 200 frames are carried into it.
    for (bool passthrough : {false, true}) {
        const std::vector<float> a = RunFrames(p.get(), x, passthrough), b = RunFrames(v.get(), x, passthrough);
        double sq = 0, worst = 0;
        for (size_t n = 0; n < a.size(); ++n) {
            sq += double(a[n]) * a[n];
            worst = std::max(worst, double(std::fabs(a[n] - b[n])));
        }
        // The forms sum in different orders and are not bit-equal. The limit is 1e-4 of the
        // portable output's RMS, plus a small absolute part for quiet output.
        EXPECT_LE(worst, 1e-4 * std::sqrt(sq / a.size()) + 1e-6) << "passthrough " << passthrough;
        EXPECT_EQ(reinterpret_cast<nn_spec160_model*>(p.get())->filter_pos,
                  reinterpret_cast<nn_spec160_model*>(v.get())->filter_pos);
        EXPECT_EQ(p->fade_count, v->fade_count);
    }
    g_gain = 1.0f;
}

TEST(ModelFrame, FrozenFilterTwinsFollowTheirSum) {
    std::mt19937 g(10);
    std::uniform_real_distribution<float> u(-1, 1);
    // The sum reads x[i + 1 + k], so with 320 taps the last index is 319 + 1 + 319 = 639, the end
    // of the buffer.
    std::vector<float> x(kN + 320), h(320);
    for (auto& v : x) v = u(g);
    for (auto& v : h) v = u(g);
    for (int32_t taps : {160, 320}) {
        float a[kN], b[kN];
        nn_frame_frozen_filter(x.data(), h.data(), taps, a);
        if (TwinRuns()) nn_frame_frozen_filter_avx2(x.data(), h.data(), taps, b);
        for (int32_t i = 0; i < kN; ++i) {
            double s = 0, m = 0;
            for (int32_t k = 0; k < taps; ++k) {
                s += double(x[static_cast<size_t>(i + 1 + k)]) * h[static_cast<size_t>(k)];
                // Rounding error grows with the size of the terms, not with their sum, which may
                // cancel to nearly 0. The limit therefore uses the sum of magnitudes; 6e-8 is
                // about the relative rounding error of one float operation.
                m += std::fabs(double(x[static_cast<size_t>(i + 1 + k)]) * h[static_cast<size_t>(k)]);
            }
            ASSERT_NEAR(a[i], s, 8 * 6e-8 * m);
            // b is filled only when the AVX2 form ran.
            if (TwinRuns()) {
                ASSERT_NEAR(b[i], s, 8 * 6e-8 * m);
            }
        }
    }
}

TEST(ModelFrame, FrameStepsAllocateNothingOnTheAudioThread) {
    const std::vector<float> x = Signal(4, 11);
    // The models are created before the scope opens and, being declared before it, destroyed after
    // it closes, so only the steps are watched.
    std::vector<Model> models;
    for (bool avx2 : {false, true}) {
        if (!avx2) se_clear_avx2_for_test();
        models.push_back(Create(kNnModelEnergies));
        models.push_back(Create(kNnModelEnergies | kNnModelBypass));
        se_set_avx2(1);
    }
    float out[kN];
    qix_test::AudioThreadScope rt("model frame steps");
    for (Model& m : models)
        for (int32_t f = 0; f < 4; ++f) {
            // The calls use modes 3, 1, 2 and 3, which covers whole and split frames; the
            // passthrough call also runs between the two halves.
            m->process(m.get(), &x[static_cast<size_t>(f * kN)], out, f == 1 ? 1 : (f == 2 ? 2 : 3));
            m->passthrough(m.get(), &x[static_cast<size_t>(f * kN)], out, 3);
        }
}

}  // namespace
