// Denoise session with the compiled-in networks' constructions: the output is
// the input delayed by the reported latency, at every device rate and block
// length, in both sample formats and both kernel forms; block calls inside
// the audio-thread harness.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "SessionRecorder.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/models/ConstructionWeights.h"
#include "speechsdk/models/NetTestKit.h"
#include "speechsdk/runtime/Tessarine.h"
#include "support/AudioThreadHarness.h"
#include "support/SignalMetrics.h"
#include "support/SdkAvx2FlagScope.h"

namespace {

using model_test::kSanitized;
// Lags searched either side of the reported latency.
constexpr int kWindow = kSanitized ? 40 : 120;

using qix_test::PeakLag;

// Runs noise through a session; returns (input, output) at the device rate.
void RunNoise(se_session* s, int rate, bool tenMs, bool pcm16, int blocks, std::vector<float>* x, std::vector<float>* y) {
    const int n = session_test::BlockSamples(rate, tenMs);
    // Speech-band input: 24 tones of random frequency (100 Hz..6 kHz) and
    // phase, so the upper bands (which the session treats apart) stay quiet.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> f(100.0, 6000.0), ph(0.0, 2.0 * M_PI);
    x->assign(static_cast<size_t>(n) * blocks, 0.0f);
    y->assign(x->size(), 0.0f);
    for (int k = 0; k < 24; ++k) {
        const double w = 2.0 * M_PI * f(gen) / rate, p0 = ph(gen);
        for (size_t i = 0; i < x->size(); ++i) (*x)[i] += static_cast<float>(0.02 * std::sin(w * i + p0));
    }
    std::vector<int16_t> in16(n), out16(n);
    for (int b = 0; b < blocks; ++b) {
        float* xi = x->data() + static_cast<size_t>(b) * n;
        float* yo = y->data() + static_cast<size_t>(b) * n;
        if (pcm16) {
            for (int i = 0; i < n; ++i) in16[i] = static_cast<int16_t>(std::lrint(xi[i] * 32767.0f));
            Tessarine_Process_Block(s, in16.data(), out16.data());
            for (int i = 0; i < n; ++i) {
                xi[i] = in16[i] / 32768.0f;
                yo[i] = out16[i] / 32768.0f;
            }
        } else {
            Tessarine_Process_Block_FP(s, xi, yo);
        }
    }
}

TEST(SessionLatency, CorrelationPeakSitsAtTheReportedLatency) {
    const qix_test::SdkAvx2FlagScope keep;  // the next test finds the flag as this one did
    const model_test::ConstructionWeights constructions;  // pass-through at 0 dB
    const bool haveAvx2 = QixAeCpuHasAvx2Fma();
    for (int form = 0; form < (haveAvx2 ? 2 : 1); ++form) {
        se_clear_avx2_for_test();
        for (int rate : {8000, 16000, 32000, 44100, 48000}) {
          // Mode 1 (the waveform networks, tanh of the input at their delay) at two rates.
          for (uint32_t mode : {0u, 1u}) {
            if (mode == 1 && (kSanitized || (rate != 16000 && rate != 48000))) continue;
            // Under the sanitizers each rate runs in one form.
            if (kSanitized && haveAvx2 && form != (rate / 8000) % 2) continue;
            for (bool tenMs : {false, true}) {
                const bool pcm16 = ((rate / 8000) + (tenMs ? 1 : 0)) % 2 == 0;
                // Mode 1 with the transmit extension (disabled: an 80-sample delay).
                const uint32_t features = 0x1u | (tenMs ? 0x800u : 0u) | (form == 0 ? 0x8000u : 0u) |
                                          (mode == 1 ? 0x1000000u : 0u);
                se_session* s = Tessarine_Initialize(rate, features, mode);
                const std::string at = std::to_string(rate) + (tenMs ? " 10 ms" : " 20 ms") + (form ? " avx2" : "") +
                                       " mode " + std::to_string(mode);
                ASSERT_NE(s, nullptr) << at;
                EXPECT_EQ(se_use_avx2() != 0, form == 1) << at;
                const int latency = Tessarine_Get_Latency(s);
                std::vector<float> x, y;
                const int blocks = (kSanitized ? 8 : 30) * (tenMs ? 2 : 1);
                RunNoise(s, rate, tenMs, pcm16, blocks, &x, &y);
                // 44.1 kHz counts 1323/480 device samples per model sample,
                // truncated: the true delay may lie up to one sample below.
                const int lag = PeakLag(x, y, latency - kWindow, latency + kWindow);
                EXPECT_TRUE(lag == latency || (rate == 44100 && lag == latency - 1)) << at << " peak " << lag
                                                                                      << " latency " << latency;
                // The construction passes the signal at 0 dB: the aligned part matches.
                double e = 0.0, r = 0.0;
                for (size_t i = static_cast<size_t>(lag) + 200; i < y.size(); ++i) {
                    const double diff = y[i] - x[i - lag];
                    e += diff * diff;
                    r += static_cast<double>(x[i - lag]) * x[i - lag];
                }
                EXPECT_LT(e, 0.1 * r) << at;
                Tessarine_Destroy(s);
            }
          }
        }
    }
    se_clear_avx2_for_test();
}

TEST(SessionLatency, BlockCallsAreRealTimeSafe) {
    const qix_test::SdkAvx2FlagScope keep;  // the next test finds the flag as this one did
    se_clear_avx2_for_test();
    for (uint32_t features : {0x8003u, 0x8803u, 0x8021u}) {
        if (kSanitized && features != 0x8803u) continue;  // the large network is slow there
        se_session* s = Tessarine_Initialize(48000, features, features == 0x8021u ? 2 : 0);
        ASSERT_NE(s, nullptr);
        Tessarine_Enable_SNR(s);
        std::vector<float> block(960, 0.01f);
        std::vector<int16_t> pcm(960, 100);
        const float vad[5] = {1, 1, 1, 1, 1};
        {
            qix_test::AudioThreadScope rt("denoise session blocks");
            for (int i = 0; i < (kSanitized ? 3 : 12); ++i) {
                if (i == 1) Tessarine_SelectQuality(s, 2);  // a cross-fade in the middle
                Tessarine_Process_Block_FP(s, block.data(), block.data());
                Tessarine_Process_Block_Vad(s, pcm.data(), pcm.data(), vad);
                Tessarine_Process_Block_FP_Vad(s, block.data(), block.data(), vad);
                Tessarine_Process_Block(s, pcm.data(), pcm.data());
                (void)Tessarine_SNR(s);
                (void)Tessarine_Frame_SNR(s);
                (void)Tessarine_Current_Network(s);
            }
        }
        Tessarine_Destroy(s);
    }
}

}  // namespace

