// After a minute of speech-like input every digital AGC sits at its target or
// at its gain limit, and none of them moves on steady noise.
#include <gtest/gtest.h>

#include <vector>

#include "GainTestUtil.h"
#include "dsp/gain/IClientJorvaAgc.h"

namespace {

// 10 ms at 48 kHz, so 100 frames make one second and the 6000 frames of the speech test make one
// minute.
constexpr int kN = 480;

// Owns one instance from constructor to destructor and keeps the arguments that the frame calls
// pass by reference, so step, gain and hint persist between frames. Not meant to be copied, since
// the destructor destroys agc.
struct Agc {
    IClientJorvaAgc* agc = nullptr;
    int type;
    // Written with parentheses on purpose: braces around kN would make a vector holding the single
    // value 480.
    std::vector<float> out = std::vector<float>(kN);
    float v[5], step = 0, gain = 0, hint = 0, af = 0, afs[5];
    bool nt = false, ft = false;
    tag_NewDagcControlParameters p;
    explicit Agc(int t) : type(t) {
        CreateIClientJorvaAgc(&agc, tagAGCParameters{48000, 0, 0}, t);
        if (t == 1) agc->SetNewDagcParameters({26, 20, 55, 1, 1, 0, 24, 500, 100, 3.0f, 8.0f, 0});
        if (t == 2) agc->SetRtcDagcParameters({9, 3, 1, 0});
    }
    ~Agc() { DestroyIClientJorvaAgc(agc); }
    // Picks the one frame call that the type implements and refills v first, so every frame starts
    // from the same VAD value.
    void Frame(const float* in, float vad) {
        for (float& x : v) x = vad;
        if (type <= 2)
            agc->DoAgcProcess(in, out.data(), kN, 0);
        else if (type <= 4)
            agc->DoNewAgcProcess(in, out.data(), kN, p, v, step, gain);
        else
            agc->DoNewAgcProcessV2(in, out.data(), kN, p, v, hint, gain, nt, ft, af, afs);
    }
};

TEST(AgcLevels, SpeechEndsAtTheTargetOrTheGainLimit) {
    gain_test::ScopedFakeVad vad(0.9f);
    const struct {
        int type;
        float amplitude;  // full scale 1.0
        float expectGainDb;
    } cases[] = {
        {7, 0.03f, 17.0f},  // to -25.9 dB from -42.9 dB
        {7, 0.01f, 26.6f},  // the same target from -52.5 dB
        {3, 0.03f, 12.0f},  // the mode-0 maximum gain
        {4, 0.03f, 5.0f},   // type 4's limit
        {8, 0.03f, 4.0f},   // type 8's limit
        {1, 0.03f, 18.0f},  // the configured maximum gain (x8)
        {2, 0.03f, 8.9f},   // compression gain 9 dB
    };
    std::vector<float> in(kN);
    for (const auto& c : cases) {
        Agc a(c.type);
        // Types 0 to 2 work on 16-bit-scale samples. The factor cancels in the output to input
        // ratio, so the expected gains need no adjustment.
        const float scale = c.type <= 2 ? 32767.0f : 1.0f;
        double inE = 0, outE = 0;
        for (int f = 0; f < 6000; ++f) {
            gain_test::SpeechFrame(in.data(), kN, 48000, f, c.amplitude * scale);
            a.Frame(in.data(), 0.9f);
            // The first 50 seconds are for settling; only the last 1000 frames, 480000 samples,
            // are measured.
            if (f >= 5000)
                for (int i = 0; i < kN; ++i) {
                    inE += static_cast<double>(in[i]) * in[i];
                    outE += static_cast<double>(a.out[i]) * a.out[i];
                }
        }
        // Energies are compared, hence the factor 10: a gain of x8 gives a ratio of 64, or 18.06
        // dB, within 1 dB of the 18 listed.
        EXPECT_NEAR(c.expectGainDb, 10.0 * std::log10(outE / inE), 1.0) << "type " << c.type;
    }
}

TEST(AgcLevels, SteadyNoiseDoesNotPump) {
    gain_test::ScopedFakeVad vad(0.1f);
    std::vector<float> in(kN);
    for (int type : {1, 2, 3, 4, 7, 8}) {
        Agc a(type);
        gain_test::Noise noise;
        const float scale = type <= 2 ? 32767.0f : 1.0f;
        // Starting values outside any real gain, so the first measured frame sets both.
        float lo = 1e9f, hi = -1e9f;
        for (int f = 0; f < 3000; ++f) {
            noise.Fill(in.data(), kN, 0.003f * scale);
            a.Frame(in.data(), 0.1f);
            if (f >= 1000) {
                // The gain of a single frame in dB. After 1000 settling frames, the highest and
                // lowest of the next 2000 must lie less than 1 dB apart.
                const float g = gain_test::RmsDb(a.out.data(), kN) - gain_test::RmsDb(in.data(), kN);
                lo = std::min(lo, g);
                hi = std::max(hi, g);
            }
        }
        EXPECT_LT(hi - lo, 1.0f) << "type " << type;
    }
}

}  // namespace
