// A 48 kHz denoise session splits its input into three bands (0-8 kHz for
// the network, 8-16 kHz for the upper-band network, 16-24 kHz for the
// classic processor) and joins them again; each band must leave the session
// at the latency it reports, also with the transmit extension's 80 samples
// on the network's band. Tone bursts, one carrier per band, go through the
// session; the lag of each band's correlation peak is that band's delay.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SessionRecorder.h"
#include "speechsdk/models/ConstructionWeights.h"
#include "speechsdk/models/NetTestKit.h"
#include "speechsdk/runtime/Tessarine.h"
#include "support/SignalMetrics.h"

namespace {

constexpr int kRate = 48000;

// Gaussian-windowed bursts of one carrier (Hz), one every 4,800 samples.
std::vector<float> Bursts(double hz, size_t samples, int offset) {
    std::vector<float> x(samples, 0.0f);
    for (size_t i = 0; i < samples; ++i) {
        const int t = static_cast<int>((i + static_cast<size_t>(offset)) % 4800) - 2400;
        const double env = std::exp(-0.5 * (t / 120.0) * (t / 120.0));
        x[i] = static_cast<float>(0.1 * env * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kRate));
    }
    return x;
}

TEST(SessionBands, EachBandLeavesAtTheReportedLatency) {
    const model_test::ConstructionWeights constructions;  // every network a delay line at 0 dB
    struct Band {
        const char* name;
        double hz;
    };
    const Band bands[] = {{"0-8 kHz", 3100.0}, {"8-16 kHz", 12300.0}, {"16-24 kHz", 19700.0}};
    // Feature bit 1: the long delays (159 samples) of both networks.
    for (uint32_t base : {0x1u, 0x3u}) {
        for (uint32_t txbwe : {0u, 0x1000000u}) {
            for (bool tenMs : {false, true}) {
                const std::string at = std::string(txbwe != 0 ? "with" : "without") + " the transmit extension, " +
                                       (tenMs ? "10 ms" : "20 ms") + (base == 0x3u ? ", long delays" : "");
                SCOPED_TRACE(at);
                se_session* s = Tessarine_Initialize(kRate, base | txbwe | (tenMs ? 0x800u : 0u), 0);
                ASSERT_NE(s, nullptr);
                const int latency = Tessarine_Get_Latency(s);
                const int n = session_test::BlockSamples(kRate, tenMs);
                const int blocks = (model_test::kSanitized ? 30 : 60) * (tenMs ? 2 : 1);
                const size_t total = static_cast<size_t>(n) * static_cast<size_t>(blocks);
                std::vector<std::vector<float>> parts;
                std::vector<float> x(total, 0.0f), y(total, 0.0f);
                for (size_t b = 0; b < 3; ++b) {
                    parts.push_back(Bursts(bands[b].hz, total, static_cast<int>(1600 * b)));
                    for (size_t i = 0; i < total; ++i) x[i] += parts.back()[i];
                }
                for (int b = 0; b < blocks; ++b) {
                    const size_t at0 = static_cast<size_t>(b) * static_cast<size_t>(n);
                    Tessarine_Process_Block_FP(s, x.data() + at0, y.data() + at0);
                }
                for (size_t b = 0; b < 3; ++b) {
                    const int lag = qix_test::PeakLag(parts[b], y, latency - 400, latency + 400);
                    EXPECT_NEAR(lag, latency, 1) << bands[b].name;
                }
                Tessarine_Destroy(s);
            }
        }
    }
}

}  // namespace
