#pragma once
// Checks the spectral-mask denoisers (se100, se200, se1300) share: the
// layer table's identities and sizes, and the constructor's table of (flags,
// delay argument) -> delay and history, or refusal. Each model's test file
// adds its own layout and record checks.
//
// Threads: test thread only.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/runtime/nn_model.h"
#include "speechsdk/runtime/se_avx2.h"
#include "support/AudioThreadHarness.h"
#include "NetTableCheck.h"
#include "NetTestKit.h"

namespace model_test {

// The table's identities (NetTableCheck.h), its layer count, split and block
// count; the plan, for the model's own checks.
inline const nn_plan& CheckLayerTable(nn_network& network, const NetExpect& sizes, int32_t layers, int32_t split,
                                      size_t blocks) {
    const nn_net& net = *network.net;
    EXPECT_EQ(net.layer_count, layers);
    EXPECT_EQ(net.split, split);
    const std::vector<std::string> faults = CheckNetTable(net, sizes, nn_network_construction(network));
    for (const std::string& f : faults) ADD_FAILURE() << f;
    const nn_plan& plan = PlanOf(network);
    EXPECT_EQ(plan.blocks.size(), blocks);
    return plan;
}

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
