// The render-path bandwidth-extension model and its music variant: the mask
// network's table, stored orders, counters, split and twins; the constants;
// the model's rules as scripted inputs and outputs (creation, pass-through,
// start ramp, level state machine, warm-up and band synthesis, mask limit,
// 10 ms split); the music variant differing in its data only; end to end
// with the constructions; and the audio-thread rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp/stft/se_stft_160.h"
#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/renderbwe/renderbwe.h"
#include "speechsdk/runtime/se_avx2.h"
#include "ConstructionWeights.h"
#include "speechsdk/runtime/se_model.h"
#include "support/AudioThreadHarness.h"
#include "NetTableCheck.h"
#include "BweTestKit.h"
#include "NetTestKit.h"

namespace {

using model_test::Aligned;
using model_test::Buffer;
using model_test::Model;

// A frame is 320 samples, 20 ms at 16 kHz: the warm-up test builds its 400-sample analysis block
// from 80 old samples and kN new ones.
constexpr int32_t kN = kNnModelFrame;
constexpr int32_t kMaskValues = 167370;
constexpr uint32_t kNoFade = kNnModelNoFadeIn;

// Turns the switch on as a side effect and then reads back whether it took, so a test that wants
// the plain form has to call UseForm(0) after this, not before.
bool Avx2() {
    se_set_avx2(1);
    return se_use_avx2() != 0;
}
// Sets the form the next create binds.
void UseForm(int32_t form) { se_set_avx2(form); }

// Used for models of both create functions. The cast holds only while the nn_model part sits at
// the very start of the record; a field placed ahead of it would shift every read made through
// Rec.
bwe200cls_model* Rec(const Model& m) { return reinterpret_cast<bwe200cls_model*>(m.get()); }

// The mask network reads and writes the same shape, four spectra of bins 0..80 as interleaved real
// and imaginary floats, hence the same count for input and output.
model_test::NetKit MaskKit(nn_network& n) { return {n, kBweSpectraFloats, kBweSpectraFloats}; }

// Sum of tones in Hz (amplitude 0.1 each) plus optional noise.
std::vector<float> Tones(int32_t frames, std::vector<double> hz, float noise = 0.0f, uint32_t seed = 1) {
    // The fixed seed makes two calls with equal arguments return equal samples, which lets a test
    // compare separate runs.
    std::mt19937 g(seed);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(frames) * kN);
    for (size_t i = 0; i < x.size(); ++i) {
        double s = 0;
        // The phase runs on the sample index over the whole signal, so tones continue without a
        // jump at frame borders. With the 160-sample analysis a bin is 100 Hz wide: 6500 Hz falls
        // on bin 65.
        for (double f : hz) s += 0.1 * std::sin(2.0 * M_PI * f * static_cast<double>(i) / 16000.0);
        x[i] = static_cast<float>(s) + noise * n(g);
    }
    return x;
}

// Runs frames from..to-1 of x through the model and returns their output alone, so index 0 of the
// result is the first sample of frame `from`. The model keeps its state between calls, so a test
// can step one frame at a time and read the record in between.
std::vector<float> Frames(nn_model* m, const std::vector<float>& x, int32_t from, int32_t to, bool split = false) {
    std::vector<float> y(static_cast<size_t>(to - from) * kN);
    for (int32_t f = from; f < to; ++f) {
        const float* in = &x[static_cast<size_t>(f) * kN];
        float* out = &y[static_cast<size_t>(f - from) * kN];
        if (split) {
            // The two halves of a split frame take the same input and output pointers and must run
            // in this order; 3 asks for both halves in one call.
            m->process(m, in, out, 1);
            m->process(m, in, out, 2);
        } else {
            m->process(m, in, out, 3);
        }
    }
    return y;
}

// These tests rely on the documented constructions; the trained tables'
// own checks are RenderBweTrained.*.
class WithConstructions : public model_test::FormKept {
    // A member, so it is in place before the test body starts and outlives every UseWeights a body
    // declares; those overrides end first and leave the constructions active.
    const model_test::ConstructionWeights m_constructions;
};
// Empty types, because gtest takes the suite name from the fixture class; they share the form and
// weight handling of the base.
class RenderBweMask : public WithConstructions {};
class RenderBweModel : public WithConstructions {};
class RenderBweConstants : public WithConstructions {};

// Runs the general table check and returns the faults that are not expected of this network, so an
// empty result means a match. New work areas or a changed number of writers have to be entered
// here too.
std::vector<std::string> MaskFaults(nn_network& n) {
    std::vector<std::string> rest;
    for (const std::string& f :
         model_test::CheckNetTable(*n.net, {clsmask_state_size(), kMaskValues}, nn_network_construction(n))) {
        // The work areas S and T hold plain outputs of several shapes (the
        // state is 545,824 bytes); only their shape faults may show.
        const bool area = f.find(" S:") != std::string::npos || f.find(" T:") != std::string::npos ||
                          f.find(" into S ") != std::string::npos || f.find(" into T ") != std::string::npos;
        // rfind with position 0 tests for a prefix. A message is dropped only if it has one of
        // these prefixes and also names S or T; a "frame-size:" fault on another ring stays, and
        // so does a fault of another kind on S.
        const bool kind = f.rfind("ring-length:", 0) == 0 || f.rfind("frame-size:", 0) == 0 ||
                          f.rfind("overflow:", 0) == 0;
        // Compared as whole strings, so the count is checked as well: a sixth writer to S changes
        // the text and the fault is reported.
        const bool writers = f == "writers: ring S has 5 writers" || f == "writers: ring T has 5 writers";
        if (!(area && kind) && !writers) rest.push_back(f);
    }
    return rest;
}

