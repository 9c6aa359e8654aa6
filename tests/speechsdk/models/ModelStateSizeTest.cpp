// The networks' state sizes: each denoiser (and the transmit extension's
// spectral network) reports its fixed size, its record holds
// a state of exactly that size, and its forward pass and frame steps stay
// inside it. The forward passes run on a state with guard words on both
// sides (any build); the frame steps run on the constructor's own
// allocation of exactly the state size, which the sanitizer builds watch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "NetTestKit.h"
#include "speechsdk/models/se100/se100.h"
#include "speechsdk/models/se1300/se1300.h"
#include "speechsdk/models/se1300tmr/se1300tmr.h"
#include "speechsdk/models/se200/se200.h"
#include "speechsdk/models/se200tmr/se200tmr.h"
#include "speechsdk/models/se50hf/se50hf.h"
#include "speechsdk/models/txbwe/txbwe_net2.h"

namespace {

struct StatedModel {
    const char* name;
    nn_network& (*network)();
    model_test::Forward forward[2];
    int32_t (*state_size)();
    nn_model* (*create)(uint32_t, int32_t);
    int32_t stated;  // bytes
    int32_t in_floats;
    int32_t out_floats;
};

const StatedModel kModels[] = {
    {"se200", se200_network, {se200_forward, se200_forward_avx2}, se200_state_size, se200_create, 562912,
     kSe200InputFloats, kSe200OutputFloats},
    {"se200tmr", se200tmr_network, {se200tmr_forward, se200tmr_forward_avx2}, se200tmr_state_size,
     se200tmr_create, 627264, kSe200TmrInputFloats, kNnModelFrame},
    {"se1300", se1300_network, {se1300_forward, se1300_forward_avx2}, se1300_state_size, se1300_create, 1895552,
     4 * kNnSpec320Frame, kSe1300OutputFloats},
    {"se1300tmr", se1300tmr_network, {se1300tmr_forward, se1300tmr_forward_avx2}, se1300tmr_state_size,
     se1300tmr_create, 2006464, kSe1300TmrInputFloats, kNnModelFrame},
    {"se100", se100_network, {se100_forward, se100_forward_avx2}, se100_state_size, se100_create, 442048,
     kSe100NetFloats, kSe100NetFloats},
    {"se50hf", se50hf_network, {se50hf_forward, se50hf_forward_avx2}, se50hf_state_size, se50hf_create, 746240,
     kSe50hfInputFloats, kSe50hfOutputFloats},
};

constexpr int32_t kCalls = model_test::kSanitized ? 6 : 16;
// Guard words on each side of the state, and their pattern (not a float any
// kernel would write).
constexpr size_t kGuardFloats = 256;
constexpr uint32_t kGuardWord = 0xA5C3E1F7u;

std::vector<float> Noise(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::normal_distribution<float> d(0.0f, 0.3f);
    std::vector<float> x(n);
    for (float& v : x) v = d(g);
    return x;
}

size_t GuardHits(const float* guard) {
    size_t hits = 0;
    for (size_t i = 0; i < kGuardFloats; ++i) {
        uint32_t w;
        std::memcpy(&w, guard + i, 4);
        hits += w != kGuardWord ? 1 : 0;
    }
    return hits;
}

TEST(ModelStateSize, EachModelReportsItsStatedSizeAndItsRecordHoldsIt) {
    for (const StatedModel& s : kModels) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.state_size(), s.stated);
        model_test::Model m(s.create(0, 0));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->state_size, s.stated);
        EXPECT_NE(m->state, nullptr);
    }
}

// Full and split calls in both forms on live (seeded) weights: nothing is
// written before or after a state of `stated` bytes.
void ExpectForwardStaysInside(nn_network& net, const model_test::Forward (&forward)[2], int32_t stated,
                              int32_t in_floats, int32_t out_floats) {
    const model_test::Buffer table = model_test::SeededTable(net, 21);
    model_test::UseWeights use(net, table.get());
    for (int32_t form = 0; form < 2; ++form) {
        if (form == 1 && se_use_avx2() == 0) continue;
        SCOPED_TRACE(form == 0 ? "portable" : "avx2");
        const size_t floats = static_cast<size_t>(stated) / 4;
        model_test::Buffer buf = model_test::Aligned(floats + 2 * kGuardFloats);
        for (size_t i = 0; i < kGuardFloats; ++i) {
            std::memcpy(&buf[i], &kGuardWord, 4);
            std::memcpy(&buf[kGuardFloats + floats + i], &kGuardWord, 4);
        }
        float* state = buf.get() + kGuardFloats;
        std::vector<float> out(static_cast<size_t>(out_floats));
        for (int32_t k = 0; k < kCalls; ++k) {
            const std::vector<float> in = Noise(static_cast<size_t>(in_floats), static_cast<uint32_t>(k));
            if (k % 2 == 0) {
                forward[form](out.data(), in.data(), state, 0, 0);
            } else {
                forward[form](out.data(), in.data(), state, 1, 0);
                forward[form](out.data(), in.data(), state, 0, 1);
            }
        }
        EXPECT_EQ(GuardHits(buf.get()), 0u) << "words changed before the state";
        EXPECT_EQ(GuardHits(state + floats), 0u) << "words changed after the state";
    }
}

TEST(ModelStateSize, ForwardPassesWriteOnlyInsideTheState) {
    for (const StatedModel& s : kModels) {
        SCOPED_TRACE(s.name);
        ExpectForwardStaysInside(s.network(), s.forward, s.stated, s.in_floats, s.out_floats);
    }
    SCOPED_TRACE("txbwe_net2");
    EXPECT_EQ(txbwe_net2_state_size(), 206944);
    ExpectForwardStaysInside(txbwe_net2_network(), {txbwe_net2_forward, txbwe_net2_forward_avx2}, 206944,
                             kTxbweNet2InputFloats, kTxbweNet2OutputFloats);
}

// The frame steps on the constructor's state (exactly the stated size):
// whole and split frames, in the form the CPU allows. In the sanitizer builds an access past
// the allocation fails the test.
TEST(ModelStateSize, FrameStepsRunOnAStateOfExactlyTheStatedSize) {
    for (const StatedModel& s : kModels) {
        SCOPED_TRACE(s.name);
        nn_network& net = s.network();
        const model_test::Buffer table = model_test::SeededTable(net, 22);
        model_test::UseWeights use(net, table.get());
        model_test::Model m(s.create(0, 0));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->state_size, s.stated);
        std::vector<float> out(kNnModelFrame);
        double energy = 0;
        for (int32_t k = 0; k < kCalls; ++k) {
            const std::vector<float> in = Noise(kNnModelFrame, 100 + static_cast<uint32_t>(k));
            if (k % 2 == 0) {
                m->process(m.get(), in.data(), out.data(), 3);
            } else {
                m->process(m.get(), in.data(), out.data(), 1);
                m->process(m.get(), in.data(), out.data(), 2);
            }
            for (float v : out) energy += static_cast<double>(v) * v;
        }
        EXPECT_GT(energy, 0.0) << "the steps produce output";
    }
}

}  // namespace
