// The small voice-activity network's trained table (models/vad/vad2m.qxnw,
// written by tools/sdk_train): the file's header against the network's own
// layer table, the embedded copy against the file, the default weights and
// the construction still selectable, parity of both C++ forms with the
// PyTorch mirror's output on an evaluation clip, and a floor of agreement
// with that clip's labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechsdk/models/vad/vad.h"
#include "speechsdk/models/vad/vad_tables.h"
#include "support/SanitizerBuild.h"
#include "TrainedTableKit.h"

namespace {

using trained_test::Clip;

// The exporter's layer-table text (tools/sdk_train/export.py), built here
// from the network's own table and plan.
std::string LayerTableText(const c1_network& n) {
    const c1_net& net = *n.net;
    char line[256];
    std::snprintf(line, sizeof line, "c1 %s %d\n", net.name, n.plan.weight_floats);
    std::string text = line;
    for (int32_t i = 0; i < net.layer_count; ++i) {
        const c1_layer& l = net.layers[i];
        std::snprintf(line, sizeof line, "L %s %s %d %d %d %d %d %d %d %d %d %d\n", l.name,
                      l.op == c1_op::kBlock ? "block" : "conv", l.in, l.out, l.Cin, l.Cout, l.K, l.S, l.steps, l.T,
                      l.out_off, l.in_off);
        text += line;
    }
    for (int32_t t = 0; t < net.tensor_count; ++t) {
        const c1_tensor& tensor = net.tensors[t];
        const c1_layer& l = net.layers[tensor.layer];
        const int32_t at = tensor.role == c1_role::kWeights ? n.plan.w[tensor.layer]
                           : tensor.role == c1_role::kBias  ? n.plan.b[tensor.layer]
                                                            : n.plan.sc[tensor.layer];
        std::snprintf(line, sizeof line, "T %d %s %d %d\n", tensor.layer,
                      tensor.role == c1_role::kWeights ? "w" : tensor.role == c1_role::kBias ? "b" : "sc", at,
                      c1_tensor_floats(l, tensor.role));
        text += line;
    }
    return text;
}

c1_network& Small() {
    c1_network& n = vad2m_network();
    EXPECT_TRUE(c1_network_prepare(n));
    return n;
}

TEST(Vad2mTrained, FileHeaderMatchesTheLayerTableAndTheEmbeddedCopy) {
    c1_network& n = Small();
    const std::vector<uint8_t> file = trained_test::ReadAll(trained_test::ModelDir() + "vad/vad2m.qxnw");
    trained_test::ExpectHeader(file, QIX_VAD2M_TABLE_FLOATS, LayerTableText(n));
    ASSERT_EQ(n.plan.weight_floats, QIX_VAD2M_TABLE_FLOATS);
    ASSERT_EQ(file.size(), static_cast<size_t>(QIX_WEIGHT_FILE_HEADER_BYTES) + 4u * QIX_VAD2M_TABLE_FLOATS);

    // The embedded copy: the file's floats, 32-byte aligned, then the slot.
    const float* t = vad2m_trained_weights();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 32, 0u);
    EXPECT_EQ(std::memcmp(t, file.data() + QIX_WEIGHT_FILE_HEADER_BYTES, 4u * QIX_VAD2M_TABLE_FLOATS), 0);
    EXPECT_STREQ(c1_weights_descriptor(n.plan, t), "vad_2m_gen3C.json :  : ver=0");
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
TEST(Vad2mTrained, FileHashIsTheOneInTheReadme) { trained_test::ExpectReadmeSha256("vad/", "vad2m.qxnw"); }

TEST(Vad2mTrained, DefaultWeightsAndTheConstructionStaysSelectable) {
    c1_network& n = Small();
    EXPECT_EQ(n.weights, kVad2mTrainedIsDefault ? vad2m_trained_weights() : n.constructed);
    c1_network_use_weights_for_test(n, c1_network_construction(n));
    EXPECT_EQ(n.weights, n.constructed);
    c1_network_use_weights_for_test(n, nullptr);
    EXPECT_EQ(n.weights, kVad2mTrainedIsDefault ? vad2m_trained_weights() : n.constructed);
    // A record made now reads the descriptor from the default table's slot.
    nn_vad_model* m = vad2m_create();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->descriptor, "vad_2m_gen3C.json :  : ver=0");
    vad2m_destroy(m);
}

// The clip's labels, one per call, and the floor: header "nnlabels 1
// net=vad2m calls=<n> per_call=1 floor=<f>".
bool LoadLabels(int calls, std::vector<uint8_t>* labels, double* floor, std::string* why) {
    const std::vector<uint8_t> lb = trained_test::ReadAll(trained_test::FixtureDir() + "vad2m_trained.labels");
    const auto nl = std::find(lb.begin(), lb.end(), '\n');
    const std::string head(lb.begin(), nl);
    int n = 0, per_call = 0;
    if (nl == lb.end() ||
        std::sscanf(head.c_str(), "nnlabels 1 net=vad2m calls=%d per_call=%d floor=%lf", &n, &per_call, floor) != 3 ||
        n != calls || per_call != 1 || lb.end() - nl - 1 != calls) {
        *why = "missing or malformed vad2m_trained.labels: " + head;
        return false;
    }
    labels->assign(nl + 1, lb.end());
    return true;
}