// Checks the two networks against one expected shape: 74 blocks each, but with different first and
// last layers and blob sizes, since the two blobs store the same kinds of blocks in different
// orders.
TEST_F(RenderBweMask, TablesMatchTheStateAndBothStoredOrders) {
    EXPECT_EQ(clsmask_state_size(), 545824);
    struct Case {
        nn_network& net;
        size_t blob_bytes;
        int32_t first_layer, last_layer;
        const char* descriptor;
    } cases[] = {
        {bwe200cls_mask_network(), 669840, 3, 34, nullptr},
        {parcls_mask_network(), 669832, 1, 35, "20270326_PAR_MNET_EXP96_music_EP152_fix_v2.json :  : ver=0"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.net.net->name);
        // Has to come first, as the plan read below is filled by preparing the network; the ASSERT
        // stops the test before a plan that was not built is used.
        ASSERT_TRUE(nn_network_prepare(c.net));
        EXPECT_EQ(MaskFaults(c.net), std::vector<std::string>{});
        const nn_plan& plan = c.net.plan;
        EXPECT_EQ(plan.blocks.size(), 74u);
        // The blob's length is the end of the last block, not the sum of block sizes: 669840 bytes
        // are 167460 floats against the 167370 of kMaskValues, so gaps between blocks count.
        EXPECT_EQ(static_cast<size_t>(plan.blocks.back().offset + plan.blocks.back().floats) * 4, c.blob_bytes);
        // The slot is the blob size rounded up to 8 bytes for a pointer. Both sizes are multiples
        // already, for example (669832 + 7) / 8 * 8 = 669832, so the slot follows the last block
        // directly.
        EXPECT_EQ(static_cast<size_t>(plan.descriptor_slot), (c.blob_bytes + 7) / 8 * 8);
        EXPECT_EQ(plan.blocks.front().layer, bwe_mask_layer_index(c.first_layer));
        EXPECT_EQ(plan.blocks.back().layer, bwe_mask_layer_index(c.last_layer));
        if (c.descriptor != nullptr) {
            EXPECT_STREQ(nn_weights_descriptor(plan, nn_network_construction(c.net)), c.descriptor);
        }
    }
    // Extension blob: bias first (L3's bias at 0, its weights after 16
    // floats); music: weights first, a decoder block skip, coarse, bias.
    const nn_plan& b = bwe200cls_mask_network().plan;
    // Both plans were filled by the loop above, which is why they can be read here without another
    // prepare.
    EXPECT_EQ(b.layer_blocks[static_cast<size_t>(bwe_mask_layer_index(3))].b, 0);
    EXPECT_EQ(b.layer_blocks[static_cast<size_t>(bwe_mask_layer_index(3))].w, 16);
    const nn_layer_blocks& up = parcls_mask_network().plan.layer_blocks[static_cast<size_t>(bwe_mask_layer_index(19))];
    EXPECT_LT(up.w, up.w2);
    EXPECT_LT(up.w2, up.b);
}

// Steps three separate states through the same input: whole calls, split calls and the AVX2 twin.
// Whole and split must agree bit for bit in output and state, while the twin may differ by
// rounding.
TEST_F(RenderBweMask, CountersSplitAndFormsOnOneState) {
    nn_network& n = bwe200cls_mask_network();
    model_test::NetKit kit = MaskKit(n);
    const Buffer table = kit.SeededTable(5);
    // Declared after the table, so it is destroyed before it and the network does not keep
    // pointing at freed weights.
    model_test::UseWeights use(n, table.get());
    const int32_t frames = model_test::kSanitized ? 6 : 40;
    std::vector<float> x(static_cast<size_t>(frames) * kBweSpectraFloats);
    std::mt19937 g(3);
    std::normal_distribution<float> d(0.0f, 0.5f);
    for (float& v : x) v = d(g);
    const int32_t words = kBweMaskStateBytes / 4;
    Buffer whole = Aligned(words), split = Aligned(words), twin = Aligned(words);
    std::vector<float> yw, ys, ya;
    float out[kBweSpectraFloats];
    for (int32_t f = 0; f < frames; ++f) {
        const float* in = &x[static_cast<size_t>(f) * kBweSpectraFloats];
        // The last two arguments choose the part: 0, 0 runs the whole pass, 1, 0 the first part
        // and 0, 1 the second.
        bwe200cls_mask_forward(out, in, whole.get(), 0, 0);
        yw.insert(yw.end(), out, out + kBweSpectraFloats);
        if (f == 0) {
            // Rings A1..I1 after one whole call; the work areas keep none.
            const std::vector<int32_t> want = {4, 4, 4, 4, 4, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 4, 4, 4, 0, 0, 0};
            EXPECT_EQ(kit.Counters(whole.get()), want);
        }
        // A marker value, so that a single float written by the first part shows up in the check
        // that follows.
        std::fill(out, out + kBweSpectraFloats, 7.0f);
        bwe200cls_mask_forward(out, in, split.get(), 1, 0);
        ASSERT_TRUE(std::all_of(out, out + kBweSpectraFloats, [](float v) { return v == 7.0f; }))
            << "the first part leaves the output alone";
        // The input is null here on purpose: the second part has to work from what the first part
        // left in the state, as the caller's buffer may be gone by then.
        bwe200cls_mask_forward(out, nullptr, split.get(), 0, 1);
        ys.insert(ys.end(), out, out + kBweSpectraFloats);
        // Without AVX2 `ya` stays empty, and the comparison at the end is skipped instead of
        // failing.
        if (Avx2()) {
            bwe200cls_mask_forward_avx2(out, in, twin.get(), 0, 0);
            ya.insert(ya.end(), out, out + kBweSpectraFloats);
        }
    }
    EXPECT_EQ(yw, ys);
    EXPECT_EQ(std::memcmp(whole.get(), split.get(), kBweMaskStateBytes), 0) << "same state after the split";
    // Guards the equalities above, which two silent outputs would also meet.
    EXPECT_GT(model_test::Rms(yw), 1e-3);
    if (!ya.empty()) {
        // The bound is relative to the signal level, with a small absolute floor for rounding near
        // zero.
        EXPECT_LE(model_test::MaxDiff(yw, ya), 1e-4 * model_test::Rms(yw) + 1e-6);
        EXPECT_EQ(kit.Counters(whole.get()), kit.Counters(twin.get()));
    }
}

