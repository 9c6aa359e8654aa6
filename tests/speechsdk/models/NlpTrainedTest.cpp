// The residual-echo network's trained table (models/nlp/nlpnet.qxnw, written
// by tools/sdk_train/train_nlp.py): the file's header against the network's
// own layer table, the embedded copy against the file, the default weights
// and the construction still selectable, both C++ forms against the PyTorch
// mirror's mask on a held-out echo scene, and floors of the near talker's
// spectral correlation and the echo removed on that scene through the
// version-3 gain rule.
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
#include "speechsdk/models/nlp/nlpnet.h"
#include "speechsdk/models/nlp/nlpnet_tables.h"
#include "TrainedTableKit.h"

namespace {

constexpr int32_t kPairs = 2 * kNlpBins;
// A fixture frame: p, render activity, label (1 double talk, 2 far end
// alone), the network's E, Y and M pairs, the near talker's N pairs, then the
// mirror's mask pairs from a zero state.
constexpr int32_t kRecord = 3 + 4 * kPairs + kPairs;
constexpr int32_t kAtE = 3, kAtY = 3 + kPairs, kAtM = 3 + 2 * kPairs, kAtN = 3 + 3 * kPairs, kAtMask = 3 + 4 * kPairs;

struct Scene {
    int32_t frames = 0;
    double floor_corr = 0;
    int floor_echo_db = 0;
    std::vector<float> rec;
    const float* at(int32_t f) const { return &rec[static_cast<size_t>(f) * kRecord]; }
};

bool LoadScene(Scene* s, std::string* why) {
    const std::vector<uint8_t> fx = trained_test::ReadAll(trained_test::FixtureDir() + "nlpnet_trained.scene");
    const auto nl = std::find(fx.begin(), fx.end(), '\n');
    const std::string head(fx.begin(), nl);
    int floats = 0;
    if (nl == fx.end() ||
        std::sscanf(head.c_str(), "nlpscene 1 net=nlpnet frames=%d floats=%d floor_corr=%lf floor_echo_db=%d",
                    &s->frames, &floats, &s->floor_corr, &s->floor_echo_db) != 4 ||
        floats != kRecord || s->frames <= kNlpWarmup + 1) {
        *why = "missing or malformed fixture nlpnet_trained.scene: " + head;
        return false;
    }
    const size_t body = static_cast<size_t>(nl - fx.begin()) + 1;
    const size_t n = static_cast<size_t>(s->frames) * kRecord;
    if (fx.size() != body + 4 * n) {
        *why = "fixture nlpnet_trained.scene differs in size from its header";
        return false;
    }
    s->rec.resize(n);
    std::memcpy(s->rec.data(), fx.data() + body, 4 * n);
    return true;
}

// The exporter's layer-table text (train_nlp.py's nlp_layer_text), built
// from the network's own layout.
std::string LayerText() {
    static const char* const kNames[] = {"G4", "G3", "G2", "G1", "E1", "E2", "E3", "E4", "E5", "E6",
                                         "E7", "E8", "B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8",
                                         "D1f", "D1t", "D1r", "D2f", "D2t", "D2r", "D3f", "D3t", "D3r", "out"};
    static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(nlpnet_layer::kCount), "every layer");
    std::string text = "nlp nlpnet " + std::to_string(kNlpWeightFloats) + "\n";
    for (int32_t i = 0; i < static_cast<int32_t>(nlpnet_layer::kCount); ++i) {
        const nlpnet_layer_shape l = nlpnet_layer_of(static_cast<nlpnet_layer>(i));
        char line[96];
        std::snprintf(line, sizeof line, "L %s %d %d %d %d\n", kNames[i], l.cin, l.cout, l.w, l.b);
        text += line;
    }
    return text;
}

// The model's answers (pairs per frame) from a fresh record of one form, its
// warm-up included, with the default weights.
std::vector<float> RunScene(const Scene& s, bool avx2, int32_t frames) {
    std::unique_ptr<nlpnet_model, void (*)(nlpnet_model*)> m(nlpnet_create(), nlpnet_destroy);
    std::vector<float> y;
    if (m == nullptr) return y;
    y.resize(static_cast<size_t>(frames) * kPairs);
    std::vector<float> p(kNlpBins);
    for (int32_t f = 0; f < frames; ++f) {
        const float* r = s.at(f);
        std::fill(p.begin(), p.end(), r[0]);
        (avx2 ? nlpnet_process2_avx2 : nlpnet_process2)(m.get(), r + kAtE, r + kAtY, r + kAtM, p.data(),
                                                        &y[static_cast<size_t>(f) * kPairs]);
    }
    return y;
}

