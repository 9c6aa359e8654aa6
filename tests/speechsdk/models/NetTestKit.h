#pragma once
// What the tests of the layer-table networks share: owning pointers for
// records and aligned buffers, weight tables in a network's layout (seeded
// or filled by a rule) and their swap, the ring counters of a state, forward
// runs, the difference measures of the twin checks, and the constructor's
// table of (flags, delay argument) -> delay and history, or refusal.
//
// Threads: test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/runtime/nn_model.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"
#include "support/AudioThreadHarness.h"
#include "support/SanitizerBuild.h"
#include "support/SignalMetrics.h"

namespace model_test {

// Sanitizer builds run the long checks on few frames.
constexpr bool kSanitized = qix_test::kSanitizedBuild;
// Frames of the long twin runs.
constexpr int32_t kTwinFrames = kSanitized ? 24 : 200;

struct DestroyModel {
    void operator()(nn_model* m) const { se_model_destroy(m); }
};
using Model = std::unique_ptr<nn_model, DestroyModel>;
using Destroy = DestroyModel;

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<float[], AlignedFree>;
inline Buffer Aligned(size_t floats) {
    auto* p = static_cast<float*>(std::aligned_alloc(32, (floats * 4 + 31) / 32 * 32));
    std::memset(p, 0, floats * 4);
    return Buffer(p);
}

inline const nn_plan& PlanOf(nn_network& net) {
    EXPECT_TRUE(nn_network_prepare(net));
    return net.plan;
}

// A table in the network's layout (descriptor slot copied from the
// construction) with every value from `fill(block, index)`.
template <typename Fill>
Buffer Table(nn_network& net, Fill fill) {
    const nn_plan& plan = PlanOf(net);
    Buffer t = Aligned(plan.table_bytes / 4 + 2);
    std::memcpy(reinterpret_cast<char*>(t.get()) + plan.descriptor_slot,
                reinterpret_cast<const char*>(nn_network_construction(net)) + plan.descriptor_slot, sizeof(void*));
    for (const nn_block& b : plan.blocks)
        for (int32_t i = 0; i < b.floats; ++i) t[static_cast<size_t>(b.offset + i)] = fill(b, i);
    return t;
}

// Seeded weights scaled by 1/sqrt(fan-in) (a block's values per output
// channel; 4 for the smoothing kernel); biases small.
inline Buffer SeededTable(nn_network& net, uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const nn_plan& plan = PlanOf(net);
    return Table(net, [&](const nn_block& b, int32_t) {
        const nn_layer& l = net.net->layers[b.layer];
        if (b.offset == plan.layer_blocks[static_cast<size_t>(b.layer)].b) return 0.1f * u(g);
        const int32_t fan_in = b.floats / std::max(l.Cout, 1) > 0 && l.kernel != nn_kernel::kConv2dFlatPlane
                                   ? b.floats / l.Cout
                                   : 4;
        return u(g) / std::sqrt(static_cast<float>(fan_in));
    });
}

// Makes the network read `table` for the scope's life.
class UseWeights {
public:
    // Restores the table in use before (a ConstructionWeights' choice survives).
    UseWeights(nn_network& net, const float* table) : net_(net), was_(net.weights) {
        nn_network_use_weights_for_test(net_, table);
    }
    ~UseWeights() { nn_network_use_weights_for_test(net_, was_); }
    UseWeights(const UseWeights&) = delete;
    UseWeights& operator=(const UseWeights&) = delete;

private:
    nn_network& net_;
    const float* was_;
};

// The counter slot of every region (the float after its frames).
inline std::vector<int32_t> Counters(nn_network& net, const void* state) {
    const nn_net& n = *net.net;
    const nn_plan& plan = PlanOf(net);
    std::vector<int32_t> c;
    for (int32_t r = 0; r < n.region_count; ++r) {
        int32_t v;
        std::memcpy(&v,
                    static_cast<const float*>(state) + plan.region_offsets[static_cast<size_t>(r)] +
                        n.regions[r].frames * n.regions[r].frame_floats,
                    4);
        c.push_back(v);
    }
    return c;
}

// Noisy spectra with a moving peak (speech-like), deterministic: `floats`
// values in frames of 81 (real, imaginary) pairs, the peak of frame j at bin
// first_peak + (3 j) mod peak_span.
inline std::vector<float> PeakSpectra(size_t floats, uint32_t seed, int32_t first_peak, int32_t peak_span) {
    std::vector<float> x(floats);
    std::mt19937 g(seed);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (size_t i = 0; i < x.size(); ++i) {
        const int32_t bin = static_cast<int32_t>(i % 162) / 2;
        const int32_t frame = static_cast<int32_t>(i / 162);
        const int32_t peak = first_peak + (frame * 3) % peak_span;
        x[i] = noise(g) + (std::abs(bin - peak) < 3 ? 2.0f : 0.0f);
    }
    return x;
}

using Forward = int32_t (*)(float*, const float*, void*, int32_t, int32_t);

// Forward passes `from` to `to` (inputs of in_floats each), every output
// (out_floats) appended.
inline void RunPasses(Forward fwd, void* state, const std::vector<float>& x, int32_t from, int32_t to,
                      int32_t in_floats, int32_t out_floats, std::vector<float>* out) {
    std::vector<float> y(static_cast<size_t>(out_floats));
    for (int32_t f = from; f < to; ++f) {
        fwd(y.data(), &x[static_cast<size_t>(f) * static_cast<size_t>(in_floats)], state, 0, 0);
        out->insert(out->end(), y.begin(), y.end());
    }
}

// One network with its forward pass's input and output sizes: the helpers
// above bound to it.
struct NetKit {
    nn_network& net;
    int32_t in_floats;
    int32_t out_floats;