TEST_F(RenderBweConstants, BandWeightsLevelGridAndCodebook) {
    // The band weights: the decimals as listed (w[15..24] ten times 0.899).
    const float listed[] = {1.000f, 0.984f, 0.872f, 0.753f, 0.638f, 0.557f, 0.536f, 0.569f, 0.625f, 0.672f,
                            0.716f, 0.778f, 0.841f, 0.874f, 0.888f};
    // Exact comparison is right here: both sides are the same decimals rounded once to float, with
    // no arithmetic in between.
    for (int32_t k = 0; k < 15; ++k) EXPECT_EQ(kBweBandWeights[k], listed[k]);
    for (int32_t k = 15; k <= 24; ++k) EXPECT_EQ(kBweBandWeights[k], 0.899f);
    const float tail[] = {0.859f, 0.814f, 0.747f, 0.658f, 0.552f, 0.426f, 0.307f, 0.203f, 0.120f, 0.063f,
                          0.027f, 0.009f, 0.0f, 0.0f};
    // Fourteen values from index 25 on, so the three checks together cover indices 0..38, or 39
    // weights.
    for (int32_t k = 0; k < 14; ++k) EXPECT_EQ(kBweBandWeights[25 + k], tail[k]);
    // The level grid: -89.3 up by 1.41, about -0.47 at the top.
    EXPECT_EQ(kBweLevelGrid[0], -89.3f);
    // At the top, -89.3 + 1.41 * 63 = -0.47. A tolerance is needed because the expected value is
    // computed in double and the grid holds floats.
    for (int32_t k = 0; k < 64; ++k) EXPECT_NEAR(kBweLevelGrid[k], -89.3 + 1.41 * k, 1e-4);
    EXPECT_NEAR(kBweLevelGrid[63], -0.47, 1e-3);
    // The codebook's construction keeps its constraints.
    for (int32_t r = 0; r < 48; ++r) {
        // Each of the 48 rows, and below each of the 64 columns, has to sum to zero. The sums run
        // in double so that adding up adds next to no error of its own.
        double s = 0;
        for (int32_t k = 0; k < 64; ++k) s += kBweCodebook[r][k];
        EXPECT_NEAR(s, 0.0, 1e-4);
    }
    for (int32_t k = 0; k < 64; ++k) {
        double s = 0;
        for (int32_t r = 0; r < 48; ++r) s += kBweCodebook[r][k];
        EXPECT_NEAR(s, 0.0, 1e-4);
    }
}

TEST_F(RenderBweModel, CreationValuesHopRuleAndRefusals) {
    typedef nn_model* (*Create)(uint32_t, int32_t);
    // Both variants pass through the same cases, since they share the record and its start values
    // and differ here in the mask descriptor alone.
    for (Create create : {bwe200cls_create, parcls_create}) {
        struct Case {
            // The hop is accepted up to 80, zero and negative values included; 81 is the first one
            // refused, with a null model.
            int32_t hop;
            bool made;
        } cases[] = {{0, true}, {80, true}, {-5, true}, {81, false}, {400, false}};
        for (const Case& c : cases) {
            Model m(create(16, c.hop));
            ASSERT_EQ(m != nullptr, c.made) << "hop " << c.hop;
            if (!m) continue;
            const bwe200cls_model* r = Rec(m);
            EXPECT_EQ(r->history_len, 80);
            EXPECT_EQ(m->delay, 80);
            EXPECT_EQ(m->state_size, 545824);
            EXPECT_EQ(r->cls_state_size, 44576);
            EXPECT_EQ(m->level_db, -70.0f);
            EXPECT_EQ(m->out_gain, 1.0f);
            EXPECT_EQ(m->fade_count, 16000);
            // Counted in classifier frames, four per model frame, so 260 lasts 65 model frames.
            // The start count below goes down by one per model frame instead.
            EXPECT_EQ(r->warmup, 260);
            EXPECT_EQ(r->start_count, 100);
            EXPECT_EQ(r->target, 1.0f);
            EXPECT_EQ(r->ext_state, 0);
            // On char pointers this compares addresses, not text: the record must point at its own
            // network's descriptor. The classifier's descriptor is the same for both variants.
            EXPECT_EQ(m->descriptor, (create == parcls_create ? parcls_mask_network() : bwe200cls_mask_network()).net->descriptor);
            EXPECT_EQ(r->cls_descriptor, bwecls_render_network().net->descriptor);
        }
        // With the gate closed even an accepted hop yields null. It must be opened again before
        // the next pass, or every later create would be refused.
        nn_model_gate_close_for_test(true);
        EXPECT_EQ(create(16, 0), nullptr);
        nn_model_gate_close_for_test(false);
    }
    // Destroying null has to be accepted, so a caller can pass on the result of a refused create.
    bwe200cls_destroy(nullptr);
    parcls_destroy(nullptr);
    UseForm(0);
    Model m(bwe200cls_create(16, 0));
    EXPECT_EQ(m->process, &bwe200cls_process);
    EXPECT_EQ(m->forward, &bwe200cls_mask_forward);
    se_set_avx2(1);
    EXPECT_EQ(m->process, &bwe200cls_process) << "the form stays until the next bind";
}

