// The upper-band denoiser: its layer table's identities, construction and
// refusals, the counter slots the time pools read, both forms on one state,
// the 10 ms split, the output stage and the long filter, the weight
// construction end to end, one-hot wiring along three paths of the U-Net
// and the audio-thread rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dsp/stft/se_stft_160.h"
#include "dsp/stft/se_stft_filter_160.h"
#include "speechsdk/models/se50hf/se50hf.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"
#include "support/AudioThreadHarness.h"
#include "ConstructionWeights.h"
#include "NetTableCheck.h"
#include "NetTestKit.h"

namespace {

using model_test::Aligned;
using model_test::Buffer;
using model_test::Forward;
using model_test::kSanitized;
using model_test::MaxDiff;
using model_test::Model;
using model_test::Rms;

constexpr int32_t kFrames = model_test::kTwinFrames;

constexpr int32_t kN = kNnModelFrame;
// 64,514 weights, 816 biases and the 324 values of K.
constexpr int32_t kWeightValues = 64514 + 816 + 324;

nn_spec160_model* Rec(const Model& m) { return reinterpret_cast<nn_spec160_model*>(m.get()); }

const nn_net& Net() { return *se50hf_network().net; }
const nn_plan& Plan() { return model_test::PlanOf(se50hf_network()); }

int32_t RegionIndex(const char* name) {
    for (int32_t r = 0; r < Net().region_count; ++r)
        if (std::string(Net().regions[r].name) == name) return r;
    ADD_FAILURE() << "no region " << name;
    return 0;
}

Buffer State() { return Aligned(static_cast<size_t>(se50hf_state_size()) / 4); }

template <typename Fill>
Buffer Table(Fill fill) {
    return model_test::Table(se50hf_network(), fill);
}

// Seeded weights scaled by 1/sqrt(fan-in); biases small. K keeps its
// stored (0, 0, 0, 1) unless `random_k`.
Buffer SeededTable(uint32_t seed, bool random_k = true) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const nn_plan& plan = Plan();
    return Table([&](const nn_block& b, int32_t i) {
        const nn_layer& l = Net().layers[b.layer];
        const nn_layer_blocks& lb = plan.layer_blocks[static_cast<size_t>(b.layer)];
        if (b.offset == lb.b) return 0.1f * u(g);
        if (l.kernel == nn_kernel::kConv2dFlatPlane) {
            const float r = u(g) / 2.0f;
            return random_k ? r : (i % 4 == 3 ? 1.0f : 0.0f);
        }
        return u(g) / std::sqrt(static_cast<float>(b.floats / l.Cout));
    });
}

struct UseWeights : model_test::UseWeights {
    explicit UseWeights(const float* t) : model_test::UseWeights(se50hf_network(), t) {}
};

// Noisy spectra with a moving peak (speech-like), deterministic.
std::vector<float> Spectra(int32_t frames, uint32_t seed) {
    return model_test::PeakSpectra(static_cast<size_t>(frames) * kSe50hfInputFloats, seed, 10, 50);
}

// Noise plus a tone, 16 kHz.
std::vector<float> Signal(int32_t frames, uint32_t seed) {
    std::vector<float> in(static_cast<size_t>(frames * kN));
    std::mt19937 g(seed);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (size_t n = 0; n < in.size(); ++n)
        in[n] = noise(g) + 0.4f * static_cast<float>(std::sin(2 * M_PI * 310.0 * static_cast<double>(n) / 16000.0));
    return in;
}

void RunPasses(Forward fwd, void* state, const std::vector<float>& x, int32_t from, int32_t to, std::vector<float>* out) {
    model_test::RunPasses(fwd, state, x, from, to, kSe50hfInputFloats, kSe50hfOutputFloats, out);
}

// The word after each region's frames: a ring's write counter, or the
// unused slot of a plain block.
std::vector<int32_t> Counters(const void* state) { return model_test::Counters(se50hf_network(), state); }
int32_t SlotOf(const void* state, int32_t r) { return Counters(state)[static_cast<size_t>(r)]; }
// Regions some layer writes as a ring (more frames than it writes per call).
std::vector<bool> Rings() {
    std::vector<bool> ring(static_cast<size_t>(Net().region_count), false);
    for (int32_t i = 0; i < Net().layer_count; ++i) {
        const nn_layer& l = Net().layers[i];
        if (!Net().regions[l.out].shared && Net().regions[l.out].frames > l.steps) ring[static_cast<size_t>(l.out)] = true;
    }
    return ring;
}
// Every slot of a plain block is 0.
void ExpectPlainSlotsZero(const void* state, const char* when) {
    const std::vector<bool> ring = Rings();
    for (int32_t r = 0; r < Net().region_count; ++r) {
        if (!ring[static_cast<size_t>(r)]) {
            EXPECT_EQ(SlotOf(state, r), 0) << Net().regions[r].name << " " << when;
        }
    }
}

