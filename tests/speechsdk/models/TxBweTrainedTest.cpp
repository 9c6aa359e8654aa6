// The transmit bandwidth extension's trained tables (models/txbwe/
// txbwe_net2.qxnw and bwecls_tx.qxnw, written by tools/sdk_train): each
// file's header against its network's block manifest, the embedded copies
// against the files, the README's SHA-256 (a change detector), the whole
// enabled frame step of both forms (signed squares, analyses, classifier
// steps, softmaxes, band shaping, spectral network, factors, synthesis)
// against the training tool's differentiable frame step on a band-limited
// evaluation clip, and the CI floor of the 4-8 kHz log-spectral distance
// drop on that clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/models/txbwe/txbwe.h"
#include "speechsdk/models/txbwe/txbwe_net2.h"
#include "speechsdk/models/txbwe/txbwe_tables.h"
#include "TrainedTableKit.h"

namespace {

constexpr const char* kDescriptor = "txbwe_mnet_model_fused_v2.json : TXBWE_MNET_FM130 : ver=20250916";

TEST(TxBweTrained, FileHeadersMatchTheBlockManifestsAndTheEmbeddedCopies) {
    ASSERT_TRUE(txbwe_net2_prepare());
    ASSERT_TRUE(bwecls_prepare());
    trained_test::ExpectEmbeddedTable(txbwe_net2_network(), "txbwe/txbwe_net2.qxnw", QIX_TXBWE_NET2_TABLE_FLOATS,
                                      txbwe_net2_trained_weights(), kDescriptor, QIX_TXBWE_TRAINED_IS_DEFAULT != 0);
    trained_test::ExpectEmbeddedTable(bwecls_tx_network(), "txbwe/bwecls_tx.qxnw", QIX_BWECLS_TX_TABLE_FLOATS,
                                      bwecls_tx_trained_weights(), kDescriptor, QIX_TXBWE_TRAINED_IS_DEFAULT != 0);
}

// A change detector: the committed files are the ones the README describes.
TEST(TxBweTrained, FileHashesAreTheOnesInTheReadme) {
    trained_test::ExpectReadmeSha256("txbwe/", "txbwe_net2.qxnw");
    trained_test::ExpectReadmeSha256("txbwe/", "bwecls_tx.qxnw");
}

// The enabled frame step on both trained tables, as the tool's fixture ran
// it: switched on at the first call, whose start sets the warm-up and the
// fade; both are cleared after it, so the shaping runs from the second call.
std::vector<float> RunClip(const trained_test::Clip& c, bool avx2, int calls) {
    std::vector<float> y;
    if (!txbwe_net2_prepare() || !bwecls_prepare()) return y;
    nn_network_use_weights_for_test(txbwe_net2_network(), txbwe_net2_trained_weights());
    nn_network_use_weights_for_test(bwecls_tx_network(), bwecls_tx_trained_weights());
    txbwe_model* m = txbwe_create(0);
    if (m != nullptr) {
        y.resize(static_cast<size_t>(calls) * 320);
        const auto step = avx2 ? txbwe_process_avx2 : txbwe_process;
        for (int call = 0; call < calls; ++call) {
            step(m, &c.inputs[static_cast<size_t>(call) * 320], &y[static_cast<size_t>(call) * 320], 3, 1);
            if (call == 0) m->warmup = m->fade = 0;
        }
        txbwe_destroy(m);
    }
    nn_network_use_weights_for_test(txbwe_net2_network(), nullptr);
    nn_network_use_weights_for_test(bwecls_tx_network(), nullptr);
    return y;
}

// Both forms against the tool's frame step: within 1e-4 of the output's RMS.
TEST(TxBweTrained, BothFormsOfTheFrameStepMatchTheToolsFrameStep) {
    trained_test::ExpectBothFormsMatchTheClip("txbwe_trained", "txbwe", RunClip);
}

// The CI floor recorded beside the clip (the tool's figure less 1 dB): the
// 4-8 kHz distance to the wideband original drops by at least the floor
// from the band-limited input to the portable form's output.
TEST(TxBweTrained, HighBandDistanceOnTheClipDropsByItsFloor) {
    trained_test::ExpectHighBandDistanceDrop("txbwe_trained", "txbwe", kTxbweDelay,
                                             [](const trained_test::Clip& c) { return RunClip(c, false, c.calls); });
}

}  // namespace