TEST_F(RenderBweModel, PassThroughDelaysByExactly80WithEqualEnergies) {
    Model m(bwe200cls_create(kNnModelBypass | kNnModelEnergies, 0));
    const std::vector<float> x = Tones(4, {440, 5000}, 0.1f);
    const std::vector<float> y = Frames(m.get(), x, 0, 4);
    // Compared bit for bit: y[80] is x[0], and the 80 samples before it are the zeros of the empty
    // history. Any scaling or transform in the bypass path would show here.
    for (size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], i < 80 ? 0.0f : x[i - 80]) << i;
    EXPECT_EQ(m->removed_energy, 0.0f);
    EXPECT_EQ(m->in_energy, m->out_energy);
    EXPECT_GT(m->in_energy, 0.0f);
}

// The start countdown and gain with the level held at -70 dB: frames 1..10
// at gain 0 (the band above bin 42 silenced), then 9 % of the way to 1 per
// frame.
TEST_F(RenderBweModel, StartRampSilencesTheBandThenRisesToItsTarget) {
    UseForm(0);
    Model m(bwe200cls_create(kNoFade, 0));
    const std::vector<float> x = Tones(14, {6500});  // bin 65 only
    // The gain moves 9 % of the remaining distance per frame: 0 + 0.09 * 1 = 0.09, then 0.09 +
    // 0.09 * (1 - 0.09) = 0.1719.
    const float want[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.09f, 0.1719f};
    for (int32_t f = 0; f < 12; ++f) {
        // One frame per call, because the gain has to be read from the record after each of them.
        const std::vector<float> y = Frames(m.get(), x, f, f + 1);
        ASSERT_NEAR(m->out_gain, want[f], 1e-6) << "frame " << f + 1;
        if (f >= 1 && f < 10) {
            EXPECT_LT(model_test::Rms(y), 1e-3 * 0.1) << "frame " << f + 1 << " plays the silenced band";
        }
        if (f == 11) {
            // The product is 0.004, forty times the ceiling of 0.0001 set for the silenced frames,
            // so the tone has clearly come back by frame 12.
            EXPECT_GT(model_test::Rms(y), 0.1 * 0.8 * 0.1 * 0.5);
        }
    }
    // One count per frame: 100 - 12 = 88.
    EXPECT_EQ(Rec(m)->start_count, 88);
}

// Energies of an unmasked start frame (Y = X with bins 42..80 silenced),
// from the analysis spectra the record keeps: over bins 1..44 of the four
// frames, scaled by 0.019559678.
TEST_F(RenderBweModel, EnergiesOverBins1To44OfTheFourFrames) {
    UseForm(0);
    Model m(bwe200cls_create(kNoFade | kNnModelEnergies, 0));
    // 1000 Hz falls on bin 10 and stays, 4300 Hz on bin 43 and is silenced. Three frames keep the
    // model inside the first ten, where the gain is 0.
    const std::vector<float> x = Tones(3, {1000, 4300}, 0.05f);
    Frames(m.get(), x, 0, 3);
    double sx = 0, sy = 0, sd = 0;
    for (int32_t f = 0; f < 4; ++f)
        for (int32_t k = 1; k <= 44; ++k) {
            const float* b = Rec(m)->X + f * kBweSpectrumFloats + 2 * k;
            const double e = static_cast<double>(b[0]) * b[0] + static_cast<double>(b[1]) * b[1];
            // With gain 0 the output keeps bins 1..41 and loses 42..44, so each bin's energy goes
            // to exactly one of the two sums and sx = sy + sd.
            sx += e;
            (k < 42 ? sy : sd) += e;
        }
    const double c = 0.019559678;
    EXPECT_EQ(m->removed_sum, 0.0f);
    EXPECT_EQ(m->out_sum, 0.0f);
    EXPECT_NEAR(m->in_energy, sx * c, 1e-5 * sx * c);
    EXPECT_NEAR(m->out_energy, sy * c, 1e-5 * sy * c);
    EXPECT_NEAR(m->removed_energy, sd * c, 1e-5 * sd * c);
    EXPECT_GT(sd, 1e-3 * sx) << "the 4.3 kHz tone lies in bins 42..44";
    // The small term keeps the quotient finite when nothing was removed. The check on sd above
    // makes sure it is too small to matter in this run.
    EXPECT_NEAR(m->snr, sy / (sd + 2.2204e-07), 1e-5 * sy / sd);
    EXPECT_NEAR(m->snr_db, 10.0 * std::log10(sy / sd), 1e-4);
}