bool TwinRuns() { return se_use_avx2() != 0; }

// A model of the chosen form (the AVX2 flag is process-wide: set it
// explicitly around the creation).
Model Create(bool avx2, uint32_t flags, int32_t delay = 0) {
    se_clear_avx2_for_test();
    if (avx2) se_set_avx2(1);
    Model m(se50hf_create(flags, delay));
    se_set_avx2(1);
    return m;
}

TEST(Se50hf, LayerTablePassesTheIdentityCheck) {
    const nn_net& net = Net();
    EXPECT_EQ(net.layer_count, 69);
    EXPECT_EQ(net.split, 22);
    EXPECT_EQ(se50hf_state_size(), 746240);
    const std::vector<std::string> faults =
        model_test::CheckNetTable(net, {se50hf_state_size(), kWeightValues}, nn_network_construction(se50hf_network()));
    for (const std::string& f : faults) ADD_FAILURE() << f;
    // Rings are laid out as the network's description reserves them (bytes
    // with the counter and the 32-byte rounding).
    struct Ring {
        const char* name;
        int32_t bytes;
    };
    const Ring rings[] = {{"R1", 7808},   {"R5", 23648},  {"R8", 39392},  {"R9", 13472},  {"R10", 18848},
                          {"R11", 12704}, {"R12", 27488}, {"R13", 10400}, {"R14", 46112}, {"R15", 147872},
                          {"R16", 12704}, {"R17", 75296}, {"R18", 15168}, {"R19", 89248}, {"R20", 11840},
                          {"R21", 90752}, {"R22", 15584}};
    const std::vector<bool> ring = Rings();
    int32_t ring_count = 0;
    for (const Ring& r : rings) {
        const int32_t i = RegionIndex(r.name);
        EXPECT_TRUE(ring[static_cast<size_t>(i)]) << r.name;
        EXPECT_EQ(nn_region_floats(net.regions[i]) * 4, r.bytes) << r.name;
    }
    for (bool b : ring) ring_count += b ? 1 : 0;
    EXPECT_EQ(ring_count, 17);
    // The shared blocks and the flat mask block too.
    const Ring blocks[] = {{"R2", 18176}, {"R3", 7904}, {"R4", 10784}, {"R6", 7904}, {"R7", 22336}, {"R23", 2624}};
    for (const Ring& r : blocks) EXPECT_EQ(nn_region_floats(net.regions[RegionIndex(r.name)]) * 4, r.bytes) << r.name;
    // 35 layers' weights then bias, then K: 65,740 floats with the padding
    // between blocks.
    const nn_plan& plan = Plan();
    EXPECT_EQ(plan.blocks.size(), 71u);
    EXPECT_EQ(plan.blocks.back().offset + plan.blocks.back().floats, 65740);
    EXPECT_LT(plan.layer_blocks[0].w, plan.layer_blocks[0].b);
    EXPECT_EQ(plan.blocks.back().floats, 324);
    EXPECT_EQ(plan.blocks.back().layer, 67);
    EXPECT_EQ(plan.layer_blocks[68].w, plan.layer_blocks[67].w);
    EXPECT_EQ(plan.layer_blocks[35].w + 8064, plan.layer_blocks[35].b) << "layer 36: 112 -> 48 in 2 groups";
}

