#pragma once
// What the tests of the layer-table networks share (header only): the
// sanitizer switch, an owning model pointer, aligned buffers, weight tables
// in a network's plan layout (filled by a function, or seeded and scaled by
// 1/sqrt(fan-in)) and their installation, forward runs over a spectrum
// sequence, the rings' write counters, and the RMS and worst-difference
// figures of the twin checks.
//
// Threads: test thread only.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/runtime/se_model.h"

namespace model_test {

// Under the sanitizers every forward pass costs about ten times more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Destroy {
    void operator()(nn_model* m) const { se_model_destroy(m); }
};
using Model = std::unique_ptr<nn_model, Destroy>;

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<float[], AlignedFree>;
// Zero-filled, 32-byte aligned.
inline Buffer Aligned(size_t floats) {
    auto* p = static_cast<float*>(std::aligned_alloc(32, (floats * 4 + 31) / 32 * 32));
    std::memset(p, 0, floats * 4);
    return Buffer(p);
}

// Makes a network read `table` for the scope's life.
class UseWeights {
public:
    UseWeights(nn_network& net, const float* table) : m_net(net) { nn_network_use_weights_for_test(net, table); }
    ~UseWeights() { nn_network_use_weights_for_test(m_net, nullptr); }
    UseWeights(const UseWeights&) = delete;
    UseWeights& operator=(const UseWeights&) = delete;

private:
    nn_network& m_net;
};

using Forward = int32_t (*)(float*, const float*, void*, int32_t, int32_t);

// One network with its forward pass's input and output sizes.
struct NetKit {
    nn_network& net;
    int32_t in_floats;
    int32_t out_floats;

    const nn_plan& Plan() const {
        EXPECT_TRUE(nn_network_prepare(net));
        return net.plan;
    }

    // A table in the plan's layout (descriptor slot copied from the
    // construction) with every block value from `fill(block, index)`.
    template <typename Fill>
    Buffer Table(Fill fill) const {
        const nn_plan& plan = Plan();
        Buffer t = Aligned(plan.table_bytes / 4 + 2);
        std::memcpy(reinterpret_cast<char*>(t.get()) + plan.descriptor_slot,
                    reinterpret_cast<const char*>(nn_network_construction(net)) + plan.descriptor_slot, sizeof(void*));
        for (const nn_block& b : plan.blocks)
            for (int32_t i = 0; i < b.floats; ++i) t[static_cast<size_t>(b.offset + i)] = fill(b, i);
        return t;
    }

    // Seeded weights scaled by 1/sqrt(fan-in) (the smoothing taps: 4); biases small.
    Buffer SeededTable(uint32_t seed) const {
        std::mt19937 g(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        const nn_plan& plan = Plan();
        return Table([&](const nn_block& b, int32_t) {
            const nn_layer& l = net.net->layers[b.layer];
            if (b.offset == plan.layer_blocks[static_cast<size_t>(b.layer)].b) return 0.1f * u(g);
            const int32_t fan_in = l.kernel == nn_kernel::kConv2dFlatPlane ? 4 : b.floats / std::max(l.Cout, 1);
            return u(g) / std::sqrt(static_cast<float>(std::max(fan_in, 1)));
        });
    }

    // Whole forward passes [from, to) of the inputs in `x` on `state`,
    // appending every output.
    void RunPasses(Forward fwd, void* state, const std::vector<float>& x, int32_t from, int32_t to,
                   std::vector<float>* out) const {
        std::vector<float> y(static_cast<size_t>(out_floats));
        for (int32_t f = from; f < to; ++f) {
            fwd(y.data(), &x[static_cast<size_t>(f) * static_cast<size_t>(in_floats)], state, 0, 0);
            out->insert(out->end(), y.begin(), y.end());
        }
    }

    // The counter slot of every region (the float after its frames).
    std::vector<int32_t> Counters(const void* state) const {
        const nn_plan& plan = Plan();
        std::vector<int32_t> c;
        for (int32_t r = 0; r < net.net->region_count; ++r) {
            const nn_region& reg = net.net->regions[r];
            int32_t v;
            std::memcpy(&v,
                        static_cast<const float*>(state) + plan.region_offsets[static_cast<size_t>(r)] +
                            reg.frames * reg.frame_floats,
                        4);
            c.push_back(v);
        }
        return c;
    }
};

inline double Rms(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += static_cast<double>(x) * x;
    return std::sqrt(s / static_cast<double>(v.size()));
}

inline double MaxDiff(const std::vector<float>& a, const std::vector<float>& b) {
    double w = 0;
    for (size_t i = 0; i < a.size(); ++i) w = std::max(w, std::fabs(static_cast<double>(a[i]) - b[i]));
    return w;
}

}  // namespace model_test
