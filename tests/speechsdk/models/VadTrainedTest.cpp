// The voice-activity networks' trained tables (models/vad/vad24m.qxnw and
// vad2m.qxnw, written by tools/sdk_train), per network: the file's header
// against the network's own layer table, the embedded copy against the
// file, the default weights and the construction still selectable, parity
// of both C++ forms with the PyTorch mirror's output on an evaluation clip,
// and a floor of agreement with that clip's labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechsdk/models/vad/vad.h"
#include "speechsdk/models/vad/vad_tables.h"
#include "support/SanitizerBuild.h"
#include "TrainedTableKit.h"

namespace {

using trained_test::Clip;

using VadStep = void (*)(nn_vad_model*, const float*, float*);

struct Net {
    const char* name;
    c1_network& (*network)();
    const float* (*trained)();
    const bool* is_default;
    int32_t floats;
    const char* descriptor;
    nn_vad_model* (*create)();
    void (*destroy)(nn_vad_model*);
    VadStep raw[2];
    VadStep process[2];
    int32_t hop;
    int32_t outputs;  // per call
};

const Net kNets[] = {
    {"vad24m", vad24m_network, vad24m_trained_weights, &kVad24mTrainedIsDefault, QIX_VAD24M_TABLE_FLOATS,
     "vad_24m_gen3B.json :  : ver=0", vad24m_create, vad24m_destroy, {vad24m_process_raw, vad24m_process_raw_avx2},
     {vad24m_process, vad24m_process_avx2}, kVad24mHop, kVad24mOutputs},
    {"vad2m", vad2m_network, vad2m_trained_weights, &kVad2mTrainedIsDefault, QIX_VAD2M_TABLE_FLOATS,
     "vad_2m_gen3C.json :  : ver=0", vad2m_create, vad2m_destroy, {vad2m_process_raw, vad2m_process_raw_avx2},
     {vad2m_process, vad2m_process_avx2}, kVad2mHop, kVad2mOutputs},
};

void PrintTo(const Net& n, std::ostream* os) { *os << n.name; }

class VadTrained : public testing::TestWithParam<Net> {
protected:
    c1_network& Network() {
        c1_network& n = GetParam().network();
        EXPECT_TRUE(c1_network_prepare(n));
        return n;
    }
    std::string Name() const { return GetParam().name; }
    // The network's evaluation clip: H samples in, logit pairs and
    // probabilities out per call.
    void LoadTrainedClip(Clip* c) {
        Network();
        std::string why;
        ASSERT_TRUE(trained_test::LoadClip(Name() + "_trained", Name(), GetParam().hop, 3 * GetParam().outputs, c,
                                           &why))
            << why;
    }
};

TEST_P(VadTrained, FileHeaderMatchesTheLayerTableAndTheEmbeddedCopy) {
    const Net& k = GetParam();
    c1_network& n = Network();
    // The embedded copy: the file's floats, 32-byte aligned, then the slot.
    const float* t = k.trained();
    ASSERT_NO_FATAL_FAILURE(trained_test::ExpectEmbeddedC1Table(n, "vad/" + Name() + ".qxnw", k.floats, t, k.descriptor));
    // Zeros between tensors, as the plan lays them out.
    std::vector<bool> used(static_cast<size_t>(n.plan.weight_floats), false);
    for (int32_t i = 0; i < n.net->tensor_count; ++i) {
        const c1_tensor& x = n.net->tensors[i];
        const int32_t at = x.role == c1_role::kWeights ? n.plan.w[x.layer]
                           : x.role == c1_role::kBias  ? n.plan.b[x.layer]
                                                       : n.plan.sc[x.layer];
        for (int32_t j = 0; j < c1_tensor_floats(n.net->layers[x.layer], x.role); ++j)
            used[static_cast<size_t>(at + j)] = true;
    }
    for (size_t i = 0; i < used.size(); ++i)
        if (!used[i]) {
            EXPECT_EQ(t[i], 0.0f) << "padding float " << i;
        }
}

// A change detector: the committed file is the one the README describes.
TEST_P(VadTrained, FileHashIsTheOneInTheReadme) { trained_test::ExpectReadmeSha256("vad/", Name() + ".qxnw"); }

TEST_P(VadTrained, DefaultWeightsAndTheConstructionStaysSelectable) {
    const Net& k = GetParam();
    c1_network& n = Network();
    const float* want = *k.is_default ? k.trained() : n.constructed;
    EXPECT_EQ(n.weights, want);
    c1_network_use_weights_for_test(n, c1_network_construction(n));
    EXPECT_EQ(n.weights, n.constructed);
    c1_network_use_weights_for_test(n, nullptr);
    EXPECT_EQ(n.weights, want);
    // A record made now reads the descriptor from the default table's slot.
    nn_vad_model* m = k.create();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->descriptor, k.descriptor);
    k.destroy(m);
}