TEST(Se50hf, ConstructionDerivesDelayHistoryDescriptorOrRefuses) {
    struct Row {
        uint32_t flags;
        int32_t delay_arg;
        int32_t delay;  // -1: refused
        int32_t history_len;
    };
    const Row rows[] = {
        {0, 0, 80, 160},    {kNnModelLongDelay, 0, 159, 239},     {0, 100, 100, 180}, {0, 81, 81, 161},
        {0, 159, 159, 239}, {0, 50, 80, 160},                     {0, -5, 80, 160},   {kNnModelLongDelay, 120, 120, 200},
        {0, 160, -1, 0},    {kNnModelLongDelay, 1000, -1, 0},     {0, INT32_MAX, -1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << r.flags << " delay " << r.delay_arg);
        if (r.delay < 0) {
            qix_test::AudioThreadScope nothing_allocated("refused constructor");
            EXPECT_EQ(se50hf_create(r.flags, r.delay_arg), nullptr);
            continue;
        }
        Model m(se50hf_create(r.flags, r.delay_arg));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->delay, r.delay);
        EXPECT_EQ(m->history_len, r.history_len);
        EXPECT_EQ(m->frame_len, r.history_len);
        EXPECT_STREQ(m->descriptor, "qix_se50hf.nnw : SE_CLS_FM50 : ver=8");
        EXPECT_EQ(m->state_size, se50hf_state_size());
        EXPECT_EQ(m->level_db, -70.0f);
        EXPECT_EQ(m->out_gain, 1.0f);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m->state) % 32, 0u);
        EXPECT_EQ(m->destroy, se50hf_destroy);
        EXPECT_EQ(m->bind, se50hf_bind);
    }
    for (bool avx2 : {false, true}) {
        if (avx2 && !TwinRuns()) continue;
        Model m = Create(avx2, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->forward, avx2 ? se50hf_forward_avx2 : se50hf_forward);
        EXPECT_EQ(m->process, avx2 ? se50hf_process_avx2 : se50hf_process);
        EXPECT_EQ(m->passthrough, avx2 ? se50hf_passthrough_avx2 : se50hf_passthrough);
    }
    se50hf_destroy(nullptr);
}

// The time pools (layers 12 and 21) read the skip frames in R7 and R4 as
// rings of twice the frames they pool, so they read the word after each
// block as a write counter; no layer may ever write it.
TEST(Se50hf, CounterSlotsThePoolsReadStayZeroForTheLifeOfTheState) {
    const Buffer table = SeededTable(3);
    UseWeights use(table.get());
    const int32_t r7s = RegionIndex("R7"), r4s = RegionIndex("R4");
    // The slot matters: a stray value moves the pooled window.
    {
        const std::vector<float> x = Spectra(2, 1);
        Buffer a = State(), b = State();
        std::vector<float> ya, yb;
        RunPasses(se50hf_forward, a.get(), x, 0, 1, &ya);
        std::memcpy(b.get(), a.get(), static_cast<size_t>(se50hf_state_size()));
        const int32_t one = 1;
        std::memcpy(b.get() + Plan().region_offsets[static_cast<size_t>(r7s)] + 4 * 41 * 34, &one, 4);
        RunPasses(se50hf_forward, a.get(), x, 1, 2, &ya);
        RunPasses(se50hf_forward, b.get(), x, 1, 2, &yb);
        EXPECT_NE(ya, yb);
    }
    const int32_t frames = std::min(kFrames, 40);
    const std::vector<float> in = Signal(frames, 2);
    for (bool avx2 : {false, true}) {
        if (avx2 && !TwinRuns()) continue;
        Model m = Create(avx2, kNnModelEnergies);
        ASSERT_NE(m, nullptr);
        std::vector<float> out(static_cast<size_t>(kN));
        for (int32_t f = 0; f < frames; ++f) {
            const float* block = &in[static_cast<size_t>(f * kN)];
            if (f % 2 == 0) {
                m->process(m.get(), block, out.data(), 3);
            } else {
                m->process(m.get(), block, out.data(), 1);
                m->process(m.get(), block, out.data(), 2);
            }
            if (f == frames / 2) se_model_reset(m.get());
            ASSERT_EQ(SlotOf(m->state, r7s), 0) << "frame " << f;
            ASSERT_EQ(SlotOf(m->state, r4s), 0) << "frame " << f;
        }
        ExpectPlainSlotsZero(m->state, "after the run");
    }
}

TEST(Se50hf, FormsAgreeOnCopiesOfOneStateAndContinueEachOther) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    const Buffer table = SeededTable(7);
    UseWeights use(table.get());
    // Equal counters, plain slots zero, half the run portable and the rest AVX2.
    model_test::ExpectFormsAgree({&se50hf_network(), se50hf_forward, se50hf_forward_avx2, kSe50hfInputFloats,
                                  kSe50hfOutputFloats, se50hf_state_size()},
                                 Spectra(kFrames, 5), kFrames);

    // The process steps of both forms on copies of one record.
    const std::vector<float> in = Signal(std::min(kFrames, 40), 9);
    Model mp = Create(false, 0), ma = Create(true, 0);
    ASSERT_NE(mp, nullptr);
    ASSERT_NE(ma, nullptr);
    std::vector<float> op(in.size()), oa(in.size());
    for (size_t f = 0; f * kN < in.size(); ++f) {
        mp->process(mp.get(), &in[f * kN], &op[f * kN], 3);
        ma->process(ma.get(), &in[f * kN], &oa[f * kN], 3);
    }
    EXPECT_LE(MaxDiff(op, oa), 1e-4 * Rms(op) + 1e-6);
    EXPECT_EQ(Counters(mp->state), Counters(ma->state));
}