    const nn_plan& Plan() const { return PlanOf(net); }
    template <typename Fill>
    Buffer Table(Fill fill) const {
        return model_test::Table(net, fill);
    }
    Buffer SeededTable(uint32_t seed) const { return model_test::SeededTable(net, seed); }
    void RunPasses(Forward fwd, void* state, const std::vector<float>& x, int32_t from, int32_t to,
                   std::vector<float>* out) const {
        model_test::RunPasses(fwd, state, x, from, to, in_floats, out_floats, out);
    }
    std::vector<int32_t> Counters(const void* state) const { return model_test::Counters(net, state); }
};

// The shared signal measures; Rms from index `from` on.
inline double Rms(const std::vector<float>& v, size_t from = 0) {
    return from == 0 ? qix_test::Rms(v) : qix_test::Rms(std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(from), v.end()));
}
inline double MaxDiff(const std::vector<float>& a, const std::vector<float>& b) { return qix_test::MaxAbsDiff(a, b); }

// The network's forward shape for the shared checks.
struct ForwardShape {
    nn_network* net;
    Forward portable;
    Forward avx2;
    int32_t in_floats;
    int32_t out_floats;
    int32_t state_bytes;
};

// Both forms over `calls` inputs of x on zeroed states: outputs within
// 1e-4 of the portable output's RMS (plus 1e-6), ring counters equal, the
// counter slots of plain blocks (no writer keeps a ring there) still zero,
// and a state run half the calls by the portable form and the rest by the
// twin within the same bound. Returns the portable outputs.
inline std::vector<float> ExpectFormsAgree(const ForwardShape& s, const std::vector<float>& x, int32_t calls) {
    const size_t floats = static_cast<size_t>(s.state_bytes) / 4;
    Buffer sp = Aligned(floats), sa = Aligned(floats), sc = Aligned(floats);
    std::vector<float> yp, ya, yc;
    RunPasses(s.portable, sp.get(), x, 0, calls, s.in_floats, s.out_floats, &yp);
    RunPasses(s.avx2, sa.get(), x, 0, calls, s.in_floats, s.out_floats, &ya);
    const double tol = 1e-4 * Rms(yp) + 1e-6;
    EXPECT_GT(Rms(yp), 1e-3) << "seeded weights give a live output";
    EXPECT_LE(MaxDiff(yp, ya), tol);
    const std::vector<int32_t> c = Counters(*s.net, sp.get());
    EXPECT_EQ(c, Counters(*s.net, sa.get()));
    const nn_net& n = *s.net->net;
    for (int32_t r = 0; r < n.region_count; ++r) {
        bool ring = false;
        for (int32_t i = 0; i < n.layer_count; ++i)
            ring = ring || (n.layers[i].out == r && n.regions[r].frames > n.layers[i].steps);
        if (!ring) {
            EXPECT_EQ(c[static_cast<size_t>(r)], 0) << n.regions[r].name;
        }
    }
    RunPasses(s.portable, sc.get(), x, 0, calls / 2, s.in_floats, s.out_floats, &yc);
    RunPasses(s.avx2, sc.get(), x, calls / 2, calls, s.in_floats, s.out_floats, &yc);
    EXPECT_LE(MaxDiff(yp, yc), tol);
    return yp;
}

