// Parity with the PyTorch mirror (tools/nnmirror): each fixture holds a clip
// (the network's per-call input) and the mirror's output for it on the
// seeded weights of ParityWeights.h. Both C++ forms stream the same clip
// through the same weights, call by call, and must stay within 1e-4 of the
// fixture's RMS (+1e-6) of it. The mirror is written from the kernels'
// definitions over whole clips, so a wrong offset, dilation, stride, edge or
// weight layout in a layer table or kernel shows here even when both forms
// agree with each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/musicnet/musicnet.h"
#include "speechsdk/models/se100/se100.h"
#include "speechsdk/models/se1300/se1300.h"
#include "speechsdk/models/se1300tmr/se1300tmr.h"
#include "speechsdk/models/se200/se200.h"
#include "speechsdk/models/se200tmr/se200tmr.h"
#include "speechsdk/models/se50hf/se50hf.h"
#include "NetTableCheck.h"
#include "ParityWeights.h"
#include "ParityZoo.h"

namespace {

struct Fixture {
    std::string net;
    uint32_t seed = 0;
    double gain = 0;
    int calls = 0;
    int in = 0;
    int out = 0;
    std::vector<float> inputs;   // calls × in
    std::vector<float> outputs;  // calls × out
};

// From the build (a definition, not __FILE__: the compiler cache shares
// objects between checkouts).
std::string FixtureDir() { return QIX_MODEL_FIXTURES; }

// Header line "nnparity 1 net=<name> seed=<u32> gain=<g> calls=<n> in=<n>
// out=<n>", then the inputs and the outputs as float32 little-endian.
bool Load(const std::string& name, Fixture* fx, std::string* why) {
    const std::string path = FixtureDir() + name + ".parity";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *why = "cannot open " + path;
        return false;
    }
    char line[256] = {};
    char net[64] = {};
    bool ok = std::fgets(line, sizeof line, f) != nullptr &&
              std::sscanf(line, "nnparity 1 net=%63s seed=%u gain=%lf calls=%d in=%d out=%d", net, &fx->seed,
                          &fx->gain, &fx->calls, &fx->in, &fx->out) == 6 &&
              fx->calls > 0 && fx->in > 0 && fx->out > 0;
    if (ok) {
        fx->net = net;
        fx->inputs.resize(static_cast<size_t>(fx->calls) * static_cast<size_t>(fx->in));
        fx->outputs.resize(static_cast<size_t>(fx->calls) * static_cast<size_t>(fx->out));
        ok = std::fread(fx->inputs.data(), 4, fx->inputs.size(), f) == fx->inputs.size() &&
             std::fread(fx->outputs.data(), 4, fx->outputs.size(), f) == fx->outputs.size() &&
             std::fgetc(f) == EOF;
    }
    std::fclose(f);
    if (!ok) *why = "malformed fixture " + path;
    return ok;
}

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<float[], AlignedFree>;
Buffer Aligned(size_t bytes) {
    bytes = (bytes + 31) / 32 * 32;
    auto* p = static_cast<float*>(std::aligned_alloc(32, bytes));
    std::memset(p, 0, bytes);
    return Buffer(p);
}

// The fixture's seeded table in the network's layout, made current for the
// scope.
class SeededWeights {
public:
    SeededWeights(nn_network& network, const Fixture& fx)
        : network_(network), table_(parity::NewTable(network, fx.seed, fx.gain)) {
        EXPECT_NE(table_, nullptr);
        nn_network_use_weights_for_test(network, table_.get());
    }
    ~SeededWeights() { nn_network_use_weights_for_test(network_, nullptr); }
    SeededWeights(const SeededWeights&) = delete;
    SeededWeights& operator=(const SeededWeights&) = delete;

private:
    nn_network& network_;
    Buffer table_;
};

// Streams the fixture's calls through one form from a zeroed state; returns
// every call's output.
using Runner = std::vector<float> (*)(const Fixture& fx, int32_t form);

// A model's whole forward call per fixture call (the waveform networks'
// input is the history window their frame step passes).
using ForwardFn = int32_t (*)(float*, const float*, void*, int32_t, int32_t);
template <ForwardFn kPortable, ForwardFn kAvx2, int32_t (*kStateSize)()>
std::vector<float> RunForward(const Fixture& fx, int32_t form) {
    Buffer state = Aligned(static_cast<size_t>(kStateSize()));
    std::vector<float> y(static_cast<size_t>(fx.calls) * static_cast<size_t>(fx.out));
    for (int c = 0; c < fx.calls; ++c) {
        const float* in = &fx.inputs[static_cast<size_t>(c) * static_cast<size_t>(fx.in)];
        float* out = &y[static_cast<size_t>(c) * static_cast<size_t>(fx.out)];
        if (form == kNnFormAvx2) kAvx2(out, in, state.get(), 0, 0);
        else kPortable(out, in, state.get(), 0, 0);
    }
    return y;
}

// One pass per call: the eight phases, then the logits and the 48 features
// the last layer reads (block B of the state).
std::vector<float> RunMusicnet(const Fixture& fx, int32_t form) {
    const nn_network& network = musicnet_network();
    int32_t features = -1;
    for (int32_t r = 0; r < network.net->region_count; ++r)
        if (std::strcmp(network.net->regions[r].name, "B") == 0) features = network.plan.region_offsets[static_cast<size_t>(r)];
    EXPECT_GE(features, 0);
    Buffer state = Aligned(static_cast<size_t>(musicnet_state_size()));
    std::vector<float> y;
    for (int c = 0; c < fx.calls; ++c) {
        const float* in = &fx.inputs[static_cast<size_t>(c) * static_cast<size_t>(fx.in)];
        float logits[2] = {};
        for (int phase = 0; phase < 8; ++phase) {
            if (form == kNnFormAvx2) musicnet_forward_avx2(logits, in, state.get(), phase);
            else musicnet_forward(logits, in, state.get(), phase);
        }
        y.insert(y.end(), logits, logits + 2);
        y.insert(y.end(), state.get() + features, state.get() + features + (fx.out - 2));
    }
    return y;
}