TEST(Se50hf, SplitCallEqualsTheWholeCallBitForBit) {
    const Buffer table = SeededTable(9);
    UseWeights use(table.get());
    const int32_t frames = kSanitized ? 6 : 12;
    const std::vector<float> x = Spectra(frames, 6);
    const size_t bytes = static_cast<size_t>(se50hf_state_size());
    for (Forward fwd : {se50hf_forward, se50hf_forward_avx2}) {
        if (fwd == se50hf_forward_avx2 && !TwinRuns()) continue;
        Buffer whole = State(), split = State();
        std::vector<float> a(kSe50hfOutputFloats), b(kSe50hfOutputFloats, -7.0f);
        for (int32_t f = 0; f < frames; ++f) {
            const float* in = &x[static_cast<size_t>(f) * kSe50hfInputFloats];
            fwd(a.data(), in, whole.get(), 0, 0);
            std::fill(b.begin(), b.end(), -7.0f);
            fwd(b.data(), in, split.get(), 1, 0);
            EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](float v) { return v == -7.0f; }))
                << "the first half writes no output";
            fwd(b.data(), nullptr, split.get(), 0, 1);  // the second half reads no input
            ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << "frame " << f;
        }
        EXPECT_EQ(std::memcmp(whole.get(), split.get(), bytes), 0);
    }
    // The process step in the 10 ms mode: modes 1 then 2 equal mode 3.
    const std::vector<float> in = Signal(frames, 3);
    for (bool avx2 : {false, true}) {
        if (avx2 && !TwinRuns()) continue;
        Model m3 = Create(avx2, kNnModelEnergies), m12 = Create(avx2, kNnModelEnergies);
        ASSERT_NE(m3, nullptr);
        ASSERT_NE(m12, nullptr);
        std::vector<float> o3(static_cast<size_t>(kN)), o12(static_cast<size_t>(kN));
        for (int32_t f = 0; f < frames; ++f) {
            std::vector<float> block(&in[static_cast<size_t>(f * kN)], &in[static_cast<size_t>((f + 1) * kN)]);
            m3->process(m3.get(), block.data(), o3.data(), 3);
            m12->process(m12.get(), block.data(), block.data(), 1);
            m12->process(m12.get(), block.data(), block.data(), 2);  // in place
            ASSERT_EQ(std::memcmp(o3.data(), block.data(), o3.size() * 4), 0) << "frame " << f;
        }
        EXPECT_EQ(std::memcmp(m3->state, m12->state, bytes), 0);
        EXPECT_EQ(std::memcmp(Rec(m3)->filters, Rec(m12)->filters, sizeof Rec(m3)->filters), 0);
        EXPECT_EQ(m3->in_energy, m12->in_energy);
        EXPECT_EQ(m3->removed_energy, m12->removed_energy);
    }
}

// With K = (0, 0, 0, 1) the gain frame is the newest mask frame exactly;
// K's taps run oldest frame first.
TEST(Se50hf, OutputStageTakesTheMaskFrameKSelects) {
    const std::vector<float> x = Spectra(3, 11);
    const int32_t mask = RegionIndex("R7");  // layer 66 writes the mask there
    const nn_plan& plan = Plan();
    for (int32_t tap = 0; tap < 4; ++tap) {
        SCOPED_TRACE(testing::Message() << "K tap " << tap);
        Buffer table = SeededTable(13, false);
        for (int32_t b = 0; b < 81; ++b)
            for (int32_t k = 0; k < 4; ++k)
                table[static_cast<size_t>(plan.layer_blocks[67].w + 4 * b + k)] = k == tap ? 1.0f : 0.0f;
        UseWeights use(table.get());
        for (Forward fwd : {se50hf_forward, se50hf_forward_avx2}) {
            if (fwd == se50hf_forward_avx2 && !TwinRuns()) continue;
            Buffer s = State();
            std::vector<float> y;
            RunPasses(fwd, s.get(), x, 0, 3, &y);
            const float* m = s.get() + plan.region_offsets[static_cast<size_t>(mask)] + tap * 81 * 2;
            double live = 0;
            for (int32_t i = 0; i < kSe50hfOutputFloats; ++i) {
                ASSERT_EQ(y[static_cast<size_t>(2 * kSe50hfOutputFloats + i)], m[i]) << "bin " << i / 2 << " part " << i % 2;
                live += std::fabs(m[i]);
            }
            EXPECT_GT(live, 0.0);
        }
    }
}