TEST(NlpTrained, FileHeaderMatchesTheLayerTableAndTheEmbeddedCopy) {
    const std::vector<uint8_t> file = trained_test::ReadAll(trained_test::ModelDir() + "nlp/nlpnet.qxnw");
    trained_test::ExpectHeader(file, QIX_NLPNET_TABLE_FLOATS, LayerText());
    ASSERT_EQ(file.size(), QIX_WEIGHT_FILE_HEADER_BYTES + 4u * kNlpWeightFloats);
    const float* t = nlpnet_trained_weights();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 32, 0u);
    EXPECT_EQ(std::memcmp(t, file.data() + QIX_WEIGHT_FILE_HEADER_BYTES, 4u * kNlpWeightFloats), 0);
    const char* slot = nullptr;
    std::memcpy(&slot, t + kNlpWeightFloats, sizeof slot);
    EXPECT_STREQ(slot, nlpnet_descriptor());
    EXPECT_TRUE(kNlpTrainedIsDefault);
    trained_test::ExpectReadmeSha256("nlp/", "nlpnet.qxnw");
}

// The default weights are the trained table: both forms answer 1.0 through
// the warm-up and then the mirror's mask within 1e-4 of its RMS; the
// construction, selected, gives the transparent mask back.
TEST(NlpTrained, BothFormsMatchTheMirrorOnAHeldOutScene) {
    Scene s;
    std::string why;
    ASSERT_TRUE(LoadScene(&s, &why)) << why;
    const int32_t frames = qix_test::kSanitizedBuild ? kNlpWarmup + 16 : s.frames;
    double ss = 0;
    for (int32_t f = kNlpWarmup; f < frames; ++f)
        for (int32_t i = 0; i < kPairs; ++i) ss += static_cast<double>(s.at(f)[kAtMask + i]) * s.at(f)[kAtMask + i];
    const double rms = std::sqrt(ss / (static_cast<double>(frames - kNlpWarmup) * kPairs));
    ASSERT_GT(rms, 1e-3);
    for (bool avx2 : {false, true}) {
        if (avx2 && !QixAeCpuHasAvx2Fma()) continue;
        SCOPED_TRACE(avx2 ? "AVX2+FMA" : "portable");
        const std::vector<float> y = RunScene(s, avx2, frames);
        ASSERT_EQ(y.size(), static_cast<size_t>(frames) * kPairs);
        double worst = 0;
        int32_t at = 0;
        for (int32_t f = 0; f < frames; ++f)
            for (int32_t i = 0; i < kPairs; ++i) {
                const float got = y[static_cast<size_t>(f) * kPairs + i];
                if (f < kNlpWarmup) {
                    ASSERT_EQ(got, 1.0f) << "warm-up call " << f + 1;
                    continue;
                }
                const double d = std::fabs(got - s.at(f)[kAtMask + i]) / (1e-4 * rms + 1e-6);
                if (!(d <= worst)) {
                    worst = d;
                    at = f * kPairs + i;
                }
            }
        EXPECT_LE(worst, 1.0) << "frame " << at / kPairs << " value " << at % kPairs << ": " << y[at]
                              << " vs the mirror's " << s.at(at / kPairs)[kAtMask + at % kPairs];
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.3g", worst * 1e-4);
        ::testing::Test::RecordProperty(avx2 ? "worst_of_rms_avx2" : "worst_of_rms_portable", figure);
    }
    nlpnet_use_weights_for_test(nlpnet_construction());
    const std::vector<float> c = RunScene(s, false, kNlpWarmup + 4);
    nlpnet_use_weights_for_test(nullptr);
    for (int32_t i = 0; i < kPairs; ++i)
        EXPECT_EQ(c[static_cast<size_t>(kNlpWarmup + 3) * kPairs + i], i % 2 == 0 ? 1.0f : 0.0f) << "value " << i;
}