TEST_F(RenderBweModel, LevelStateMachine) {
    struct Step {
        float level;
        int32_t state;
        float target;
    };
    // Each script runs on one model, so a result depends on the steps before it. The levels show
    // the hysteresis: state 1 is entered at -30 but not at -30.5, and it still holds at -31; state
    // 2 holds at -32.9 and is left at -33. NaN returns to state 0 from any state.
    const std::vector<std::vector<Step>> scripts = {
        {{-70, 0, 1.0f}, {-27, 1, 0.5f}, {-20, 2, 0.0f}, {-28, 2, 0.0f}, {-32.9f, 2, 0.0f}, {-33, 0, 1.0f}},
        {{-30, 1, 0.5f}, {-24, 2, 0.0f}},
        {{-24, 2, 0.0f}, {NAN, 0, 1.0f}},
        {{-29, 1, 0.5f}, {-31, 1, 0.5f}, {NAN, 0, 1.0f}},
        {{NAN, 0, 1.0f}, {-30.5f, 0, 1.0f}},
    };
    const std::vector<float> x(kN, 0.0f);
    for (size_t s = 0; s < scripts.size(); ++s) {
        // A new model per script, so that each begins in state 0.
        Model m(bwe200cls_create(kNoFade, 0));
        for (const Step& st : scripts[s]) {
            // Written into the record before every call, so the step depends on the scripted level
            // and not on the silent input.
            m->level_db = st.level;
            std::vector<float> y(kN);
            m->process(m.get(), x.data(), y.data(), 3);
            EXPECT_EQ(Rec(m)->ext_state, st.state) << "script " << s << " level " << st.level;
            EXPECT_EQ(Rec(m)->target, st.target) << "script " << s << " level " << st.level;
        }
    }
}

// Warm-up: the first 260 classifier frames leave X as analysed; afterwards
// bins 38..80 carry the expected envelope on the copied phases.
TEST_F(RenderBweModel, WarmupKeepsTheAnalysisThenTheBandIsRebuilt) {
    UseForm(0);
    Model m(bwe200cls_create(kNoFade, 0));
    // The whole warm-up of 260 classifier frames (65 model frames); under
    // the sanitizers a shortened one.
    const int32_t warm = model_test::kSanitized ? 5 : 65;
    // The countdown is cut to match `warm` at four classifier frames per model frame, 20 for 5, so
    // the loop below switches to its second half at the right frame.
    if (model_test::kSanitized) Rec(m)->warmup = 4 * warm;
    const std::vector<float> x = Tones(warm + 2, {300, 1234, 2500, 5200}, 0.01f);
    std::vector<float> block(400, 0.0f), want(kBweSpectraFloats), work(160);
    for (int32_t f = 0; f < warm + 2; ++f) {
        // Moves the last 80 samples to the front before the new 320 go in behind them. Four
        // 160-sample windows at a hop of 80 need just this block: the last starts at 240 and ends
        // at 400.
        std::copy(block.begin() + 320, block.end(), block.begin());
        std::copy(x.begin() + f * kN, x.begin() + (f + 1) * kN, block.begin() + 80);
        Frames(m.get(), x, f, f + 1);
        se_stft_analyze_160_x4(block.data(), want.data(), work.data());
        const float* X = Rec(m)->X;
        if (f < warm) {
            // Bit equality, as the test repeats the model's own analysis on the same samples;
            // during the warm-up nothing may touch the spectra.
            ASSERT_EQ(std::memcmp(X, want.data(), sizeof(float) * kBweSpectraFloats), 0) << "frame " << f;
            continue;
        }
        // The construction's level head: E = -89.3 dB, flat envelope.
        const double A = std::pow(10.0, -89.3 * 0.05);
        for (int32_t s = 0; s < 4; ++s) {
            const float* xs = X + s * kBweSpectrumFloats;
            const float* ws = want.data() + s * kBweSpectrumFloats;
            for (int32_t k = 0; k <= 80; ++k) {
                if (k < 38) {
                    ASSERT_EQ(xs[2 * k], ws[2 * k]);
                    ASSERT_EQ(xs[2 * k + 1], ws[2 * k + 1]);
                    continue;
                }
                // The last bin is real for a real signal, so it gets the amplitude alone, with no
                // phase taken from a source bin.
                if (k == 80) {
                    EXPECT_NEAR(xs[160], A, 1e-6 * A);
                    EXPECT_EQ(xs[161], 0.0f);
                    continue;
                }
                // The source bins 1..38 repeat: bin 38 takes its phase from bin 1, bin 75 from bin
                // 38, and bin 76 starts again at bin 1.
                const int32_t src = 1 + (k - 38) % 38;
                // Dividing by the magnitude leaves the phase only. The noise in the input keeps
                // source bins away from zero, where the quotient would be undefined.
                const double mag = std::hypot(ws[2 * src], ws[2 * src + 1]);
                EXPECT_NEAR(xs[2 * k], A * ws[2 * src] / mag, 1e-5 * A) << "bin " << k;
                EXPECT_NEAR(xs[2 * k + 1], A * ws[2 * src + 1] / mag, 1e-5 * A) << "bin " << k;
            }
        }
    }
    // Two frames ran after the countdown ended, so this also shows that it stops at 0 and does not
    // go negative.
    EXPECT_EQ(Rec(m)->warmup, 0);
}