// After a mode-3 call spec_buf frame 0 holds the gain frame and frames 1-3
// the call's analysis spectra; the long filter makes one filter from frame 0
// and blends the previous filter's sum into the new one's over 320 samples.
TEST(Se50hf, ProcessMakesOneFilterPerFrameFromGainFrameZeroAndBlendsOver320Samples) {
    const Buffer table = SeededTable(17);
    UseWeights use(table.get());
    const std::vector<float> in = Signal(4, 21);
    for (bool avx2 : {false, true}) {
        if (avx2 && !TwinRuns()) continue;
        SCOPED_TRACE(testing::Message() << "avx2 " << avx2);
        Model m = Create(avx2, kNnModelNoFadeIn);
        ASSERT_NE(m, nullptr);
        nn_spec160_model* r = Rec(m);
        std::vector<float> out(static_cast<size_t>(kN));
        for (int32_t f = 0; f < 4; ++f) {
            const float* block = &in[static_cast<size_t>(f * kN)];
            // The window the step works on: the kept history then the new block.
            std::vector<float> x(r->base.history, r->base.history + m->history_len);
            x.insert(x.end(), block, block + kN);
            const std::vector<float> prev(r->filters + r->filter_pos, r->filters + r->filter_pos + 160);
            const int32_t pos_before = r->filter_pos;
            m->process(m.get(), block, out.data(), 3);
            EXPECT_EQ(r->filter_pos, pos_before == 160 ? 0 : 160);
            // Frames 1-3: the analysis of x[80..480).
            std::vector<float> spectra(kSe50hfInputFloats), work(321);
            se_stft_analyze_160_x4(&x[80], spectra.data(), work.data());
            for (int32_t i = kNnSpec160Frame; i < kSe50hfInputFloats; ++i)
                ASSERT_NEAR(r->spec_buf[i], spectra[static_cast<size_t>(i)], 1e-5f * (1.0f + std::fabs(spectra[static_cast<size_t>(i)])))
                    << "float " << i;
            // The new filter is the design of gain frame 0.
            std::vector<float> gains(r->spec_buf, r->spec_buf + kNnSpec160Frame), taps(160);
            se_stft_detail::design_filter_160(gains.data(), taps.data());
            ASSERT_EQ(std::memcmp(taps.data(), r->filters + r->filter_pos, 160 * 4), 0);
            for (int32_t i = 0; i < kN; ++i) {
                double a = 0, b = 0;
                for (int32_t k = 0; k < 160; ++k) {
                    a += static_cast<double>(x[static_cast<size_t>(i + 1 + k)]) * prev[static_cast<size_t>(k)];
                    b += static_cast<double>(x[static_cast<size_t>(i + 1 + k)]) * taps[static_cast<size_t>(k)];
                }
                const double w = (i + 1) / 320.0;
                ASSERT_NEAR(out[static_cast<size_t>(i)], (1 - w) * a + w * b, 2e-6) << "frame " << f << " sample " << i;
            }
        }
    }
}

