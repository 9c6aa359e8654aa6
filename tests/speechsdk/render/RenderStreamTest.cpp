// End to end: a scripted render stream through the band split, the tone
// detector and the level update as the session drives them, on the audio
// thread (no allocation, no lock), in both frame forms.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "speechsdk/models/spkanalysis/spk_analysis.h"
#include "speechsdk/models/spkdetector/spk_detector.h"
#include "speechsdk/runtime/se_avx2.h"
#include "support/AudioThreadHarness.h"
#include "support/TwinCheck.h"
#include "support/SdkAvx2FlagScope.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock = 320;

enum class Stretch { WideSpeech, NarrowSpeech, Tone, Alert };

// Speech-like bursts of ours: harmonics of a gliding 150 Hz pitch falling
// 6 dB per octave under a 2 Hz syllable envelope, 1 s spurts with 0.3 s
// pauses over a faint noise floor; `partials` sets the bandwidth (50: up to
// about 7.5 kHz, a wide-band far end; 20: below 3.8 kHz and no noise floor,
// a narrow-band one).
// Tone: steady 1 kHz; alert: 1 kHz whose power swings at 25 Hz.
class RenderSource {
public:
    void Fill(Stretch s, float* x) {
        for (int i = 0; i < kBlock; ++i, ++m_n) {
            const double t = m_n / 16000.0;
            double v = 0.0;
            if (s == Stretch::WideSpeech || s == Stretch::NarrowSpeech) {
                const int partials = s == Stretch::WideSpeech ? 50 : 20;
                const double env = std::fmod(t, 1.3) < 1.0 ? std::max(0.0, std::sin(2 * kPi * 2.0 * t)) : 0.0;
                m_phase += 2 * kPi * (150.0 + 40.0 * std::sin(2 * kPi * 0.7 * t)) / 16000.0;
                for (int k = 1; k <= partials; ++k) v += std::sin(k * m_phase) / k;
                v = 0.2 * env * v;
                if (s == Stretch::WideSpeech) v += 0.002 * m_u(m_rng);  // a narrow band carries no noise above 4 kHz
            } else if (s == Stretch::Tone) {
                v = 0.3 * std::sin(2 * kPi * 1000.0 * t);
            } else {
                v = 0.3 * std::sqrt(1.0 + 0.9 * std::sin(2 * kPi * 25.0 * t)) * std::sin(2 * kPi * 1000.0 * t);
            }
            x[i] = static_cast<float>(v);
        }
    }

private:
    long m_n = 0;
    double m_phase = 0.0;
    std::mt19937 m_rng{3};
    std::uniform_real_distribution<double> m_u{-1.0, 1.0};
};

// A model that removes a tenth of the amplitude: the frame energies the
// session hands to the level update (speech-like ratio 81 on every frame).
void ModelEnergies(const float* x, float* w) {
    double in = 0.0;
    for (int i = 0; i < kBlock; ++i) in += static_cast<double>(x[i]) * x[i];
    const double out = 0.81 * in, rem = 0.01 * in;
    w[0] = w[1] = 0.0f;
    w[2] = static_cast<float>(rem);
    w[3] = static_cast<float>(out);
    w[4] = static_cast<float>(in);
    w[5] = static_cast<float>(out / (rem + 2.2204e-16));
}

struct BlockResult {
    int tone;
    int decision;
    int activity;
};

std::vector<BlockResult> RunStream(const std::vector<std::pair<Stretch, int>>& script) {
    spk_analysis* a = spk_analysis_create();
    spk_detector* d = spk_detector_create(SPK_DETECTOR_ALERT);
    std::vector<BlockResult> out;
    int total = 0;
    for (const auto& st : script) total += st.second;
    out.reserve(static_cast<size_t>(total));
    RenderSource src;
    {
        qix_test::AudioThreadScope rt("render analysis");
        float x[kBlock], w[6];
        for (const auto& [kind, blocks] : script) {
            for (int b = 0; b < blocks; ++b) {
                src.Fill(kind, x);
                spk_analysis_process(a, x, kBlock);
                const int tone = spk_detector_update(d, x, kBlock);
                if (tone) a->block_flags |= SPK_FLAG_TONE;
                ModelEnergies(x, w);
                const int r = spk_analysis_level_update(a, 0, w);
                out.push_back({tone, r, a->speech_activity});
            }
        }
    }
    spk_detector_destroy(d);
    spk_analysis_destroy(a);
    return out;
}