// The version-3 gain rule on bins 0..175 (the trainer's apply_v3): the mask's
// magnitude limited to 3 and its rotation, the high floor m p^2 from the
// magnitudes of bins 100..119, the far-activity hold, gain (g p - 1) s + 1 on
// bins 0..159 (g floored by the high floor on 130..159), the flat gain
// (m p^2 - 1) s + 1 above. Returns the output pairs.
std::vector<double> GainRule(const Scene& s, const std::vector<float>& mask) {
    std::vector<double> out(static_cast<size_t>(s.frames) * kPairs);
    int hold = 0;
    for (int32_t f = 0; f < s.frames; ++f) {
        const float* r = s.at(f);
        double held = 0;
        if (r[1] != 0) {
            hold = 20;
            held = 1;
        } else {
            held = hold >= 2 ? 1 : 0;
            hold = std::max(0, hold - 1);
        }
        const float* mk = &mask[static_cast<size_t>(f) * kPairs];
        auto mag = [&](int k) {
            return std::min(3.0, std::sqrt(static_cast<double>(mk[2 * k]) * mk[2 * k] +
                                           static_cast<double>(mk[2 * k + 1]) * mk[2 * k + 1]));
        };
        double m = 0;
        for (int k = 100; k < 120; ++k) m += mag(k);
        m = std::min(1.0, std::max(0.0, m / 20));
        const double p = std::min(1.0, std::max(0.0, static_cast<double>(r[0])));
        const double high = m * p * p;
        double* o = &out[static_cast<size_t>(f) * kPairs];
        for (int k = 0; k < kNlpBins; ++k) {
            const double er = r[kAtE + 2 * k], ei = r[kAtE + 2 * k + 1];
            if (k >= 160) {
                const double g = (high - 1) * held + 1;
                o[2 * k] = g * er;
                o[2 * k + 1] = g * ei;
                continue;
            }
            const double g0 = k >= 130 ? std::max(high, mag(k)) : mag(k);
            const double g = (g0 * p - 1) * held + 1;
            const double re = mk[2 * k] + 1e-8, im = mk[2 * k + 1];
            const double n = std::sqrt(re * re + im * im);
            const double c = n > 0 ? re / n : 1, sn = n > 0 ? im / n : 0;
            o[2 * k] = g * (c * er - sn * ei);
            o[2 * k + 1] = g * (c * ei + sn * er);
        }
    }
    return out;
}

// The trained table's figures on the held-out scene (frames 33 on) through
// the gain rule: the spectral correlation of the output with the near
// talker over the double-talk frames and the echo removed (microphone over
// output energy) over the frames of the far end alone, at or above the
// floors the trainer recorded (its figures less a margin).
TEST(NlpTrained, HeldOutSceneKeepsTheNearTalkerAndRemovesEcho) {
    Scene s;
    std::string why;
    ASSERT_TRUE(LoadScene(&s, &why)) << why;
    const std::vector<double> o = GainRule(s, RunScene(s, false, s.frames));
    double on = 0, oo = 0, nn = 0, mic = 0, left = 0;
    int dt = 0, far = 0;
    for (int32_t f = kNlpWarmup + 1; f < s.frames; ++f) {
        const float* r = s.at(f);
        for (int32_t i = 0; i < kPairs; ++i) {
            const double y = o[static_cast<size_t>(f) * kPairs + i];
            if (r[2] == 1) {
                on += y * r[kAtN + i];
                oo += y * y;
                nn += static_cast<double>(r[kAtN + i]) * r[kAtN + i];
            } else if (r[2] == 2) {
                mic += static_cast<double>(r[kAtM + i]) * r[kAtM + i];
                left += y * y;
            }
        }
        dt += r[2] == 1 ? 1 : 0;
        far += r[2] == 2 ? 1 : 0;
    }
    ASSERT_GT(dt, 20);
    ASSERT_GT(far, 20);
    const double corr = on / std::sqrt(oo * nn);
    const double echo = 10 * std::log10(mic / (left + 1e-30));
    EXPECT_GE(corr, s.floor_corr);
    EXPECT_GE(echo, s.floor_echo_db);
    EXPECT_GE(s.floor_corr, 0.5) << "a floor that checks nothing";
    EXPECT_GE(s.floor_echo_db, 1) << "a floor that checks nothing";
}

}  // namespace
