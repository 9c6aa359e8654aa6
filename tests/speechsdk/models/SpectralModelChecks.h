#pragma once
// Checks the spectral-mask denoisers (se100, se200, se1300) share beside
// NetTestKit.h's: the layer table's identities and sizes. Each model's test
// file adds its own layout and record checks.
//
// Threads: test thread only.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "speechsdk/models/frame/nn_net.h"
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

}  // namespace model_test