// The kernel zoo through the frame's interpreter.
std::vector<float> RunZoo(const Fixture& fx, int32_t form) {
    Buffer state = Aligned(static_cast<size_t>(parity_zoo::StateBytes()));
    std::vector<float> y(static_cast<size_t>(fx.calls) * static_cast<size_t>(fx.out));
    for (int c = 0; c < fx.calls; ++c) {
        nn_forward(parity_zoo::Network(), form, &y[static_cast<size_t>(c) * static_cast<size_t>(fx.out)],
                   &fx.inputs[static_cast<size_t>(c) * static_cast<size_t>(fx.in)], state.get(), 0, 0);
    }
    return y;
}

struct Case {
    const char* net;
    nn_network& (*network)();
    int in;   // floats per call
    int out;
    Runner run;
};

const Case kCases[] = {
    {"se200", se200_network, kSe200InputFloats, kSe200OutputFloats,
     RunForward<se200_forward, se200_forward_avx2, se200_state_size>},
    {"se1300", se1300_network, kSe1300InputFloats, kSe1300OutputFloats,
     RunForward<se1300_forward, se1300_forward_avx2, se1300_state_size>},
    {"se100", se100_network, kSe100NetFloats, kSe100NetFloats,
     RunForward<se100_forward, se100_forward_avx2, se100_state_size>},
    {"se50hf", se50hf_network, kSe50hfInputFloats, kSe50hfOutputFloats,
     RunForward<se50hf_forward, se50hf_forward_avx2, se50hf_state_size>},
    {"se200tmr", se200tmr_network, kSe200TmrInputFloats, 320,
     RunForward<se200tmr_forward, se200tmr_forward_avx2, se200tmr_state_size>},
    {"se1300tmr", se1300tmr_network, kSe1300TmrInputFloats, 320,
     RunForward<se1300tmr_forward, se1300tmr_forward_avx2, se1300tmr_state_size>},
    {"musicnet", musicnet_network, MUSICNET_ROWS * MUSICNET_BINS, 2 + 48, RunMusicnet},
    {"parity_zoo", parity_zoo::Network, parity_zoo::kInputFloats, parity_zoo::kOutputFloats, RunZoo},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.net; }

class Parity : public testing::TestWithParam<Case> {};

TEST_P(Parity, BothFormsMatchTheMirrorsFixture) {
    const Case& k = GetParam();
    Fixture fx;
    std::string why;
    ASSERT_TRUE(Load(k.net, &fx, &why)) << why;
    ASSERT_EQ(fx.net, k.net);
    ASSERT_EQ(fx.in, k.in);
    ASSERT_EQ(fx.out, k.out);
    double ss = 0;
    for (float v : fx.outputs) ss += static_cast<double>(v) * v;
    const double rms = std::sqrt(ss / static_cast<double>(fx.outputs.size()));
    ASSERT_GT(rms, 1e-3) << "a fixture of near-silence checks nothing";
    const double bound = 1e-4 * rms + 1e-6;

    SeededWeights weights(k.network(), fx);
    for (int32_t form : {kNnFormPortable, kNnFormAvx2}) {
        if (form == kNnFormAvx2 && !QixAeCpuHasAvx2Fma()) continue;
        SCOPED_TRACE(form == kNnFormAvx2 ? "AVX2+FMA" : "portable");
        const std::vector<float> y = k.run(fx, form);
        ASSERT_EQ(y.size(), fx.outputs.size());
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < y.size(); ++i) {
            const double d = std::fabs(static_cast<double>(y[i]) - fx.outputs[i]);
            if (!(d <= worst)) {
                worst = d;
                at = i;
            }
        }
        EXPECT_LE(worst, bound) << "call " << at / static_cast<size_t>(fx.out) << " value "
                                << at % static_cast<size_t>(fx.out) << ": " << y[at] << " vs the mirror's "
                                << fx.outputs[at] << " (rms " << rms << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Networks, Parity, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.net); });

// The zoo is a table like any network's: its identities hold, so its
// fixture checks the mirror and not a broken layout.
TEST(ParityZoo, LayerTablePassesTheIdentityCheck) {
    nn_network& zoo = parity_zoo::Network();
    ASSERT_TRUE(nn_network_prepare(zoo));
    int32_t values = 0;
    for (const nn_block& b : zoo.plan.blocks) values += b.floats;
    for (const std::string& f : model_test::CheckNetTable(*zoo.net, {parity_zoo::StateBytes(), values}))
        ADD_FAILURE() << f;
}

// The shared generator's first values, so the Python twin can be checked
// against the same numbers (tools/nnmirror/README.md lists them).
TEST(ParityWeights, StreamStartsWithTheDocumentedValues) {
    parity::Xorshift32 rng{1};
    EXPECT_EQ(rng.Next(), 270369u);
    EXPECT_EQ(rng.Next(), 67634689u);
    parity::Xorshift32 u{1};
    EXPECT_EQ(u.Uniform(), static_cast<float>((270369u >> 8) / 16777216.0 * 2.0 - 1.0));
}

}  // namespace
