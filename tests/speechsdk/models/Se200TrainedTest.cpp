// The 200-size denoiser's trained table (models/se200/se200.qxnw, written
// by tools/sdk_train): the file's header against the network's block
// manifest, the embedded copy against the file, the README's SHA-256 (a
// change detector), and the whole process step of both forms (analysis,
// forward pass, filter synthesis) against the training tool's
// differentiable frame step on an evaluation clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechsdk/models/se200/se200.h"
#include "speechsdk/models/se200/se200_tables.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"
#include "support/SanitizerBuild.h"
#include "NetTestKit.h"
#include "TrainedTableKit.h"

namespace {

using model_test::Model;

TEST(Se200Trained, FileHeaderMatchesTheBlockManifestAndTheEmbeddedCopy) {
    nn_network& n = se200_network();
    const std::vector<uint8_t> file = trained_test::ReadAll(trained_test::ModelDir() + "se200/se200.qxnw");
    trained_test::ExpectHeader(file, QIX_SE200_TABLE_FLOATS, trained_test::NnLayerTableText(n));
    const float* t = se200_trained_weights();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 32, 0u);
    ASSERT_EQ(file.size(), static_cast<size_t>(QIX_WEIGHT_FILE_HEADER_BYTES) + 4u * QIX_SE200_TABLE_FLOATS);
    EXPECT_EQ(std::memcmp(t, file.data() + QIX_WEIGHT_FILE_HEADER_BYTES, 4u * QIX_SE200_TABLE_FLOATS), 0);
    EXPECT_STREQ(nn_weights_descriptor(n.plan, t), "qix_se200.nnw : SE-CSE-FM200-v1d4d24 : ver=10");
    EXPECT_EQ(n.weights, kSe200TrainedIsDefault ? t : n.constructed);
}

// The process step on the trained table (default delay 80, fade-in off):
// every call's 320 output samples, from a fresh record of the given form.
std::vector<float> RunClip(const trained_test::Clip& c, bool avx2, int calls) {
    std::vector<float> y;
    nn_network& n = se200_network();
    if (!nn_network_prepare(n)) return y;
    nn_network_use_weights_for_test(n, se200_trained_weights());
    if (!avx2) se_clear_avx2_for_test();
    Model m(se200_create(kNnModelNoFadeIn, 0));
    se_set_avx2(1);
    if (m != nullptr) {
        y.resize(static_cast<size_t>(calls) * 320);
        for (int call = 0; call < calls; ++call)
            m->process(m.get(), &c.inputs[static_cast<size_t>(call) * 320], &y[static_cast<size_t>(call) * 320], 3);
    }
    nn_network_use_weights_for_test(n, nullptr);
    return y;
}

// SI-SDR of y against the reference, dB.
double SiSdr(const float* y, const float* ref, size_t n) {
    double my = 0, mr = 0;
    for (size_t i = 0; i < n; ++i) {
        my += y[i];
        mr += ref[i];
    }
    my /= static_cast<double>(n);
    mr /= static_cast<double>(n);
    double yr = 0, rr = 0;
    for (size_t i = 0; i < n; ++i) {
        yr += (y[i] - my) * (ref[i] - mr);
        rr += (ref[i] - mr) * (ref[i] - mr);
    }
    const double a = yr / rr;
    double es = 0, ee = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = a * (ref[i] - mr), e = (y[i] - my) - t;
        es += t * t;
        ee += e * e;
    }
    return 10.0 * std::log10(es / ee);
}

// A change detector: the committed file is the one the README describes.
TEST(Se200Trained, FileHashIsTheOneInTheReadme) {
    trained_test::ExpectReadmeSha256("se200/", "se200.qxnw");
}

// The process step of both forms against the tool's frame step: within
// 1e-4 of the output's RMS.
TEST(Se200Trained, BothFormsOfTheProcessStepMatchTheToolsFrameStep) {
    trained_test::Clip c;
    std::string why;
    ASSERT_TRUE(trained_test::LoadClip("se200_trained", "se200", 320, 320, &c, &why)) << why;
    const int calls = qix_test::kSanitizedBuild ? std::max(2, c.calls / 4) : c.calls;
    double ss = 0;
    for (int i = 0; i < calls * 320; ++i) ss += static_cast<double>(c.outputs[i]) * c.outputs[i];
    const double rms = std::sqrt(ss / (calls * 320.0));
    ASSERT_GT(rms, 1e-3);
    for (bool avx2 : {false, true}) {
        if (avx2 && !QixAeCpuHasAvx2Fma()) continue;
        SCOPED_TRACE(avx2 ? "AVX2+FMA" : "portable");
        const std::vector<float> y = RunClip(c, avx2, calls);
        ASSERT_EQ(y.size(), static_cast<size_t>(calls) * 320);
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < y.size(); ++i) {
            const double d = std::fabs(y[i] - c.outputs[i]) / (1e-4 * rms + 1e-6);
            if (!(d <= worst)) {
                worst = d;
                at = i;
            }
        }
        EXPECT_LE(worst, 1.0) << "sample " << at << ": " << y[at] << " vs the tool's " << c.outputs[at];
    }
}

// The CI floor recorded beside the clip: the SI-SDR improvement of the C++
// output over the mixture, against the clip's reverberant speech at the
// model's delay (the tool's figure less 1 dB).
TEST(Se200Trained, SiSdrImprovementOnTheClipHoldsItsFloor) {
    trained_test::Clip c;
    std::string why;
    ASSERT_TRUE(trained_test::LoadClip("se200_trained", "se200", 320, 320, &c, &why)) << why;
    const std::vector<uint8_t> sp = trained_test::ReadAll(trained_test::FixtureDir() + "se200_trained.speech");
    const auto nl = std::find(sp.begin(), sp.end(), '\n');
    const std::string head(sp.begin(), nl);
    int samples = 0, delay = 0, skip = 0, floor = 0;
    ASSERT_TRUE(nl != sp.end() && std::sscanf(head.c_str(), "nnspeech 1 net=se200 samples=%d delay=%d skip=%d "
                                                            "floor_sisdr_gain=%d", &samples, &delay, &skip, &floor) == 4)
        << head;
    ASSERT_EQ(samples, c.calls * 320);
    ASSERT_EQ(sp.end() - nl - 1, 4 * samples);
    ASSERT_EQ(delay, kSe200DefaultDelay);
    std::vector<float> speech(static_cast<size_t>(samples));
    std::memcpy(speech.data(), &*(nl + 1), 4u * speech.size());
    const std::vector<float> y = RunClip(c, false, c.calls);
    ASSERT_EQ(y.size(), speech.size());
    const size_t n = speech.size() - static_cast<size_t>(skip + delay);
    const double before = SiSdr(&c.inputs[static_cast<size_t>(skip)], &speech[static_cast<size_t>(skip)], n);
    const double after = SiSdr(&y[static_cast<size_t>(skip + delay)], &speech[static_cast<size_t>(skip)], n);
    EXPECT_GE(after - before, floor);
    EXPECT_GE(floor, 1) << "a floor that checks nothing";
}

}  // namespace
