// Parity with the PyTorch mirror (tools/nnmirror): each fixture holds a clip
// (the network's per-call input) and the mirror's output for it on the
// seeded weights of ParityWeights.h. Both C++ forms stream the same clip
// through the same weights, call by call, and must stay within 1e-4 of the
// fixture's RMS (+1e-6) of it. The mirror is written from the kernels'
// definitions over whole clips, so a wrong offset, dilation, stride, edge or
// weight layout in a layer table or kernel shows here even when both forms
// agree with each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/models/dtd/dtd.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/musicnet/musicnet.h"
#include "speechsdk/models/nlp/nlpnet.h"
#include "speechsdk/models/renderbwe/renderbwe.h"
#include "speechsdk/models/se100/se100.h"
#include "speechsdk/models/se1300/se1300.h"
#include "speechsdk/models/se1300tmr/se1300tmr.h"
#include "speechsdk/models/se200/se200.h"
#include "speechsdk/models/se200tmr/se200tmr.h"
#include "speechsdk/models/se50hf/se50hf.h"
#include "speechsdk/models/txbwe/txbwe_net2.h"
#include "speechsdk/models/vad/vad.h"
#include "NetTableCheck.h"
#include "support/SanitizerBuild.h"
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

// The fixture's seeded table in the network's layout (a layer-table
// network or a 1-D one), made current for the scope.
class SeededWeights {
public:
    // Neither network: the residual-echo network's own table.
    SeededWeights(nn_network* network, c1_network* c1, const Fixture& fx) : network_(network), c1_(c1) {
        table_.reset(network != nullptr ? parity::NewTable(*network, fx.seed, fx.gain)
                     : c1 != nullptr    ? parity::NewC1Table(*c1, fx.seed, fx.gain)
                                        : parity::NewNlpTable(fx.seed, fx.gain));
        EXPECT_NE(table_, nullptr);
        if (network_ != nullptr) nn_network_use_weights_for_test(*network_, table_.get());
        else if (c1_ != nullptr) c1_network_use_weights_for_test(*c1_, table_.get());
        else nlpnet_use_weights_for_test(table_.get());
    }
    ~SeededWeights() {
        if (network_ != nullptr) nn_network_use_weights_for_test(*network_, nullptr);
        else if (c1_ != nullptr) c1_network_use_weights_for_test(*c1_, nullptr);
        else nlpnet_use_weights_for_test(nullptr);
    }
    SeededWeights(const SeededWeights&) = delete;
    SeededWeights& operator=(const SeededWeights&) = delete;

private:
    nn_network* network_;
    c1_network* c1_;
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

// The voice-activity networks: per call the raw step's logit pairs (one
// record) and the process step's probabilities (another, warm-up and input
// gain off), both through the record's input ring.
using VadStep = void (*)(nn_vad_model*, const float*, float*);
template <nn_vad_model* (*kCreate)(), void (*kDestroy)(nn_vad_model*), VadStep kRaw, VadStep kRawAvx2, VadStep kProcess, VadStep kProcessAvx2,
          int32_t kHop, int32_t kOutputs>
std::vector<float> RunVad(const Fixture& fx, int32_t form) {
    std::unique_ptr<nn_vad_model, void (*)(nn_vad_model*)> raw(kCreate(), kDestroy);
    std::unique_ptr<nn_vad_model, void (*)(nn_vad_model*)> prob(kCreate(), kDestroy);
    std::vector<float> y;
    if (raw == nullptr || prob == nullptr) return y;
    prob->warmup = 0;
    prob->agc_enabled = 0;
    for (int c = 0; c < fx.calls; ++c) {
        const float* in = &fx.inputs[static_cast<size_t>(c) * kHop];
        float logits[2 * kOutputs] = {};
        float p[kOutputs] = {};
        (form == kNnFormAvx2 ? kRawAvx2 : kRaw)(raw.get(), in, logits);
        (form == kNnFormAvx2 ? kProcessAvx2 : kProcess)(prob.get(), in, p);
        y.insert(y.end(), logits, logits + 2 * kOutputs);
        y.insert(y.end(), p, p + kOutputs);
    }
    return y;
}

// The double-talk network: per call the forward pass's five logit pairs
// over a ring filled as a writer fills it (frames from the write position,
// the counter the next one), then the process step's probabilities (a
// record, warm-up off) on the same three signals.
std::vector<float> RunDtd(const Fixture& fx, int32_t form) {
    std::unique_ptr<dtdnet_model, void (*)(dtdnet_model*)> prob(dtdnet_create(), dtdnet_destroy);
    std::vector<float> y;
    if (prob == nullptr) return y;
    prob->warmup = 0;
    Buffer ring = Aligned(sizeof(float) * (kDtdRing * kDtdSignals + 1));
    Buffer state = Aligned(static_cast<size_t>(dtdnet_state_size()));
    int32_t pos = 0;
    for (int c = 0; c < fx.calls; ++c) {
        const float* in = &fx.inputs[static_cast<size_t>(c) * static_cast<size_t>(fx.in)];
        for (int32_t i = 0; i < kDtdHop; ++i) {
            for (int32_t k = 0; k < kDtdSignals; ++k) ring[pos * kDtdSignals + k] = in[k * kDtdHop + i];
            if (++pos == kDtdRing) pos = 0;
        }
        c1_set_ring_counter(ring.get(), kDtdRing, kDtdSignals, pos);
        float logits[2 * kDtdOutputs] = {};
        float p[kDtdOutputs] = {};
        if (form == kNnFormAvx2) {
            dtdnet_forward_avx2(logits, ring.get(), state.get());
            dtdnet_process_avx2(prob.get(), in, in + kDtdHop, in + 2 * kDtdHop, p);
        } else {
            dtdnet_forward(logits, ring.get(), state.get());
            dtdnet_process(prob.get(), in, in + kDtdHop, in + 2 * kDtdHop, p);
        }
        y.insert(y.end(), logits, logits + 2 * kDtdOutputs);
        y.insert(y.end(), p, p + kDtdOutputs);
    }
    return y;
}

// The residual-echo network through its model's planar process step (7
// planes in, 2 out; warm-up off), which fills the input ring.
std::vector<float> RunNlp(const Fixture& fx, int32_t form) {
    std::unique_ptr<nlpnet_model, void (*)(nlpnet_model*)> m(nlpnet_create(), nlpnet_destroy);
    std::vector<float> y(static_cast<size_t>(fx.calls) * static_cast<size_t>(fx.out));
    if (m == nullptr) return {};
    m->warmup = 0;
    for (int c = 0; c < fx.calls; ++c) {
        const float* in = &fx.inputs[static_cast<size_t>(c) * static_cast<size_t>(fx.in)];
        float* out = &y[static_cast<size_t>(c) * static_cast<size_t>(fx.out)];
        if (form == kNnFormAvx2) nlpnet_process_avx2(m.get(), in, out);
        else nlpnet_process(m.get(), in, out);
    }
    return y;
}

// A kernel zoo through the frame's interpreter.
template <nn_network& (*kNetwork)(), int32_t (*kStateBytes)()>
std::vector<float> RunZoo(const Fixture& fx, int32_t form) {
    Buffer state = Aligned(static_cast<size_t>(kStateBytes()));
    std::vector<float> y(static_cast<size_t>(fx.calls) * static_cast<size_t>(fx.out));
    for (int c = 0; c < fx.calls; ++c) {
        nn_forward(kNetwork(), form, &y[static_cast<size_t>(c) * static_cast<size_t>(fx.out)],
                   &fx.inputs[static_cast<size_t>(c) * static_cast<size_t>(fx.in)], state.get(), 0, 0);
    }
    return y;
}

// The frame classifier: each call's 80 new samples go into the 86-sample
// input ring at its counter (an int32 in the slot after the ring), as the
// owner writes them; out the step's 128 scores.
template <void (*kPortable)(float*, const float*, void*), void (*kAvx2)(float*, const float*, void*)>
std::vector<float> RunBwecls(const Fixture& fx, int32_t form) {
    Buffer state = Aligned(static_cast<size_t>(txbwe_net1_state_size()));
    float ring[kBweclsInputFloats] = {};
    std::vector<float> y(static_cast<size_t>(fx.calls) * static_cast<size_t>(fx.out));
    for (int c = 0; c < fx.calls; ++c) {
        const float* in = &fx.inputs[static_cast<size_t>(c) * static_cast<size_t>(fx.in)];
        int32_t at = 0;
        std::memcpy(&at, ring + kBweclsInputRing, 4);
        for (int32_t i = 0; i < kBweclsStep; ++i) ring[(at + i) % kBweclsInputRing] = in[i];
        at = (at + kBweclsStep) % kBweclsInputRing;
        std::memcpy(ring + kBweclsInputRing, &at, 4);
        float* out = &y[static_cast<size_t>(c) * static_cast<size_t>(fx.out)];
        if (form == kNnFormAvx2) kAvx2(out, ring, state.get());
        else kPortable(out, ring, state.get());
    }
    return y;
}

struct Case {
    const char* net;
    nn_network& (*network)();  // the weights a layer-table network reads, or
    c1_network& (*c1)();       // a 1-D network's (neither: the residual-echo network's)
    int in;   // floats per call
    int out;
    Runner run;
    int part = 0;  // a call's output from here on has a scale of its own (the probabilities after the logits)
};

constexpr auto kNoC1 = static_cast<c1_network& (*)()>(nullptr);
constexpr auto kNoNet = static_cast<nn_network& (*)()>(nullptr);

const Case kCases[] = {
    {"se200", se200_network, kNoC1, kSe200InputFloats, kSe200OutputFloats,
     RunForward<se200_forward, se200_forward_avx2, se200_state_size>},
    {"se1300", se1300_network, kNoC1, kSe1300InputFloats, kSe1300OutputFloats,
     RunForward<se1300_forward, se1300_forward_avx2, se1300_state_size>},
    {"se100", se100_network, kNoC1, kSe100NetFloats, kSe100NetFloats,
     RunForward<se100_forward, se100_forward_avx2, se100_state_size>},
    {"se50hf", se50hf_network, kNoC1, kSe50hfInputFloats, kSe50hfOutputFloats,
     RunForward<se50hf_forward, se50hf_forward_avx2, se50hf_state_size>},
    {"se200tmr", se200tmr_network, kNoC1, kSe200TmrInputFloats, 320,
     RunForward<se200tmr_forward, se200tmr_forward_avx2, se200tmr_state_size>},
    {"se1300tmr", se1300tmr_network, kNoC1, kSe1300TmrInputFloats, 320,
     RunForward<se1300tmr_forward, se1300tmr_forward_avx2, se1300tmr_state_size>},
    {"txbwe_net2", txbwe_net2_network, kNoC1, kTxbweNet2InputFloats, kTxbweNet2OutputFloats,
     RunForward<txbwe_net2_forward, txbwe_net2_forward_avx2, txbwe_net2_state_size>},
    {"musicnet", musicnet_network, kNoC1, MUSICNET_ROWS * MUSICNET_BINS, 2 + 48, RunMusicnet},
    {"bwe200cls_mask", bwe200cls_mask_network, kNoC1, kBweSpectraFloats, kBweSpectraFloats,
     RunForward<bwe200cls_mask_forward, bwe200cls_mask_forward_avx2, clsmask_state_size>},
    {"parcls_mask", parcls_mask_network, kNoC1, kBweSpectraFloats, kBweSpectraFloats,
     RunForward<parcls_mask_forward, parcls_mask_forward_avx2, clsmask_state_size>},
    {"bwecls_tx", bwecls_tx_network, kNoC1, kBweclsStep, kBweclsOutputs,
     RunBwecls<txbwe_net1_forward, txbwe_net1_forward_avx2>},
    {"bwecls_render", bwecls_render_network, kNoC1, kBweclsStep, kBweclsOutputs,
     RunBwecls<bwecls_render_forward, bwecls_render_forward_avx2>},
    {"vad24m", kNoNet, vad24m_network, kVad24mHop, 3 * kVad24mOutputs,
     RunVad<vad24m_create, vad24m_destroy, vad24m_process_raw, vad24m_process_raw_avx2, vad24m_process, vad24m_process_avx2,
            kVad24mHop, kVad24mOutputs>,
     2 * kVad24mOutputs},
    {"vad2m", kNoNet, vad2m_network, kVad2mHop, 3 * kVad2mOutputs,
     RunVad<vad2m_create, vad2m_destroy, vad2m_process_raw, vad2m_process_raw_avx2, vad2m_process, vad2m_process_avx2, kVad2mHop,
            kVad2mOutputs>,
     2 * kVad2mOutputs},
    {"dtdnet", kNoNet, dtdnet_network, kDtdSignals * kDtdHop, 3 * kDtdOutputs, RunDtd, 2 * kDtdOutputs},
    {"nlpnet", kNoNet, kNoC1, kNlpFrameFloats, kNlpOutFloats, RunNlp},
    {"parity_zoo", parity_zoo::Network, kNoC1, parity_zoo::kInputFloats, parity_zoo::kOutputFloats,
     RunZoo<parity_zoo::Network, parity_zoo::StateBytes>},
    {"parity_zoo1d", parity_zoo1d::Network, kNoC1, parity_zoo1d::kInputFloats, parity_zoo1d::kOutputFloats,
     RunZoo<parity_zoo1d::Network, parity_zoo1d::StateBytes>},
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
    if (qix_test::kSanitizedBuild) {
        // The first quarter of the clip (streams are causal, so a prefix of
        // the calls is a fixture of its own); the plain build runs it all.
        fx.calls = std::max(2, fx.calls / 4);
        fx.inputs.resize(static_cast<size_t>(fx.calls) * static_cast<size_t>(fx.in));
        fx.outputs.resize(static_cast<size_t>(fx.calls) * static_cast<size_t>(fx.out));
    }
    // One bound per part of a call's output: 1e-4 of that part's RMS.
    const int split = k.part > 0 ? k.part : fx.out;
    double ss[2] = {0, 0};
    size_t n[2] = {0, 0};
    for (size_t i = 0; i < fx.outputs.size(); ++i) {
        const int part = static_cast<int>(i % static_cast<size_t>(fx.out)) < split ? 0 : 1;
        ss[part] += static_cast<double>(fx.outputs[i]) * fx.outputs[i];
        ++n[part];
    }
    double rms[2] = {0, 0};
    for (int part = 0; part < 2; ++part) {
        if (n[part] == 0) continue;
        rms[part] = std::sqrt(ss[part] / static_cast<double>(n[part]));
        ASSERT_GT(rms[part], 1e-3) << "a fixture of near-silence checks nothing";
    }

    SeededWeights weights(k.network != nullptr ? &k.network() : nullptr, k.c1 != nullptr ? &k.c1() : nullptr, fx);
    for (int32_t form : {kNnFormPortable, kNnFormAvx2}) {
        if (form == kNnFormAvx2 && !QixAeCpuHasAvx2Fma()) continue;
        SCOPED_TRACE(form == kNnFormAvx2 ? "AVX2+FMA" : "portable");
        const std::vector<float> y = k.run(fx, form);
        ASSERT_EQ(y.size(), fx.outputs.size());
        double worst = 0;  // in units of the bound
        size_t at = 0;
        for (size_t i = 0; i < y.size(); ++i) {
            const int part = static_cast<int>(i % static_cast<size_t>(fx.out)) < split ? 0 : 1;
            const double d = std::fabs(static_cast<double>(y[i]) - fx.outputs[i]) / (1e-4 * rms[part] + 1e-6);
            if (!(d <= worst)) {
                worst = d;
                at = i;
            }
        }
        EXPECT_LE(worst, 1.0) << "call " << at / static_cast<size_t>(fx.out) << " value "
                              << at % static_cast<size_t>(fx.out) << ": " << y[at] << " vs the mirror's "
                              << fx.outputs[at] << " (" << worst << " times the bound, rms " << rms[0] << ", "
                              << rms[1] << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Networks, Parity, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.net); });

// The zoo is a table like any network's: its identities hold, so its
// fixture checks the mirror and not a broken layout.
TEST(ParityZoo, LayerTablesPassTheIdentityCheck) {
    struct Zoo {
        nn_network& (*network)();
        int32_t (*state_bytes)();
    };
    for (const Zoo& z : {Zoo{parity_zoo::Network, parity_zoo::StateBytes},
                         Zoo{parity_zoo1d::Network, parity_zoo1d::StateBytes}}) {
        nn_network& zoo = z.network();
        SCOPED_TRACE(zoo.net->name);
        ASSERT_TRUE(nn_network_prepare(zoo));
        int32_t values = 0;
        for (const nn_block& b : zoo.plan.blocks) values += b.floats;
        for (const std::string& f : model_test::CheckNetTable(*zoo.net, {z.state_bytes(), values})) ADD_FAILURE() << f;
    }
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