// Both forms on the trained weights from a zeroed state, call by call: the
// raw step's logits and the process step's probabilities (warm-up and input
// gain off), as the mirror computed them.
std::vector<float> RunClip(const Clip& c, bool avx2, int calls) {
    std::unique_ptr<nn_vad_model, void (*)(nn_vad_model*)> raw(vad2m_create(), vad2m_destroy);
    std::unique_ptr<nn_vad_model, void (*)(nn_vad_model*)> prob(vad2m_create(), vad2m_destroy);
    std::vector<float> y;
    if (raw == nullptr || prob == nullptr) return y;
    prob->warmup = 0;
    prob->agc_enabled = 0;
    for (int i = 0; i < calls; ++i) {
        const float* in = &c.inputs[static_cast<size_t>(i) * kVad2mHop];
        float logits[2] = {}, p[1] = {};
        (avx2 ? vad2m_process_raw_avx2 : vad2m_process_raw)(raw.get(), in, logits);
        (avx2 ? vad2m_process_avx2 : vad2m_process)(prob.get(), in, p);
        y.insert(y.end(), {logits[0], logits[1], p[0]});
    }
    return y;
}

class TrainedWeights {
public:
    TrainedWeights() : n_(Small()) { c1_network_use_weights_for_test(n_, vad2m_trained_weights()); }
    ~TrainedWeights() { c1_network_use_weights_for_test(n_, nullptr); }
    TrainedWeights(const TrainedWeights&) = delete;
    TrainedWeights& operator=(const TrainedWeights&) = delete;

private:
    c1_network& n_;
};

TEST(Vad2mTrained, BothFormsMatchTheMirrorOnAnEvaluationClip) {
    Clip c;
    std::string why;
    ASSERT_TRUE(trained_test::LoadClip("vad2m_trained", "vad2m", kVad2mHop, 3, &c, &why)) << why;
    const int calls = qix_test::kSanitizedBuild ? std::max(2, c.calls / 4) : c.calls;
    double ss[2] = {0, 0};
    for (int i = 0; i < calls * 3; ++i) ss[i % 3 == 2] += static_cast<double>(c.outputs[i]) * c.outputs[i];
    const double rms[2] = {std::sqrt(ss[0] / (2.0 * calls)), std::sqrt(ss[1] / calls)};
    ASSERT_GT(rms[0], 1e-3);
    ASSERT_GT(rms[1], 1e-3);
    TrainedWeights trained;
    for (bool avx2 : {false, true}) {
        if (avx2 && !QixAeCpuHasAvx2Fma()) continue;
        SCOPED_TRACE(avx2 ? "AVX2+FMA" : "portable");
        const std::vector<float> y = RunClip(c, avx2, calls);
        ASSERT_EQ(y.size(), static_cast<size_t>(calls) * 3);
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < y.size(); ++i) {
            const double d = std::fabs(static_cast<double>(y[i]) - c.outputs[i]) / (1e-4 * rms[i % 3 == 2] + 1e-6);
            if (!(d <= worst)) {
                worst = d;
                at = i;
            }
        }
        EXPECT_LE(worst, 1.0) << "call " << at / 3 << " value " << at % 3 << ": " << y[at] << " vs the mirror's "
                              << c.outputs[at];
    }
}

// The CI floor recorded beside the clip (the agreement the tool measured on
// it, less a margin): frames whose probability is above 0.5 where the clean
// source is active and below it elsewhere.
TEST(Vad2mTrained, AgreementWithTheClipsLabelsHoldsItsFloor) {
    Clip c;
    std::string why;
    ASSERT_TRUE(trained_test::LoadClip("vad2m_trained", "vad2m", kVad2mHop, 3, &c, &why)) << why;
    std::vector<uint8_t> labels;
    double floor = 0;
    ASSERT_TRUE(LoadLabels(c.calls, &labels, &floor, &why)) << why;
    TrainedWeights trained;
    const std::vector<float> y = RunClip(c, false, c.calls);
    ASSERT_EQ(y.size(), static_cast<size_t>(c.calls) * 3);
    int agree = 0;
    for (int i = 0; i < c.calls; ++i) agree += (y[static_cast<size_t>(i) * 3 + 2] > 0.5f) == (labels[i] != 0);
    EXPECT_GE(static_cast<double>(agree) / c.calls, floor);
    EXPECT_GT(floor, 0.6) << "a floor that checks nothing";
}

}  // namespace
