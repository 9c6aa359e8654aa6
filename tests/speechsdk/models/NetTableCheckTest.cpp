// The table-identity check: it passes on the synthetic network and names
// each kind of table fault in a broken copy.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "speechsdk/models/NetTableCheck.h"
#include "speechsdk/models/SyntheticNet.h"

namespace {

using namespace model_test;

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
}

TEST(NetTableCheck, SyntheticTableAndItsConstructionPass) {
    static const nn_net net = SynNet();
    static nn_network network{&net, nullptr};
    ASSERT_TRUE(nn_network_prepare(network));
    const auto faults = CheckNetTable(net, {SynStateBytes(), kSynWeightValues}, nn_network_construction(network));
    EXPECT_TRUE(faults.empty()) << Join(faults);
}

// A copy of the synthetic table that a case may break.
struct Broken {
    nn_net net = SynNet();
    std::vector<nn_region> regions{SynRegions(), SynRegions() + kRegions};
    std::vector<nn_layer> layers{SynLayers(), SynLayers() + 3};
    NetExpect expect{SynStateBytes(), kSynWeightValues};
    std::vector<float> table;  // a table to check, when a case writes one
};

struct Case {
    const char* what;
    std::function<void(Broken&)> breakIt;
    const char* kind;
};

TEST(NetTableCheck, EachKindOfTableFaultIsNamed) {
    const Case cases[] = {
        {"output offset one off", [](Broken& b) { b.layers[0].out_off = 5; }, "ring-length"},
        {"dilation changed", [](Broken& b) { b.layers[1].dil = 1; }, "ring-length"},
        {"input offset one off", [](Broken& b) { b.layers[2].in_off = 3; }, "ring-length"},
        {"channel count changed", [](Broken& b) { b.layers[1].Cout = 5; }, "frame-size"},
        {"bins changed", [](Broken& b) { b.layers[2].F = 7; }, "frame-size"},
        {"first layer reads the wrong input", [](Broken& b) { b.layers[0].in_off = 7; }, "input"},
        {"a ring shorter than its writer's steps",
         [](Broken& b) {
             b.regions[kR2].frames = 3;
             b.layers[1].out_off = 5;
             b.layers[2].T = 7;
             b.layers[2].in_off = 4;
             b.layers[2].out_off = 3;
         },
         "overflow"},
        {"a consumer ahead of its producer", [](Broken& b) { std::swap(b.layers[0], b.layers[1]); }, "producer"},
        {"a second writer of a ring",
         [](Broken& b) {
             nn_layer again = b.layers[0];
             b.layers.insert(b.layers.begin() + 1, again);
         },
         "writers"},
        {"a dead ring (the last layer reads past it)", [](Broken& b) { b.layers[2].in = kR1; }, "unread"},
        {"a region that does not exist", [](Broken& b) { b.layers[2].out = 9; }, "operand"},
        {"scratch too small", [](Broken& b) { b.regions[kScratch].frame_floats = 100; }, "scratch"},
        {"state size reported wrong", [](Broken& b) { b.expect.state_size += 32; }, "state-size"},
        {"weights total wrong", [](Broken& b) { b.expect.weight_values -= 2; }, "weights-total"},
        {"split past the end", [](Broken& b) { b.net.split = 4; }, "split"},
        {"a non-zero gap in the weight table",
         [](Broken& b) {
             b.table.assign(400, 0.0f);
             b.table[6] = 1.0f;  // between the 6-float bias and the weights at 8
         },
         "weights-gap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Broken b;
        c.breakIt(b);
        b.net.regions = b.regions.data();
        b.net.layers = b.layers.data();
        b.net.layer_count = static_cast<int32_t>(b.layers.size());
        const auto faults = CheckNetTable(b.net, b.expect, b.table.empty() ? nullptr : b.table.data());
        EXPECT_TRUE(HasFault(faults, c.kind)) << "expected " << c.kind << ", got:\n" << Join(faults);
    }
}

}  // namespace