// A level head scoring far above exp's range still gives its probability
// (the larger score is subtracted first): the band stays finite.
TEST_F(RenderBweModel, HugeClassifierScoreGivesItsProbabilityNotNan) {
    nn_network& cls = bwecls_render_network();
    model_test::NetKit kit{cls, kBweclsInputFloats, kBweclsOutputs};
    Buffer table = kit.Table([](const nn_block&, int32_t) { return 0.0f; });
    // The construction's weights are copied over the zeros first, so the one bias changed next is
    // the sole difference from the normal classifier.
    std::memcpy(table.get(), nn_network_construction(cls), static_cast<size_t>(kit.Plan().weight_floats) * 4);
    table[static_cast<size_t>(kit.Plan().layer_blocks[kClsL14].b)] = 200.0f;  // e^200 overflows float
    model_test::UseWeights use(cls, table.get());
    UseForm(0);
    Model m(bwe200cls_create(kNoFade, 0));
    // Ends the warm-up at once, so the very first frame goes through the band synthesis.
    Rec(m)->warmup = 0;
    const std::vector<float> x = Tones(2, {1000});
    Frames(m.get(), x, 0, 1);
    EXPECT_NEAR(Rec(m)->z[64], 1.0f, 1e-7);
    for (int32_t k = 38; k <= 80; ++k) ASSERT_TRUE(std::isfinite(Rec(m)->X[2 * k])) << "bin " << k;
    // With the whole probability on the first level, the expected level is the grid's first value,
    // -89.3 dB, and bin 80 shows it directly.
    EXPECT_NEAR(Rec(m)->X[160], std::pow(10.0, -89.3 * 0.05), 1e-9);
}

// Mask tables whose only nonzero value is L35's bias (a constant mask).
Buffer ConstantMask(nn_network& n, float a, float b) {
    // All weights are zero, so the layer's output is its bias whatever the input: a + bi in every
    // bin. The caller has to keep the returned buffer alive while the network uses it.
    model_test::NetKit kit = MaskKit(n);
    Buffer t = kit.Table([](const nn_block&, int32_t) { return 0.0f; });
    const nn_layer_blocks& l35 = kit.Plan().layer_blocks[static_cast<size_t>(bwe_mask_layer_index(35))];
    t[static_cast<size_t>(l35.b)] = a;
    t[static_cast<size_t>(l35.b + 1)] = b;
    return t;
}

TEST_F(RenderBweModel, MaskOfMagnitude20ActsAsMagnitude10WithItsPhase) {
    nn_network& n = bwe200cls_mask_network();
    const std::vector<float> x = Tones(12, {500, 2000}, 0.01f);
    for (int32_t form : {0, 1}) {
        if (form == 1 && !Avx2()) continue;
        std::vector<float> y[2];
        // 12 + 16i has magnitude 20 and 6 + 8i magnitude 10, both with the same phase, so a limit
        // at 10 that keeps the phase must give equal output.
        const float masks[2][2] = {{12.0f, 16.0f}, {6.0f, 8.0f}};
        for (int32_t i = 0; i < 2; ++i) {
            const Buffer t = ConstantMask(n, masks[i][0], masks[i][1]);
            model_test::UseWeights use(n, t.get());
            UseForm(form);
            Model m(bwe200cls_create(kNoFade, 0));
            // Twelve frames, because the first nine carry the unmasked spectra and would agree
            // under any two masks.
            y[i] = Frames(m.get(), x, 0, 12);
        }
        // Unmasked, two tones of 0.1 at the synthesis scale 0.8 would play at about 0.08 RMS, so
        // passing 0.1 shows that the mask was applied.
        EXPECT_GT(model_test::Rms(y[1]), 0.1);
        EXPECT_LE(model_test::MaxDiff(y[0], y[1]), 1e-5 * model_test::Rms(y[1])) << "form " << form;
    }
}

// Seeded tables for the classifier and the mask network, for the runs that
// must exercise every path.
struct SeededNets {
    // The member order matters: each kit builds its table and each override points into that
    // table. Destruction runs the other way round, so the overrides end before their buffers are
    // freed.
    model_test::NetKit cls{bwecls_render_network(), kBweclsInputFloats, kBweclsOutputs};
    Buffer cls_table = cls.SeededTable(21);
    model_test::UseWeights use_cls{bwecls_render_network(), cls_table.get()};
    model_test::NetKit mask = MaskKit(bwe200cls_mask_network());
    Buffer mask_table = mask.SeededTable(22);
    model_test::UseWeights use_mask{bwe200cls_mask_network(), mask_table.get()};
};

// Frames of the seeded runs (their warm-up is cut to 8 classifier frames).
constexpr int32_t kRunFrames = model_test::kSanitized ? 16 : 75;

