// What B hears of recorded speech at A's microphone, against the same speech
// through libopus alone at the call's settings. The clip is a prompt of
// Debian's asterisk-core-sounds-en-g722 (scripts/deps.sh installs it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "CallInput.h"
#include "CallRunner.h"
#include "SpeechQuality.h"
#include "dsp/routines/PrePosDcRemove.h"
#include "speech_measures.h"

namespace {

const char* const kClip = "/usr/share/asterisk/sounds/en_US_f_Allison/agent-alreadyon.g722";
constexpr uint32_t kRate = 48000;

struct BandLags {
    double best[3];  // correlation at each band's own best lag (within 2 ms of the overall one)
};

BandLags AtOwnLag(const std::vector<float>& sent, const std::vector<float>& heard, long lag) {
    const double bands[3][2] = {{50, 300}, {1000, 3000}, {3000, 7000}};
    BandLags out{};
    for (int b = 0; b < 3; ++b) {
        const std::vector<float> s = qixcall::BandPass(sent, kRate, bands[b][0], bands[b][1]);
        const std::vector<float> r = qixcall::BandPass(heard, kRate, bands[b][0], bands[b][1]);
        double best = -1;
        for (long l = lag - 96; l <= lag + 96; ++l) best = std::max(best, qixcall::CorrelationAt(s, r, l, kRate));
        out.best[b] = best;
    }
    return out;
}

void Print(const char* what, const qixcall::BandCorrelation& c, const BandLags& own) {
    std::printf("%-28s overall %.3f | at that lag: 50-300 Hz %.3f, 1-3 kHz %.3f, 3-7 kHz %.3f | at each band's "
                "own lag: %.3f, %.3f, %.3f\n",
                what, c.overall, c.low, c.mid, c.high, own.best[0], own.best[1], own.best[2]);
}

TEST(RoadQuality, RecordedSpeechAtBKeepsItsCorrelationBesideLibopusAlone) {
    struct stat st {};
    if (stat(kClip, &st) != 0) {
        GTEST_SKIP() << kClip << " is missing: install asterisk-core-sounds-en-g722 (scripts/deps.sh)";
    }
    std::vector<float> mic;
    std::string why;
    ASSERT_TRUE(qixcall::LoadInputForDevice(kClip, kRate, mic, &why)) << why;
    ASSERT_GT(mic.size(), 4u * kRate);

    qixcall::CallSettings s;
    s.seconds = static_cast<double>(mic.size()) / kRate + 0.5;
    s.micA = mic;
    qixcall::CallResult r;
    ASSERT_TRUE(qixcall::RunCall(s, r)) << r.error;
    const qixcall::BandCorrelation road = qixcall::MeasureBands(mic, r.speakerB, kRate, kRate / 2, kRate);
    const BandLags roadOwn = AtOwnLag(mic, r.speakerB, road.lag);

    const std::vector<float> alone = qixcall::OpusAlone(mic, kRate);
    const qixcall::BandCorrelation peer = qixcall::MeasureBands(mic, alone, kRate, kRate / 20, kRate);
    const BandLags peerOwn = AtOwnLag(mic, alone, peer.lag);

    // The stages whose filters the road keeps, around libopus alone: the
    // record chain's DC remover (a fixed second-order high-pass, about 70 Hz
    // at 48 kHz) before the encoder, the playback chain's post-equaliser
    // (five fixed peaking sections) after the decoder.
    auto staged = [&](bool dcRemover, bool postEq) {
        const size_t frame = kRate / 100;
        std::vector<float> x = mic;
        CPrePosDcRemove dc(kRate, 10.0f, 1), eq(kRate, 10.0f, 1);
        dc.m_nFrameLen = eq.m_nFrameLen = static_cast<int32_t>(frame);
        if (dcRemover)
            for (size_t i = 0; i + frame <= x.size(); i += frame) dc.preprocess(&x[i], nullptr);
        std::vector<float> y = qixcall::OpusAlone(x, kRate);
        if (postEq)
            for (size_t i = 0; i + frame <= y.size(); i += frame) eq.PostEQForOpus(&y[i]);
        return y;
    };
    const std::vector<float> dcOnly = staged(true, false), eqOnly = staged(false, true), both = staged(true, true);
    const qixcall::BandCorrelation dcC = qixcall::MeasureBands(mic, dcOnly, kRate, kRate / 20, kRate);
    const qixcall::BandCorrelation eqC = qixcall::MeasureBands(mic, eqOnly, kRate, kRate / 20, kRate);
    const qixcall::BandCorrelation filters = qixcall::MeasureBands(mic, both, kRate, kRate / 20, kRate);
    const BandLags filtersOwn = AtOwnLag(mic, both, filters.lag);

    std::printf("clip %s\n", kClip);
    Print("road A -> B", road, roadOwn);
    Print("libopus alone", peer, peerOwn);
    Print("DC remover + libopus", dcC, AtOwnLag(mic, dcOnly, dcC.lag));
    Print("libopus + post-EQ", eqC, AtOwnLag(mic, eqOnly, eqC.lag));
    Print("DC remover+libopus+post-EQ", filters, filtersOwn);

    // Floors recorded beside the figures measured when this test was
    // written (road 0.810; own-lag bands 0.951, 0.983, 0.793): a stage
    // that starts to cost more shows here.
    EXPECT_GT(road.overall, 0.78);
    EXPECT_GT(roadOwn.best[0], 0.93);
    EXPECT_GT(roadOwn.best[1], 0.96);
    EXPECT_GT(roadOwn.best[2], 0.75);
    // The road costs what its two fixed filters cost around the codec, and
    // little more (the rest of its stages: echo canceller, AGCs, noise
    // reducer, resamplers, jitter buffer, time scaling).
    EXPECT_NEAR(road.overall, filters.overall, 0.03);
    for (int b = 0; b < 3; ++b) {
        EXPECT_GT(roadOwn.best[b], filtersOwn.best[b] - 0.04) << "band " << b;
        // Above the codec alone by much would mean the measurement broke.
        EXPECT_LT(roadOwn.best[b], peerOwn.best[b] + 0.02) << "band " << b;
    }
}

// Pink noise: seeded white noise through Paul Kellet's refined pinking
// filter (within 0.05 dB of -3 dB per octave above 9.2 Hz at 44.1 kHz).
std::vector<float> PinkNoise(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<float> out(n);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = gen() / 4294967296.0 * 2.0 - 1.0;
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        out[i] = static_cast<float>(b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
        b6 = w * 0.115926;
    }
    return out;
}

double MeanSquare(const std::vector<float>& x) {
    double s = 0;
    for (float v : x) s += static_cast<double>(v) * v;
    return x.empty() ? 0 : s / static_cast<double>(x.size());
}

// The intelligibility score of `heard` against the clean speech, at the lag
// where `heard` best follows `sent` (what played at the microphone).
double ScoreAtB(const std::vector<float>& clean, const std::vector<float>& sent, const std::vector<float>& heard) {
    const qixcall::Alignment al = qixcall::Align(sent, heard, static_cast<long>(kRate * 6 / 10), 0);
    std::vector<float> y(clean.size(), 0.0f);
    for (size_t i = 0; i < y.size() && i + static_cast<size_t>(al.lag) < heard.size(); ++i)
        y[i] = heard[i + static_cast<size_t>(al.lag)];
    return toolmeasures::Stoi(clean, y, kRate);
}

// Recorded speech at A's microphone, alone and in pink noise at 5 dB SNR (the
// speech's mean power over the excerpt against the noise's), no far-end
// talker: the intelligibility score at B's speaker, default call and with A's
// echo canceller off. 8 s of call keeps the scene clear of the send road's
// network switching (off in the default call in any case). What costs what
// is in tools/qixcall/README.md: in noise nearly all of it is the alpha
// post-filter's noise reduction, in A's record chain and again as B's
// playback noise reducer.
TEST(RoadQuality, SpeechInPinkNoiseKeepsItsIntelligibilityAtB) {
    const char* const clip = "/usr/share/asterisk/sounds/en_US_f_Allison/demo-moreinfo.g722";
    struct stat st {};
    if (stat(clip, &st) != 0) GTEST_SKIP() << clip << " is missing (scripts/deps.sh installs the prompts)";
    std::vector<float> speech;
    std::string why;
    ASSERT_TRUE(qixcall::LoadInputForDevice(clip, kRate, speech, &why)) << why;
    ASSERT_GT(speech.size(), 8u * kRate);
    speech.resize(8u * kRate);
    std::vector<float> noisy = speech;
    const std::vector<float> pink = PinkNoise(noisy.size(), 48);
    const double g = std::sqrt(MeanSquare(speech) / MeanSquare(pink) / std::pow(10.0, 5.0 / 10.0));
    for (size_t i = 0; i < noisy.size(); ++i) noisy[i] += static_cast<float>(g * pink[i]);

    const double atMic = toolmeasures::Stoi(speech, noisy, kRate);
    std::printf("at A's microphone: clean 1.000, in noise %.3f\n", atMic);
    EXPECT_GT(atMic, 0.8);  // measured 0.839: the scene itself

    struct Case {
        const char* name;
        bool noise, canceller;
        double floor;  // beside the measured score
    };
    // Measured: clean 0.995 (the codec's); in noise 0.666 (A's record-chain
    // noise reduction to 0.741, then B's playback noise reducer, which on
    // that quieter residue reaches its 0.01 gain floor); in noise without
    // A's canceller 0.843 (B's noise reducer leaves loud noise alone). With
    // the playback noise reducer on a 1024-point layout instead of its 8 ms
    // one they were 0.616 and 0.740.
    const Case cases[] = {
        {"clean, default call", false, true, 0.98},
        {"pink noise 5 dB, default call", true, true, 0.63},
        {"pink noise 5 dB, A's canceller off", true, false, 0.81},
    };
    for (const Case& c : cases) {
        qixcall::CallSettings s;
        s.micA = c.noise ? noisy : speech;
        s.seconds = static_cast<double>(s.micA.size()) / kRate + 0.5;
        s.echoCancellerA = c.canceller;
        qixcall::CallResult r;
        ASSERT_TRUE(qixcall::RunCall(s, r)) << c.name << ": " << r.error;
        const double score = ScoreAtB(speech, s.micA, r.speakerB);
        std::printf("at B's speaker, %-36s %.3f\n", c.name, score);
        EXPECT_GT(score, c.floor) << c.name;
    }
}

}  // namespace