class RenderStream : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !qix_test::TwinsRunnable()) GTEST_SKIP() << "no AVX2+FMA";
        if (GetParam()) {
            se_set_avx2(1);
        } else {
            se_clear_avx2_for_test();
        }
    }
    const qix_test::SdkAvx2FlagScope keep_;  // the next test finds the flag as this one did
};

// 6 s of wide-band speech, 3 s of a steady tone, 2 s of an alert-like beep,
// 6 s of narrow-band speech.
TEST_P(RenderStream, DecisionsOfEachStretch) {
    const int speech = 300, tone = 150, alert = 100;
    const auto r = RunStream({{Stretch::WideSpeech, speech},
                              {Stretch::Tone, tone},
                              {Stretch::Alert, alert},
                              {Stretch::NarrowSpeech, speech}});
    auto count_tone = [&](int from, int to) {
        int n = 0;
        for (int b = from; b < to; ++b) n += r[static_cast<size_t>(b)].tone;
        return n;
    };
    auto decisions = [&](int from, int to) {
        std::vector<int> v;
        for (int b = from; b < to; ++b)
            if (r[static_cast<size_t>(b)].decision != 0) v.push_back(r[static_cast<size_t>(b)].decision);
        return v;
    };
    // Wide-band speech: network 1 once three blocks of speech are counted.
    EXPECT_EQ(decisions(0, speech), std::vector<int>{1});
    EXPECT_LE(count_tone(0, speech), speech / 50);
    // Steady tone: found within 300 ms and held to the end of the stretch.
    int first = -1;
    for (int b = speech; b < speech + tone && first < 0; ++b)
        if (r[static_cast<size_t>(b)].tone) first = b;
    ASSERT_GE(first, 0);
    EXPECT_LE(first - speech, 15);
    EXPECT_EQ(count_tone(first, speech + tone), speech + tone - first);
    // Tone blocks add nothing to the speech count once the detector answers
    // (the analysis block in progress is marked as a whole).
    const int settled = first + 10;
    EXPECT_EQ(r[static_cast<size_t>(speech + tone - 1)].activity, r[static_cast<size_t>(settled)].activity);
    // The alert-like beep is reported too.
    EXPECT_GE(count_tone(speech + tone, speech + tone + alert), alert / 2);
    // Narrow-band speech afterwards: the bright contributions of the first
    // 6 s hold the wide score above 1 (it decays by a factor 0.99983 per
    // block, minutes), so the choice of network 1 stays.
    EXPECT_TRUE(decisions(speech + tone + alert, static_cast<int>(r.size())).empty());
}

TEST_P(RenderStream, NarrowBandFarEndChoosesNetworkTwo) {
    const auto r = RunStream({{Stretch::NarrowSpeech, 200}});
    std::vector<int> v;
    for (const auto& b : r)
        if (b.decision) v.push_back(b.decision);
    EXPECT_EQ(v, std::vector<int>{-1});
}

// Blocks with NaN, infinities and full-scale noise: every stage keeps to its
// buffers and answers a defined value; the frame level of the alert detector
// is clamped before it becomes an integer.
TEST_P(RenderStream, NonFiniteAndFullScaleBlocks) {
    spk_analysis* a = spk_analysis_create();
    spk_detector* d = spk_detector_create(SPK_DETECTOR_ALERT);
    std::mt19937 g(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    float x[kBlock], w[6];
    for (int b = 0; b < 60; ++b) {
        for (float& v : x) v = u(g);
        if (b % 3 == 1) x[b] = NAN;
        if (b % 3 == 2) x[b] = b % 2 ? INFINITY : -INFINITY;
        spk_analysis_process(a, x, kBlock);
        const int t = spk_detector_update(d, x, kBlock);
        EXPECT_TRUE(t == 0 || t == 1);
        ModelEnergies(x, w);
        const int r = spk_analysis_level_update(a, 0, w);
        EXPECT_TRUE(r >= -1 && r <= 1);
        EXPECT_GE(d->alert->track_bin, 0);
        EXPECT_LT(d->alert->track_bin, SPK_DET_BINS);
    }
    spk_detector_destroy(d);
    spk_analysis_destroy(a);
}

INSTANTIATE_TEST_SUITE_P(Forms, RenderStream, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Avx2" : "Portable"; });

}  // namespace