// The clip's labels, `outputs` per call, and the floor: header "nnlabels 1
// net=<name> calls=<n> per_call=<outputs> floor=<f>".
bool LoadLabels(const Net& k, int calls, std::vector<uint8_t>* labels, double* floor, std::string* why) {
    const std::string file = std::string(k.name) + "_trained.labels";
    const std::vector<uint8_t> lb = trained_test::ReadAll(trained_test::FixtureDir() + file);
    const auto nl = std::find(lb.begin(), lb.end(), '\n');
    const std::string head(lb.begin(), nl);
    const std::string want = "nnlabels 1 net=" + std::string(k.name) + " calls=%d per_call=%d floor=%lf";
    int n = 0, per_call = 0;
    if (nl == lb.end() || std::sscanf(head.c_str(), want.c_str(), &n, &per_call, floor) != 3 || n != calls ||
        per_call != k.outputs || lb.end() - nl - 1 != calls * k.outputs) {
        *why = "missing or malformed " + file + ": " + head;
        return false;
    }
    labels->assign(nl + 1, lb.end());
    return true;
}

// Both forms on the trained weights from a zeroed state, call by call: the
// raw step's logit pairs and the process step's probabilities (warm-up and
// input gain off), as the mirror computed them.
std::vector<float> RunClip(const Net& k, const Clip& c, bool avx2, int calls) {
    std::unique_ptr<nn_vad_model, void (*)(nn_vad_model*)> raw(k.create(), k.destroy);
    std::unique_ptr<nn_vad_model, void (*)(nn_vad_model*)> prob(k.create(), k.destroy);
    std::vector<float> y;
    if (raw == nullptr || prob == nullptr) return y;
    prob->warmup = 0;
    prob->agc_enabled = 0;
    for (int i = 0; i < calls; ++i) {
        const float* in = &c.inputs[static_cast<size_t>(i) * static_cast<size_t>(k.hop)];
        float logits[2 * kVad24mOutputs] = {}, p[kVad24mOutputs] = {};
        k.raw[avx2 ? 1 : 0](raw.get(), in, logits);
        k.process[avx2 ? 1 : 0](prob.get(), in, p);
        y.insert(y.end(), logits, logits + 2 * k.outputs);
        y.insert(y.end(), p, p + k.outputs);
    }
    return y;
}

class TrainedWeights {
public:
    explicit TrainedWeights(const Net& k) : n_(k.network()) { c1_network_use_weights_for_test(n_, k.trained()); }
    ~TrainedWeights() { c1_network_use_weights_for_test(n_, nullptr); }
    TrainedWeights(const TrainedWeights&) = delete;
    TrainedWeights& operator=(const TrainedWeights&) = delete;

private:
    c1_network& n_;
};

TEST_P(VadTrained, BothFormsMatchTheMirrorOnAnEvaluationClip) {
    const Net& k = GetParam();
    const int out = 3 * k.outputs;
    Clip c;
    ASSERT_NO_FATAL_FAILURE(LoadTrainedClip(&c));
    TrainedWeights trained(k);
    trained_test::ExpectDetectorFormsMatchTheClip(c, out, 2 * k.outputs,
                                                  [&](bool avx2, int calls) { return RunClip(k, c, avx2, calls); });
}

// The CI floor recorded beside the clip (the agreement the tool measured on
// it, less a margin): outputs whose probability is above 0.5 where the
// clean source is active and below it elsewhere.
TEST_P(VadTrained, AgreementWithTheClipsLabelsHoldsItsFloor) {
    const Net& k = GetParam();
    const int out = 3 * k.outputs;
    Clip c;
    ASSERT_NO_FATAL_FAILURE(LoadTrainedClip(&c));
    std::string why;
    std::vector<uint8_t> labels;
    double floor = 0;
    ASSERT_TRUE(LoadLabels(k, c.calls, &labels, &floor, &why)) << why;
    TrainedWeights trained(k);
    const std::vector<float> y = RunClip(k, c, false, c.calls);
    ASSERT_EQ(y.size(), static_cast<size_t>(c.calls * out));
    int agree = 0;
    for (int i = 0; i < c.calls; ++i)
        for (int j = 0; j < k.outputs; ++j)
            agree += (y[static_cast<size_t>(i * out + 2 * k.outputs + j)] > 0.5f) ==
                     (labels[static_cast<size_t>(i * k.outputs + j)] != 0);
    EXPECT_GE(static_cast<double>(agree) / (c.calls * k.outputs), floor);
    EXPECT_GT(floor, 0.6) << "a floor that checks nothing";
}

INSTANTIATE_TEST_SUITE_P(Networks, VadTrained, testing::ValuesIn(kNets),
                         [](const testing::TestParamInfo<Net>& i) { return std::string(i.param.name); });

}  // namespace