TEST_F(RenderBweModel, TenMillisecondSplitEqualsTheWholeFrameAndFormsAgree) {
    SeededNets nets;
    const std::vector<float> x = Tones(kRunFrames, {300, 1700, 3100}, 0.05f);
    std::vector<float> whole[2];
    for (int32_t form : {0, 1}) {
        if (form == 1 && !Avx2()) continue;
        UseForm(form);
        Model a(bwe200cls_create(kNnModelEnergies, 0)), b(bwe200cls_create(kNnModelEnergies, 0));
        for (Model* m : {&a, &b}) {
            // Eight classifier frames are two model frames. The level of -27 dB set next lies in
            // the middle state's range, so the runs use the target 0.5 as well.
            Rec(*m)->warmup = 8;  // reach the band synthesis early
            (*m)->level_db = -27.0f;
        }
        whole[form] = Frames(a.get(), x, 0, kRunFrames);
        const std::vector<float> split = Frames(b.get(), x, 0, kRunFrames, true);
        // Splitting changes only when the work is done, so the samples must be identical, not just
        // close.
        EXPECT_EQ(whole[form], split) << "form " << form;
        // Compares seven floats in a row from removed_sum on, which relies on these fields
        // standing next to each other in the record; moving one changes what is covered.
        EXPECT_EQ(std::memcmp(&a->removed_sum, &b->removed_sum, 7 * sizeof(float)), 0);
        EXPECT_GT(a->in_energy, 0.0f);
    }
    ASSERT_GT(model_test::Rms(whole[0]), 1e-3);
    if (!whole[1].empty()) {
        // The two forms round differently, so they get a tolerance where the split got none.
        EXPECT_LE(model_test::MaxDiff(whole[0], whole[1]), 1e-4 * model_test::Rms(whole[0]) + 1e-6);
    }
}

// With the extension blob's values laid out in the music blob's order, the
// music model gives the extension model's samples: the variants differ in
// their mask data only.
TEST_F(RenderBweModel, MusicVariantDiffersInItsMaskDataOnly) {
    SeededNets nets;
    nn_network& music = parcls_mask_network();
    model_test::NetKit mk = MaskKit(music);
    const nn_plan& from = nets.mask.Plan();
    const nn_plan& to = mk.Plan();
    // Starts from zeros, so places in the music layout that no block covers hold a defined value.
    Buffer moved = mk.Table([](const nn_block&, int32_t) { return 0.0f; });
    for (size_t l = 0; l < from.layer_blocks.size(); ++l) {
        const nn_layer_blocks& f = from.layer_blocks[l];
        const nn_layer_blocks& t = to.layer_blocks[l];
        // The geometry gives the float counts of a layer's weight, second weight and bias blocks.
        // One layer index serves both plans, as they differ in where a block lies and not in its
        // size.
        const nn_geometry g = nn_kernel_row_of(bwe200cls_mask_network().net->layers[l].kernel)
                                  .geometry(bwe200cls_mask_network().net->layers[l]);
        // Moves each block from its offset in one layout to its offset in the other. A block the
        // layer does not have counts 0 floats, so its offset is not used.
        for (int32_t i = 0; i < g.w; ++i) moved[static_cast<size_t>(t.w + i)] = nets.mask_table[static_cast<size_t>(f.w + i)];
        for (int32_t i = 0; i < g.w2; ++i) moved[static_cast<size_t>(t.w2 + i)] = nets.mask_table[static_cast<size_t>(f.w2 + i)];
        for (int32_t i = 0; i < g.b; ++i) moved[static_cast<size_t>(t.b + i)] = nets.mask_table[static_cast<size_t>(f.b + i)];
    }
    const std::vector<float> x = Tones(kRunFrames, {440, 2900}, 0.05f);
    for (int32_t form : {0, 1}) {
        if (form == 1 && !Avx2()) continue;
        UseForm(form);
        Model bwe(bwe200cls_create(kNnModelEnergies, 0));
        std::vector<float> yb, ym;
        {
            // The inner scope ends the override of the music weights before the second music model
            // runs below; without it that model would still use the moved values.
            Model par(parcls_create(kNnModelEnergies, 0));
            EXPECT_EQ(par->process, form ? &parcls_process_avx2 : &parcls_process);
            model_test::UseWeights use(music, moved.get());
            for (Model* m : {&bwe, &par}) Rec(*m)->warmup = 8;
            yb = Frames(bwe.get(), x, 0, kRunFrames);
            ym = Frames(par.get(), x, 0, kRunFrames);
            EXPECT_EQ(std::memcmp(Rec(bwe)->z, Rec(par)->z, sizeof Rec(bwe)->z), 0) << "same classifier";
        }
        EXPECT_GT(model_test::Rms(yb), 1e-3);
        EXPECT_EQ(yb, ym) << "form " << form;
        // With its own (construction) data the music model is another model.
        Model par2(parcls_create(kNnModelEnergies, 0));
        // The same shortened warm-up and the same seeded classifier as the other runs, so the mask
        // weights alone can make the output differ.
        Rec(par2)->warmup = 8;
        // Frames 1..9 carry the unmasked spectra; the masks differ from frame 10 on.
        EXPECT_NE(Frames(par2.get(), x, 0, 14), std::vector<float>(yb.begin(), yb.begin() + 14 * kN));
    }
}

