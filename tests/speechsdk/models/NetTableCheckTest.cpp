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

// nn_network_prepare has to succeed before the construction is used. Passing that table in also
// turns on the weights-gap checks, which CheckNetTable skips when the table is null.
TEST(NetTableCheck, SyntheticTableAndItsConstructionPass) {
    static const nn_net net = SynNet();
    static nn_network network{&net, nullptr};
    ASSERT_TRUE(nn_network_prepare(network));
    const auto faults = CheckNetTable(net, {SynStateBytes(), kSynWeightValues}, nn_network_construction(network));
    EXPECT_TRUE(faults.empty()) << Join(faults);
}

// A copy of the synthetic table that a case may break.
struct Broken {
    // SynNet's own region and layer pointers do not refer to the two vectors below, so a test must
    // point net at them before checking, or the broken entries go unseen.
    nn_net net = SynNet();
    std::vector<nn_region> regions{SynRegions(), SynRegions() + kRegions};
    std::vector<nn_layer> layers{SynLayers(), SynLayers() + 3};
    NetExpect expect{SynStateBytes(), kSynWeightValues};
    std::vector<float> table;  // a table to check, when a case writes one
};

// kind must be the whole word before the colon of a fault line, because HasFault compares it with
// the colon appended.
struct Case {
    const char* what;
    std::function<void(Broken&)> breakIt;
    const char* kind;
};

// One broken field can raise several faults, so each case only asks that its own kind is among
// them.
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
             // An overflow is reported when the writer's steps exceed the region's frames, so this
             // case relies on layer 2 taking more than 3 steps per call.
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
             // The repeated layer raises the ring's writer count to 2, and anything above 1 is a
             // fault.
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
             // The table must reach at least the plan's weight_floats, since the check also reads
             // the padding after the last block.
             b.table.assign(400, 0.0f);
             b.table[6] = 1.0f;  // between the 6-float bias and the weights at 8
         },
         "weights-gap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Broken b;
        c.breakIt(b);
        // Set after breakIt because an insert may reallocate the vector and change the layer
        // count. Changes a case makes to other net fields, such as split = 4 against 3 layers,
        // stay in place.
        b.net.regions = b.regions.data();
        b.net.layers = b.layers.data();
        b.net.layer_count = static_cast<int32_t>(b.layers.size());
        const auto faults = CheckNetTable(b.net, b.expect, b.table.empty() ? nullptr : b.table.data());
        EXPECT_TRUE(HasFault(faults, c.kind)) << "expected " << c.kind << ", got:\n" << Join(faults);
    }
}

// A net whose short-lived outputs take two shared blocks: in -> A -> B ->
// out, 4 frames of 8 bins per call, each layer a plain block of its own shape.
enum : int16_t { kA, kB, kPlainOut, kSharedRegions };
// A and B each hold 4 x 48 = 192 floats. Layer 2 writes only 4 x 16 = 64 of B's, which is allowed:
// a shared block must be large enough, and its reader must match the shape last written rather
// than the region's.
struct SharedNet {
    std::vector<nn_region> regions{{"A", 4, 8 * 6, true}, {"B", 4, 8 * 6, true}, {"out", 4, 8 * 2}};
    std::vector<nn_layer> layers{
        {nn_kernel::kFconv5Relu, kNnInput, kA, 8, 2, 6, 4, 4, 0, 0},
        {nn_kernel::kFconv5Relu, kA, kB, 8, 6, 2, 4, 4, 0, 0},
        {nn_kernel::kFconv5Tanh, kB, kPlainOut, 8, 2, 2, 4, 4, 0, 0},
    };
    // The result points into this object's vectors, so call it after the last change to them and
    // use it only while the object lives.
    nn_net Net() {
        nn_net net = SynNet();
        net.regions = regions.data();
        net.region_count = static_cast<int32_t>(regions.size());
        net.layers = layers.data();
        net.layer_count = static_cast<int32_t>(layers.size());
        net.scratch_region = kNnNone;
        return net;
    }
    // Summed from the current regions, so a case that resizes one does not also report a wrong
    // state size.
    int32_t StateBytes() {
        int32_t n = 0;
        for (const nn_region& r : regions) n += nn_region_floats(r);
        return 4 * n;
    }
};
// Each term is outputs x 5 x inputs plus one bias per output: 66 + 62 + 22 = 150, without
// alignment padding.
constexpr int32_t kSharedNetWeights = (6 * 5 * 2 + 6) + (2 * 5 * 6 + 2) + (2 * 5 * 2 + 2);

