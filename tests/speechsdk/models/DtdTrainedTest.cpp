// The double-talk network's trained table (models/dtd/dtdnet.qxnw, written
// by tools/sdk_train/train_dtd.py): the file's header against the network's
// own layer table, the embedded copy against the file, the default weights
// and the construction still selectable, parity of both C++ forms with the
// PyTorch mirror's output on a held-out echo scene, and a floor of ROC area
// against that scene's double-talk labels.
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
#include "speechsdk/models/dtd/dtd.h"
#include "speechsdk/models/dtd/dtd_tables.h"
#include "support/SanitizerBuild.h"
#include "TrainedTableKit.h"

namespace {

using trained_test::Clip;

constexpr int kIn = kDtdSignals * kDtdHop;  // planar: residual, echo estimate, microphone
constexpr int kOut = 3 * kDtdOutputs;       // five logit pairs, five probabilities

c1_network& Network() {
    c1_network& n = dtdnet_network();
    EXPECT_TRUE(c1_network_prepare(n));
    return n;
}

class TrainedWeights {
public:
    TrainedWeights() { c1_network_use_weights_for_test(dtdnet_network(), dtdnet_trained_weights()); }
    ~TrainedWeights() { c1_network_use_weights_for_test(dtdnet_network(), nullptr); }
    TrainedWeights(const TrainedWeights&) = delete;
    TrainedWeights& operator=(const TrainedWeights&) = delete;
};

// Both forms from a zeroed ring and state, call by call: the forward pass's
// logit pairs and the process step's probabilities (warm-up off).
std::vector<float> RunClip(const Clip& c, bool avx2, int calls) {
    std::unique_ptr<dtdnet_model, void (*)(dtdnet_model*)> raw(dtdnet_create(), dtdnet_destroy);
    std::unique_ptr<dtdnet_model, void (*)(dtdnet_model*)> prob(dtdnet_create(), dtdnet_destroy);
    std::vector<float> y;
    if (raw == nullptr || prob == nullptr) return y;
    prob->warmup = 0;
    for (int i = 0; i < calls; ++i) {
        const float* in = &c.inputs[static_cast<size_t>(i) * kIn];
        // The forward pass reads the ring the process step fills: feed the
        // raw record through its own process step, then run the pass again
        // for its logits on the same ring and a copy of the state before it.
        std::vector<uint8_t> before(static_cast<uint8_t*>(raw->state),
                                    static_cast<uint8_t*>(raw->state) + kDtdStateSize);
        float p_raw[kDtdOutputs];
        (avx2 ? dtdnet_process_avx2 : dtdnet_process)(raw.get(), in, in + kDtdHop, in + 2 * kDtdHop, p_raw);
        std::memcpy(raw->state, before.data(), before.size());
        float logits[2 * kDtdOutputs] = {}, p[kDtdOutputs] = {};
        (avx2 ? dtdnet_forward_avx2 : dtdnet_forward)(logits, raw->ring, raw->state);
        (avx2 ? dtdnet_process_avx2 : dtdnet_process)(prob.get(), in, in + kDtdHop, in + 2 * kDtdHop, p);
        y.insert(y.end(), logits, logits + 2 * kDtdOutputs);
        y.insert(y.end(), p, p + kDtdOutputs);
    }
    return y;
}

void LoadTrainedClip(Clip* c) {
    Network();
    std::string why;
    ASSERT_TRUE(trained_test::LoadClip("dtdnet_trained", "dtdnet", kIn, kOut, c, &why)) << why;
}

TEST(DtdTrained, FileHeaderMatchesTheLayerTableAndTheEmbeddedCopy) {
    trained_test::ExpectEmbeddedC1Table(Network(), "dtd/dtdnet.qxnw", QIX_DTDNET_TABLE_FLOATS,
                                        dtdnet_trained_weights(), "model_fused.json : DTD_0000 : ver=20240110");
}

// A change detector: the committed file is the one the README describes.
TEST(DtdTrained, FileHashIsTheOneInTheReadme) { trained_test::ExpectReadmeSha256("dtd/", "dtdnet.qxnw"); }

TEST(DtdTrained, DefaultWeightsAndTheConstructionStaysSelectable) {
    c1_network& n = Network();
    const float* want = kDtdTrainedIsDefault ? dtdnet_trained_weights() : n.constructed;
    EXPECT_EQ(n.weights, want);
    c1_network_use_weights_for_test(n, c1_network_construction(n));
    EXPECT_EQ(n.weights, n.constructed);
    c1_network_use_weights_for_test(n, nullptr);
    EXPECT_EQ(n.weights, want);
}

TEST(DtdTrained, BothFormsMatchTheMirrorOnAHeldOutEchoScene) {
    Clip c;
    ASSERT_NO_FATAL_FAILURE(LoadTrainedClip(&c));
    TrainedWeights trained;
    trained_test::ExpectDetectorFormsMatchTheClip(c, kOut, 2 * kDtdOutputs,
                                                  [&](bool avx2, int calls) { return RunClip(c, avx2, calls); });
}

// The CI floor recorded beside the scene (the ROC area the tool measured on
// it, less a margin), the area counted pair by pair here.
TEST(DtdTrained, RocAreaOnTheScenesLabelsHoldsItsFloor) {
    Clip c;
    ASSERT_NO_FATAL_FAILURE(LoadTrainedClip(&c));
    const std::vector<uint8_t> lb = trained_test::ReadAll(trained_test::FixtureDir() + "dtdnet_trained.labels");
    const auto nl = std::find(lb.begin(), lb.end(), '\n');
    const std::string head(lb.begin(), nl);
    int n = 0, per_call = 0;
    double floor = 0;
    ASSERT_TRUE(nl != lb.end() &&
                std::sscanf(head.c_str(), "nnlabels 1 net=dtdnet calls=%d per_call=%d floor=%lf", &n, &per_call,
                            &floor) == 3 &&
                n == c.calls && per_call == kDtdOutputs && lb.end() - nl - 1 == n * per_call)
        << "malformed labels: " << head;
    const std::vector<uint8_t> labels(nl + 1, lb.end());
    TrainedWeights trained;
    const std::vector<float> y = RunClip(c, false, c.calls);
    ASSERT_EQ(y.size(), static_cast<size_t>(c.calls) * kOut);
    std::vector<float> pos, neg;
    for (int i = 0; i < c.calls; ++i)
        for (int j = 0; j < kDtdOutputs; ++j)
            (labels[static_cast<size_t>(i * kDtdOutputs + j)] != 0 ? pos : neg)
                .push_back(y[static_cast<size_t>(i * kOut + 2 * kDtdOutputs + j)]);
    ASSERT_FALSE(pos.empty());
    ASSERT_FALSE(neg.empty());
    double wins = 0;
    for (float a : pos)
        for (float b : neg) wins += a > b ? 1.0 : a == b ? 0.5 : 0.0;
    EXPECT_GE(wins / (static_cast<double>(pos.size()) * static_cast<double>(neg.size())), floor);
    EXPECT_GT(floor, 0.6) << "a floor that checks nothing";
}

}  // namespace