// End to end with the constructions: after the fade-in, each model plays its
// narrowband input 80 samples late, times the synthesis scale 0.8 and the
// window pair's ripple, through the warm-up and after it, with nothing added
// above the input's band.
TEST_F(RenderBweModel, ConstructionsPlayTheInputAtItsDelayWithNothingAbove) {
    typedef nn_model* (*Create)(uint32_t, int32_t);
    // Under the sanitizers: no fade-in and a warm-up cut to 10 frames.
    const int32_t frames = model_test::kSanitized ? 24 : 110;
    const int32_t from = model_test::kSanitized ? 4 : 60;
    const std::vector<float> x = Tones(frames, {250, 800, 1500, 2600}, 0.0f);
    for (Create create : {bwe200cls_create, parcls_create}) {
        UseForm(0);
        Model m(create(kNnModelEnergies | (model_test::kSanitized ? kNoFade : 0u), 0));
        if (model_test::kSanitized) Rec(m)->warmup = 40;
        const std::vector<float> y = Frames(m.get(), x, 0, frames);
        double err = 0, ref = 0;
        for (size_t i = static_cast<size_t>(from) * kN; i < y.size(); ++i) {
            const int32_t n = static_cast<int32_t>(i % 80);
            // The sum of the squared window halves is not quite 1: about 0.9996 at n = 0 and
            // 0.9804 at n = 40. Left out, this ripple would add up to 2 % of error to a bound of 1
            // %.
            const double s = std::pow(std::sin(M_PI * n / 160.0), 2) + std::pow(std::sin(M_PI * (79 - n) / 160.0), 2);
            const double want = 0.8 * s * x[i - 80];
            err += (y[i] - want) * (y[i] - want);
            ref += want * want;
        }
        EXPECT_LT(std::sqrt(err / ref), 1e-2);
        // Output spectrum above 4.2 kHz against the input's own (window leakage).
        std::vector<float> spec_in(kBweSpectraFloats), spec_out(kBweSpectraFloats), work(160);
        double hi_in = 0, hi_out = 0;
        // The analysis reads 400 samples, 80 more than a frame, so the last frame has no full
        // block and is left out.
        for (int32_t f = from + 2; f + 1 < frames; f += 4) {
            // Starts 80 samples earlier than the output block below, so both spectra cover the
            // same stretch of signal despite the delay.
            se_stft_analyze_160_x4(&x[static_cast<size_t>(f) * kN - 80], spec_in.data(), work.data());
            se_stft_analyze_160_x4(&y[static_cast<size_t>(f) * kN], spec_out.data(), work.data());
            for (int32_t s = 0; s < 4; ++s)
                for (int32_t k = 42; k <= 80; ++k)
                    for (int32_t c = 0; c < 2; ++c) {
                        hi_in += std::pow(spec_in[static_cast<size_t>(s * 162 + 2 * k + c)], 2);
                        hi_out += std::pow(spec_out[static_cast<size_t>(s * 162 + 2 * k + c)], 2);
                    }
        }
        // The synthesis scale 0.8 squared is 0.64 in energy; the factor 1.2 leaves a margin of 20
        // %, and the small term covers an input with hardly any leakage.
        EXPECT_LE(hi_out, 0.64 * hi_in * 1.2 + 1e-9);
    }
}

TEST_F(RenderBweModel, FrameStepsAllocateNothing) {
    SeededNets nets;
    const std::vector<float> x = Tones(12, {700}, 0.05f);
    for (int32_t form : {0, 1}) {
        if (form == 1 && !Avx2()) continue;
        UseForm(form);
        Model a(bwe200cls_create(kNnModelEnergies, 0)), b(parcls_create(kNnModelBypass | kNnModelEnergies, 0));
        // Four classifier frames are one model frame, so the band synthesis runs from the second
        // frame on.
        Rec(a)->warmup = 4;
        std::vector<float> y(kN);
        // Opened after the models and the buffer exist and closed before they are destroyed, so
        // their own allocations and frees lie outside the watched stretch.
        qix_test::AudioThreadScope rt("render bandwidth extension frames");
        for (int32_t f = 0; f < 12; ++f) {
            a->process(a.get(), &x[static_cast<size_t>(f) * kN], y.data(), 3);
            // The bypass model gets its two halves in turn, the first on even f and the second on
            // odd f, so the split path is watched as well.
            b->process(b.get(), &x[static_cast<size_t>(f) * kN], y.data(), f % 2 ? 2 : 1);
        }
    }
}

TEST_F(RenderBweModel, RebindClearsTheMaskAndAudioButKeepsClassifierAndCountdowns) {
    UseForm(0);
    Model m(bwe200cls_create(kNoFade, 0));
    const std::vector<float> x = Tones(12, {900}, 0.05f);
    // Twelve frames move the countdowns and the gain away from their start values (the start count
    // is at 88), so a reset that restored them would be noticed.
    Frames(m.get(), x, 0, 12);
    bwe200cls_model* r = Rec(m);
    // A copy taken before the reset, as the record's own classifier state is what the reset might
    // change.
    std::vector<char> cls(static_cast<const char*>(r->cls_state), static_cast<const char*>(r->cls_state) + 44576);
    const int32_t warm = r->warmup, start = r->start_count;
    const float gain = m->out_gain;
    se_model_reset(m.get());
    EXPECT_EQ(std::memcmp(cls.data(), r->cls_state, cls.size()), 0);
    EXPECT_EQ(r->warmup, warm);
    EXPECT_EQ(r->start_count, start);
    EXPECT_EQ(m->out_gain, gain);
    const auto* s = static_cast<const unsigned char*>(m->state);
    // The state, the input history and the synthesis overlap must all be zero together; a leftover
    // in one of them would play old audio into the first frame after the reset.
    EXPECT_TRUE(std::all_of(s, s + kBweMaskStateBytes, [](unsigned char c) { return c == 0; }));
    EXPECT_TRUE(std::all_of(m->history, m->history + kNnModelHistory, [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(r->overlap, r->overlap + 80, [](float v) { return v == 0.0f; }));
}

}  // namespace