TEST(Se50hf, ConstructionGivesEdgeHalvedUnitGainsAndDelaysTheInput) {
    Plan();
    const model_test::ConstructionWeights constructions;  // the default is the trained table
    const std::vector<float> x = Spectra(3, 8);
    for (Forward fwd : {se50hf_forward, se50hf_forward_avx2}) {
        if (fwd == se50hf_forward_avx2 && !TwinRuns()) continue;
        Buffer s = State();
        std::vector<float> y;
        RunPasses(fwd, s.get(), x, 0, 3, &y);
        for (int32_t call = 0; call < 3; ++call)
            for (int32_t bin = 0; bin < 81; ++bin) {
                const size_t at = static_cast<size_t>(call * kSe50hfOutputFloats + 2 * bin);
                // tanh(-10) may round one ulp short of -1.
                ASSERT_NEAR(y[at], bin == 0 || bin == 80 ? 0.5f : 1.0f, 1.2e-7f) << "call " << call << " bin " << bin;
                ASSERT_EQ(y[at + 1], 0.0f);
            }
    }
    // The process step: after the fade-in the input at the model's delay
    // times the synthesis window's centre tap; the passthrough (the newest
    // filter frozen) gives the same; bypass gives the delayed input itself.
    const double centre = std::sin(79.0 * M_PI / 160.0);
    const int32_t frames = kSanitized ? 5 : 8;
    const std::vector<float> in = Signal(frames, 4);
    for (auto [flags, delay] : {std::pair<uint32_t, int32_t>{0, 0}, {kNnModelLongDelay, 0}, {0, 123}}) {
        for (bool avx2 : {false, true}) {
            if (avx2 && !TwinRuns()) continue;
            SCOPED_TRACE(testing::Message() << "flags " << flags << " delay " << delay << " avx2 " << avx2);
            Model m = Create(avx2, flags | kNnModelNoFadeIn, delay);
            Model b = Create(avx2, flags | kNnModelNoFadeIn | kNnModelBypass, delay);
            ASSERT_NE(m, nullptr);
            ASSERT_NE(b, nullptr);
            std::vector<float> out(in.size()), bypass(in.size());
            for (size_t f = 0; f < static_cast<size_t>(frames); ++f) {
                if (f + 2 < static_cast<size_t>(frames))
                    m->process(m.get(), &in[f * kN], &out[f * kN], 3);
                else
                    m->passthrough(m.get(), &in[f * kN], &out[f * kN], 3);
                b->process(b.get(), &in[f * kN], &bypass[f * kN], 3);
            }
            const size_t d = static_cast<size_t>(m->delay);
            double worst = 0;
            for (size_t n = 2 * kN; n < out.size(); ++n) worst = std::max(worst, std::fabs(out[n] - centre * in[n - d]));
            EXPECT_LT(worst, 2e-6);
            for (size_t n = 0; n < in.size(); ++n) ASSERT_EQ(bypass[n], n < d ? 0.0f : in[n - d]) << n;
        }
    }
}

// The fade-in: over the first 16,000 samples after creation the output is
// blended from the delayed input toward the network's output with the
// input's weight ((16000 - n) / 16000)^3; afterwards it is the network's
// output.
TEST(Se50hf, FadeInBlendsFromTheDelayedInputToTheNetworkOutput) {
    const Buffer table = SeededTable(23);
    UseWeights use(table.get());
    // Under the sanitizers the first 8 frames of the blend only.
    const int32_t frames = kSanitized ? 8 : kNnModelFadeSamples / kN + 2;
    const std::vector<float> in = Signal(frames, 31);
    Model fade = Create(false, 0), net = Create(false, kNnModelNoFadeIn);
    ASSERT_NE(fade, nullptr);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(fade->fade_count, kNnModelFadeSamples);
    EXPECT_EQ(net->fade_count, 0);
    std::vector<float> a(static_cast<size_t>(kN)), b(static_cast<size_t>(kN));
    const size_t d = static_cast<size_t>(fade->delay);
    int32_t seen = 0;
    for (int32_t f = 0; f < frames; ++f) {
        fade->process(fade.get(), &in[static_cast<size_t>(f * kN)], a.data(), 3);
        net->process(net.get(), &in[static_cast<size_t>(f * kN)], b.data(), 3);
        for (int32_t i = 0; i < kN; ++i) {
            const size_t n = static_cast<size_t>(f * kN + i);
            if (n >= static_cast<size_t>(kNnModelFadeSamples)) {
                ASSERT_EQ(a[static_cast<size_t>(i)], b[static_cast<size_t>(i)]) << "sample " << n;
                continue;
            }
            const double ref = n < d ? 0.0 : in[n - d];
            const double gap = ref - b[static_cast<size_t>(i)];
            if (std::fabs(gap) < 0.05) continue;  // the weight is not observable here
            const double w = (a[static_cast<size_t>(i)] - b[static_cast<size_t>(i)]) / gap;
            const double want = std::pow((kNnModelFadeSamples - static_cast<double>(n)) / kNnModelFadeSamples, 3);
            ASSERT_NEAR(w, want, 1e-3) << "sample " << n;
            ++seen;
        }
    }
    EXPECT_GT(seen, 100);
    if (!kSanitized) {
        EXPECT_EQ(fade->fade_count, 0);
    }
}