// Within each form (the twin only where `twin`), the first-part call then
// the second-part call equals the whole call bit for bit, output and state;
// the first part writes no output, the second reads no input.
inline void ExpectSplitEqualsWhole(const ForwardShape& s, const std::vector<float>& x, int32_t calls, bool twin) {
    const size_t floats = static_cast<size_t>(s.state_bytes) / 4;
    for (Forward fwd : {s.portable, s.avx2}) {
        if (fwd == s.avx2 && !twin) continue;
        Buffer whole = Aligned(floats), split = Aligned(floats);
        std::vector<float> a(static_cast<size_t>(s.out_floats)), b(static_cast<size_t>(s.out_floats));
        for (int32_t f = 0; f < calls; ++f) {
            const float* in = &x[static_cast<size_t>(f) * static_cast<size_t>(s.in_floats)];
            fwd(a.data(), in, whole.get(), 0, 0);
            std::fill(b.begin(), b.end(), -7.0f);
            fwd(b.data(), in, split.get(), 1, 0);
            EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](float v) { return v == -7.0f; }))
                << "the first half writes no output";
            fwd(b.data(), nullptr, split.get(), 0, 1);
            ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << "call " << f;
        }
        EXPECT_EQ(std::memcmp(whole.get(), split.get(), floats * 4), 0);
    }
}

// Every model's frame steps inside the audio-thread harness (nothing
// allocated, locked or logged): three frames of process (whole, first part,
// second part), each followed by a passthrough, then one forward pass in
// place over `spectrum_floats` values (not on bypass models).
inline void RunFrameStepsOnAudioThread(std::vector<Model>& models, size_t spectrum_floats, const char* what) {
    std::vector<float> in(static_cast<size_t>(kNnModelFrame), 0.25f), out(static_cast<size_t>(kNnModelFrame));
    std::vector<float> spectrum(spectrum_floats, 0.1f);
    qix_test::AudioThreadScope rt(what);
    for (Model& m : models) {
        ASSERT_NE(m, nullptr);
        for (int32_t f = 0; f < 3; ++f) {
            m->process(m.get(), in.data(), out.data(), f == 1 ? 1 : (f == 2 ? 2 : 3));
            m->passthrough(m.get(), in.data(), out.data(), 3);
        }
        if ((m->flags & kNnModelBypass) == 0) m->forward(spectrum.data(), spectrum.data(), m->state, 0, 0);
    }
}

// One row of a constructor's table: (flags, delay argument) -> delay and
// history length; delay -1: refused.
struct DelayRow {
    uint32_t flags;
    int32_t delay_arg;
    int32_t delay;
    int32_t history_len;
};

// A model's constructor and what every record it makes carries.
struct ConstructorExpect {
    nn_model* (*create)(uint32_t flags, int32_t delay);
    const char* descriptor;
    int32_t state_size;
    nn_model_forward_fn forward[2];  // portable, AVX2
};

// Every row: refused with nothing allocated, or a record with the row's delay
// and history, the descriptor, the state size, a 32-byte aligned state and
// the running form's forward slot; more(record, row) checks the model's own
// fields.
template <class More>
void CheckConstructorRows(const ConstructorExpect& e, const std::vector<DelayRow>& rows, More more) {
    for (const DelayRow& r : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << r.flags << " delay " << r.delay_arg);
        if (r.delay < 0) {
            qix_test::AudioThreadScope nothing_allocated("refused constructor");
            EXPECT_EQ(e.create(r.flags, r.delay_arg), nullptr);
            continue;
        }
        Model m(e.create(r.flags, r.delay_arg));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->delay, r.delay);
        EXPECT_EQ(m->history_len, r.history_len);
        EXPECT_STREQ(m->descriptor, e.descriptor);
        EXPECT_EQ(m->state_size, e.state_size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m->state) % 32, 0u);
        EXPECT_EQ(m->forward, e.forward[se_use_avx2() != 0 ? 1 : 0]);
        more(*m, r);
    }
}

// The run fields a new record starts with.
inline void ExpectFreshRunFields(const nn_model& m) {
    EXPECT_EQ(m.level_db, -70.0f);
    EXPECT_EQ(m.out_gain, 1.0f);
    EXPECT_EQ(m.status, nullptr);
    EXPECT_EQ(m.fade_count, kNnModelFadeSamples);
}

}  // namespace model_test