// rfind from position 0 can match only at the start, so this keeps the lines that begin with
// prefix.
std::vector<std::string> SharedFaults(const char* prefix, const std::vector<std::string>& all) {
    std::vector<std::string> v;
    for (const auto& f : all)
        if (f.rfind(prefix, 0) == 0) v.push_back(f);
    return v;
}

TEST(NetTableCheck, SharedBlocksPassAndEachBrokenRuleIsNamed) {
    {
        SharedNet n;
        const auto faults = CheckNetTable(n.Net(), {n.StateBytes(), kSharedNetWeights});
        EXPECT_TRUE(faults.empty()) << Join(faults);
    }
    struct SharedCase {
        const char* what;
        std::function<void(SharedNet&)> breakIt;
        const char* says;  // part of the shared-block fault
    };
    const SharedCase cases[] = {
        {"a reader of another shape", [](SharedNet& n) { n.layers[1].F = 4; }, "reads 4 x 24, layer 1 wrote 4 x 48"},
        {"a writer keeping the block as a ring",
         [](SharedNet& n) {
             // The output becomes 6 frames long while the layer still writes 4 per call, which is
             // what marks it as a ring.
             n.regions[kA].frames = 6;
             n.layers[0].T = 6;
             n.layers[0].in_off = 2;
         },
         "written as a ring of 6 frames"},
        {"a write over an unread output",
         [](SharedNet& n) { n.layers.insert(n.layers.begin() + 1, n.layers[0]); },
         "overwrites layer 1's output before it is read"},
        {"an output never read",
         [](SharedNet& n) {
             // With 2 input channels the layer derives 4 x 16, the shape the first layer takes
             // from the input. A's write then stays pending to the end of the pass.
             n.layers[1].in = kNnInput;
             n.layers[1].Cin = 2;
         },
         "layer 1's output is never read"},
        {"a reader through a counter slot inside the block",
         [](SharedNet& n) {
             // The reader views 4 frames but takes 2 per call, and its 4 x 48 = 192 floats end
             // short of the block's 5 x 48 = 240. At 4 frames the view would end with the block
             // and pass.
             n.regions[kA].frames = 5;
             n.layers[1].steps = 2;
             // The remaining edits shorten what follows to 2 frames.
             n.layers[1].out_off = 2;
             n.layers[2].T = 2;
             n.layers[2].steps = 2;
             n.regions[kPlainOut].frames = 2;
         },
         "read through a counter slot inside the block"},
    };
    for (const SharedCase& c : cases) {
        SCOPED_TRACE(c.what);
        SharedNet n;
        c.breakIt(n);
        const auto faults = SharedFaults("shared:", CheckNetTable(n.Net(), {n.StateBytes(), kSharedNetWeights}));
        bool found = false;
        // A substring is enough, as a case may raise further shared faults, for example from a
        // reader that no longer matches its writer.
        for (const auto& f : faults) found = found || f.find(c.says) != std::string::npos;
        EXPECT_TRUE(found) << "expected \"" << c.says << "\", got:\n" << Join(faults);
    }
    {
        SharedNet n;
        // The first layer writes 4 x 48 = 192 floats into 3 x 48 = 144. This is reported as
        // overflow, not shared, so it is checked apart from the cases above.
        n.regions[kA].frames = 3;
        EXPECT_TRUE(HasFault(CheckNetTable(n.Net(), {n.StateBytes(), kSharedNetWeights}), "overflow"))
            << "a use larger than the block";
    }
}

}  // namespace