namespace {

// A float block with NaN, infinities and huge values is read after the
// engine's sample rule (non-finite to 0, the rest clamped to [-1, 1]), so the session
// goes on as if it had been given the cleaned block; without the rule its
// filters and networks stayed non-finite for good.
TEST(SessionInput, NonFiniteFloatBlockActsAsItsCleanedBlockAndLeavesNoPoison) {
    const qix_test::SdkAvx2FlagScope keep;  // the next test finds the flag as this one did
    se_clear_avx2_for_test();
    const int n = session_test::BlockSamples(48000, false);
    const int blocks = kSanitized ? 6 : 20;
    std::vector<float> bad(static_cast<size_t>(n)), cleaned(bad.size());
    for (int i = 0; i < n; ++i) {
        const float v = 0.1f * std::sin(0.05f * static_cast<float>(i));
        const float special[] = {NAN, INFINITY, -INFINITY, 1e20f, -3.0f};
        bad[i] = i % 9 == 0 ? special[(i / 9) % 5] : v;
        const float s = bad[i];
        cleaned[i] = !std::isfinite(s) ? 0.0f : s > 1.0f ? 1.0f : s < -1.0f ? -1.0f : s;
    }
    std::vector<std::vector<float>> outs;
    for (const std::vector<float>* odd : {&bad, &cleaned}) {
        se_session* s = Tessarine_Initialize(48000, 0x8001u, 0);
        ASSERT_NE(s, nullptr);
        std::vector<float> y(static_cast<size_t>(n) * blocks), x(static_cast<size_t>(n));
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < n; ++i) x[i] = 0.05f * std::sin(0.01f * static_cast<float>(b * n + i));
            const float* in = b == 2 ? odd->data() : x.data();
            Tessarine_Process_Block_FP(s, in, y.data() + static_cast<size_t>(b) * n);
        }
        Tessarine_Destroy(s);
        outs.push_back(y);
    }
    for (float v : outs[0]) ASSERT_TRUE(std::isfinite(v));
    size_t first = 0;
    while (first < outs[0].size() && outs[0][first] == outs[1][first]) ++first;
    EXPECT_EQ(first, outs[0].size()) << "first difference at block " << first / n << " sample " << first % n << ": "
                                     << outs[0][first] << " vs " << outs[1][first];
    se_clear_avx2_for_test();
}

}  // namespace