// Groups and dilations of the layers that have them, as the network's
// layer list describes each operation (not read from the layer table, so
// a row that disagrees moves the impulse away from where the path expects
// it): {layer, groups, dilation}.
struct Op {
    int32_t layer, g, dil;
};
constexpr Op kOps[] = {
    {2, 1, 1},   {4, 2, 0},   {5, 2, 0},   {6, 3, 0},   {7, 3, 4},   {8, 3, 0},   {9, 3, 0},   {10, 4, 0},
    {11, 4, 8},  {13, 2, 0},  {14, 2, 0},  {15, 2, 0},  {16, 2, 4},  {17, 2, 0},  {18, 2, 0},  {19, 4, 0},
    {20, 4, 6},  {23, 4, 0},  {24, 4, 4},  {25, 4, 0},  {26, 4, 0},  {27, 4, 0},  {28, 4, 6},  {31, 1, 4},
    {33, 1, 14}, {35, 2, 0},  {36, 2, 14}, {37, 2, 0},  {38, 2, 0},  {39, 2, 0},  {40, 2, 4},  {43, 4, 0},
    {44, 4, 6},  {45, 2, 0},  {46, 2, 0},  {47, 2, 0},  {48, 2, 4},  {51, 2, 0},  {52, 2, 6},  {53, 3, 0},
    {54, 3, 0},  {55, 3, 0},  {56, 3, 4},  {57, 2, 0},  {58, 2, 0},  {60, 2, 0},  {61, 2, 8},  {62, 2, 0},
    {63, 2, 0},  {64, 1, 4},
};
Op OpOf(int32_t layer) {
    for (const Op& o : kOps)
        if (o.layer == layer) return o;
    return Op{layer, 1, 0};
}

// One-hot routing along a path of layers (numbers from 1): every layer on
// it passes one channel to one channel (the next channel, within the group
// for a grouped one, so the shuffles see channels other than their fixed
// first and last), the frequency convolutions at their centre tap,
// the time convolutions at `tap`; everything else stays zero. Writes the
// weights into `table` (when given) and returns the frames and bins an
// impulse at spectrum frame n0, bin b0 (real part) reaches in the mask, by
// the pools' and upsamplers' maps and the taps' lags alone.
struct Reach {
    std::set<int32_t> frames, bins;
    int32_t rate = 1;  // spectrum frames per frame of the level the path ends at
};
Reach Route(const std::vector<int32_t>& path, int32_t tap, float* table, int32_t n0, int32_t b0) {
    const nn_net& net = Net();
    const nn_plan& plan = Plan();
    Reach r;
    r.frames = {n0};
    r.bins = {b0};
    int32_t ch = 0;
    int32_t base = 0;  // channel offset a concatenation gives the next reader
    auto set = [&](int32_t layer, int32_t at) {
        if (table != nullptr) table[static_cast<size_t>(plan.layer_blocks[static_cast<size_t>(layer - 1)].w + at)] = 1.0f;
    };
    auto map_frames = [&](auto fn) {
        std::set<int32_t> s;
        for (int32_t f : r.frames) fn(f, &s);
        r.frames = s;
    };
    for (int32_t layer : path) {
        const nn_layer& l = net.layers[layer - 1];
        const Op op = OpOf(layer);
        const int32_t in = ch + base;
        base = 0;
        switch (l.kernel) {
            case nn_kernel::kFconv3Relu:
            case nn_kernel::kFconv3Tanh:
            case nn_kernel::kTconv3Relu: {
                const int32_t o = (in + 1) % l.Cout;
                const bool time = l.kernel == nn_kernel::kTconv3Relu;
                set(layer, (o * 3 + (time ? tap : 1)) * l.Cin + in);
                if (time) map_frames([&](int32_t f, std::set<int32_t>* s) { s->insert(f + (2 - tap) * op.dil); });
                ch = o;
                break;
            }
            case nn_kernel::kGfconv3Relu:
            case nn_kernel::kGtconv3Relu: {
                const int32_t gi = l.Cin / op.g, go = l.Cout / op.g;
                const int32_t o = in / gi * go + (in % gi + 1) % go;
                const bool time = l.kernel == nn_kernel::kGtconv3Relu;
                set(layer, (o * 3 + (time ? tap : 1)) * gi + in % gi);
                if (time) map_frames([&](int32_t f, std::set<int32_t>* s) { s->insert(f + (2 - tap) * op.dil); });
                ch = o;
                break;
            }
            case nn_kernel::kChannelShuffle: {
                const int32_t n = l.Cin / op.g;
                ch = in % n * op.g + in / n;
                break;
            }
            case nn_kernel::kMaxpoolF2:
            case nn_kernel::kMaxpoolTf2: {
                std::set<int32_t> s;
                for (int32_t b : r.bins) s.insert(l.F % 2 == 1 ? (b + 1) / 2 : b / 2);
                r.bins = s;
                if (l.kernel == nn_kernel::kMaxpoolTf2) {
                    map_frames([](int32_t f, std::set<int32_t>* t) { t->insert(f / 2); });
                    r.rate *= 2;
                }
                ch = in;
                break;
            }
            case nn_kernel::kFupsample2Concat:
            case nn_kernel::kUpsample2Concat: {
                std::set<int32_t> s;
                for (int32_t b : r.bins) {
                    s.insert(2 * b);
                    if (b < l.F - 1) s.insert(2 * b + 1);
                }
                r.bins = s;
                if (l.kernel == nn_kernel::kUpsample2Concat) {
                    map_frames([](int32_t f, std::set<int32_t>* t) {
                        t->insert(2 * f);
                        t->insert(2 * f + 1);
                    });
                    r.rate /= 2;
                }
                ch = in;
                base = l.param;
                break;
            }
            case nn_kernel::kPwconvLinear:
                set(layer, 1 * l.Cin + in);  // into the imaginary part
                ch = 1;
                break;
            default:
                ADD_FAILURE() << "layer " << layer << " cannot be on a path";
        }
    }
    return r;
}

