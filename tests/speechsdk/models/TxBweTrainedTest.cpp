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

// The tool's distance: 320-point periodic Hann frames at hop 160, bins
// 80..160 (4-8 kHz), per frame the RMS over the bins of the difference of
// 10 log10 (power + 1e-9) (plus 1e-6 under the root), averaged over the
// frames whose full-band reference energy is within 50 dB of the loudest.
double LsdHighBand(const float* y, const float* ref, size_t n) {
    const double pi = std::acos(-1.0);
    std::vector<double> w(320), c(320), s(320);
    for (int i = 0; i < 320; ++i) {
        w[i] = 0.5 - 0.5 * std::cos(2 * pi * i / 320.0);
        c[i] = std::cos(2 * pi * i / 320.0);
        s[i] = std::sin(2 * pi * i / 320.0);
    }
    auto power = [&](const float* x, size_t at, int k) {
        double re = 0, im = 0;
        for (int i = 0; i < 320; ++i) {
            const int ph = (k * i) % 320;
            re += x[at + i] * w[i] * c[ph];
            im -= x[at + i] * w[i] * s[ph];
        }
        return re * re + im * im;
    };
    const size_t frames = 1 + (n - 320) / 160;
    std::vector<double> energy(frames), dist(frames);
    for (size_t f = 0; f < frames; ++f) {
        double e = 0, d2 = 0;
        for (int k = 0; k <= 160; ++k) {
            const double p = power(ref, 160 * f, k);
            e += p;
            if (k >= 80) {
                const double d = 10 * std::log10(p + 1e-9) - 10 * std::log10(power(y, 160 * f, k) + 1e-9);
                d2 += d * d;
            }
        }
        energy[f] = e;
        dist[f] = std::sqrt(d2 / 81.0 + 1e-6);
    }
    const double top = *std::max_element(energy.begin(), energy.end());
    double sum = 0;
    int count = 0;
    for (size_t f = 0; f < frames; ++f)
        if (energy[f] > top * 1e-5) {
            sum += dist[f];
            ++count;
        }
    return count > 0 ? sum / count : 0.0;
}

// The CI floor recorded beside the clip (the tool's figure less 1 dB): the
// 4-8 kHz distance to the wideband original drops by at least the floor
// from the band-limited input to the portable form's output (at the
// model's 80 samples).
TEST(TxBweTrained, HighBandDistanceOnTheClipDropsByItsFloor) {
    trained_test::Clip c;
    std::string why;
    ASSERT_TRUE(trained_test::LoadClip("txbwe_trained", "txbwe", 320, 320, &c, &why)) << why;
    const std::vector<uint8_t> wb = trained_test::ReadAll(trained_test::FixtureDir() + "txbwe_trained.wideband");
    const auto nl = std::find(wb.begin(), wb.end(), '\n');
    ASSERT_NE(nl, wb.end());
    const std::string head(wb.begin(), nl);
    int samples = 0, delay = 0, skip = 0, floor = 0;
    ASSERT_EQ(std::sscanf(head.c_str(), "nnwideband 1 net=txbwe samples=%d delay=%d skip=%d floor_lsd_drop=%d",
                          &samples, &delay, &skip, &floor),
              4)
        << head;
    ASSERT_EQ(samples, c.calls * 320);
    ASSERT_EQ(wb.end() - nl - 1, 4 * static_cast<std::ptrdiff_t>(samples));
    ASSERT_EQ(delay, kTxbweDelay);
    std::vector<float> ref(static_cast<size_t>(samples));
    std::memcpy(ref.data(), &*(nl + 1), 4u * ref.size());
    const std::vector<float> y = RunClip(c, false, c.calls);
    ASSERT_EQ(y.size(), ref.size());
    const size_t n = ref.size() - static_cast<size_t>(skip + delay);
    const double before = LsdHighBand(&c.inputs[static_cast<size_t>(skip)], &ref[static_cast<size_t>(skip)], n);
    const double after = LsdHighBand(&y[static_cast<size_t>(skip + delay)], &ref[static_cast<size_t>(skip)], n);
    EXPECT_GE(before - after, floor) << "LSD " << before << " dB -> " << after << " dB";
    EXPECT_GE(floor, 1) << "a floor that checks nothing";
}

}  // namespace