// The impulse comes out as tanh(0.5) in the imaginary gain exactly where
// the path's maps put it and nowhere else: a wrong offset, dilation, group,
// shuffle or concatenation channel in any row on the path moves it.
TEST(Se50hf, OneHotWiringReturnsTheImpulseWhereThePathPutsIt) {
    auto range = [](int32_t a, int32_t b, std::vector<int32_t> v = {}) {
        for (int32_t i = a; i <= b; ++i) v.push_back(i);
        return v;
    };
    struct Case {
        const char* name;
        std::vector<int32_t> path;
        int32_t tap;  // 2: the newest frame
    };
    const Case cases[] = {
        {"81-bin skip", range(60, 66, range(1, 2)), 0},
        {"41-bin skip", range(51, 66, range(1, 11)), 1},
        {"whole U", range(1, 66), 2},
        {"whole U, dilated taps", range(1, 66), 1},
    };
    constexpr int32_t b0 = 37;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A start frame whose path reaches a newest frame of some call (the
        // one K passes on).
        int32_t n0 = 8;
        Reach r;
        for (; n0 < 12; ++n0) {
            r = Route(c.path, c.tap, nullptr, n0, b0);
            if (std::any_of(r.frames.begin(), r.frames.end(), [](int32_t f) { return f % 4 == 3; })) break;
        }
        ASSERT_LT(n0, 12);
        ASSERT_EQ(r.rate, 1);
        Buffer table = Table([](const nn_block&, int32_t) { return 0.0f; });
        Route(c.path, c.tap, table.get(), n0, b0);
        const nn_plan& plan = Plan();
        for (int32_t b = 0; b < 81; ++b) table[static_cast<size_t>(plan.layer_blocks[67].w + 4 * b + 3)] = 1.0f;
        UseWeights use(table.get());
        const int32_t calls = *r.frames.rbegin() / 4 + 2;
        if (kSanitized && calls > 20) continue;  // the long lags only in the plain build
        std::vector<float> x(static_cast<size_t>(calls) * kSe50hfInputFloats);
        x[static_cast<size_t>(n0 * kNnSpec160Frame + 2 * b0)] = 0.5f;
        for (Forward fwd : {se50hf_forward, se50hf_forward_avx2}) {
            if (fwd == se50hf_forward_avx2 && !TwinRuns()) continue;
            Buffer s = State();
            std::vector<float> y;
            RunPasses(fwd, s.get(), x, 0, calls, &y);
            int32_t hits = 0;
            for (int32_t k = 0; k < calls; ++k)
                for (int32_t b = 0; b < 81; ++b)
                    for (int32_t part = 0; part < 2; ++part) {
                        const float v = y[static_cast<size_t>(k * kSe50hfOutputFloats + 2 * b + part)];
                        const bool hit = part == 1 && r.frames.count(4 * k + 3) != 0 && r.bins.count(b) != 0;
                        if (hit) {
                            ++hits;
                            EXPECT_NEAR(v, std::tanh(0.5f), 1e-6f) << "call " << k << " bin " << b;
                        } else {
                            ASSERT_EQ(v, 0.0f) << "call " << k << " bin " << b << " part " << part;
                        }
                    }
            EXPECT_GT(hits, 0);
        }
    }
}

TEST(Se50hf, FrameStepsAllocateNothingOnTheAudioThread) {
    std::vector<Model> models;
    for (bool avx2 : {false, true}) {
        if (avx2 && !TwinRuns()) continue;
        models.push_back(Create(avx2, kNnModelEnergies));
    }
    model_test::RunFrameStepsOnAudioThread(models, kSe50hfInputFloats, "se50hf frame steps");
}

}  // namespace
