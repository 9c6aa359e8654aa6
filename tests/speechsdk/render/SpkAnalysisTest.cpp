// Speaker analysis: band split against its coefficients evaluated in double,
// level tracking and the network decision driven by scripted frame sequences.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "speechsdk/models/spkanalysis/spk_analysis.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// |H(f)|^2 of the band filter at 16 kHz, in double from the float table;
// sign -1 gives the mirror (high-band) filter.
double BandGain2(double hz, int sign) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / 16000.0);
    std::complex<double> num = 0.0, den = 0.0, zk = 1.0;
    for (int k = 0; k <= SPK_BAND_ORDER; ++k) {
        const double s = (sign < 0 && (k & 1)) ? -1.0 : 1.0;
        num += s * static_cast<double>(spk_band_b[k]) * zk;
        den += s * static_cast<double>(spk_band_a[k]) * zk;
        zk *= z1;
    }
    return std::norm(num / den);
}

double Db(double v) { return 10.0 * std::log10(v); }

struct Rec {
    spk_analysis* p = spk_analysis_create();
    ~Rec() { spk_analysis_destroy(p); }
};

TEST(SpkAnalysisBands, CoefficientTableHasTheDescribedResponse) {
    EXPECT_NEAR(Db(BandGain2(0.0, 1)), -1.0, 0.1);
    EXPECT_GT(Db(BandGain2(3300.0, 1)), -2.5);  // passband to about 3.4 kHz, 1 dB ripple
    EXPECT_NEAR(Db(BandGain2(3660.0, 1)), -60.0, 3.0);
    for (double hz = 3900.0; hz <= 8000.0; hz += 100.0) EXPECT_LT(Db(BandGain2(hz, 1)), -110.0) << hz;
    // The mirror filter: the same response about 4 kHz.
    for (double hz : {0.0, 1000.0, 3000.0, 3660.0})
        EXPECT_NEAR(BandGain2(8000.0 - hz, -1), BandGain2(hz, 1), 1e-12 + 1e-9 * BandGain2(hz, 1));
}

// A tone of amplitude 0.5 at multiples of 50 Hz (whole periods per 320
// samples): the settled band mean squares against A^2/2 |H|^2 of each band.
TEST(SpkAnalysisBands, ToneLevelsMatchTheFilters) {
    for (int n : {160, 320}) {
        for (double hz : {200.0, 1000.0, 2500.0, 3000.0, 3650.0, 4000.0, 4400.0, 5000.0, 6000.0, 7500.0}) {
            Rec r;
            std::vector<float> block(static_cast<size_t>(n));
            long t = 0;
            for (int b = 0; b < 8000 / n; ++b) {
                for (float& v : block) v = static_cast<float>(0.5 * std::sin(2.0 * kPi * hz * (t++) / 16000.0));
                spk_analysis_process(r.p, block.data(), n);
            }
            const double want_low = 0.125 * BandGain2(hz, 1), want_high = 0.125 * BandGain2(hz, -1);
            const std::pair<double, double> bands[2] = {{r.p->band_low_ms, want_low}, {r.p->band_high_ms, want_high}};
            for (const auto& [got, want] : bands) {
                if (Db(want / 0.125) > -80.0) {
                    EXPECT_NEAR(Db(got), Db(want), 0.2) << hz << " Hz, blocks of " << n;
                } else {
                    EXPECT_LT(Db(got / 0.125), -75.0) << hz << " Hz, blocks of " << n;
                }
            }
        }
    }
}

TEST(SpkAnalysisBands, ImpulseTailDiesOutInFloat) {
    Rec r;
    float block[320] = {};
    block[0] = 1.0f;
    spk_analysis_process(r.p, block, 320);
    EXPECT_GT(r.p->band_low_ms, 1e-6f);
    block[0] = 0.0f;
    for (int b = 0; b < 10; ++b) spk_analysis_process(r.p, block, 320);
    EXPECT_LT(r.p->band_low_ms, 1e-20f);
    EXPECT_LT(r.p->band_high_ms, 1e-20f);
    EXPECT_TRUE(std::isfinite(r.p->low_buf[SPK_BAND_ORDER - 1]));
}

TEST(SpkAnalysisBands, HalfBlocksUpdateTheMeansEverySecondCall) {
    Rec whole, halves;
    std::vector<float> x(3200);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.3 * std::sin(0.37 * i) + 0.2 * std::sin(2.5 * i));
    for (size_t b = 0; b < 10; ++b) {
        const float kept = halves.p->band_low_ms;
        spk_analysis_process(whole.p, x.data() + 320 * b, 320);
        spk_analysis_process(halves.p, x.data() + 320 * b, 160);
        EXPECT_EQ(halves.p->band_low_ms, kept);  // still the previous 320 samples
        spk_analysis_process(halves.p, x.data() + 320 * b + 160, 160);
        EXPECT_NEAR(halves.p->band_low_ms, whole.p->band_low_ms, 1e-6f * whole.p->band_low_ms);
        EXPECT_NEAR(halves.p->band_high_ms, whole.p->band_high_ms, 1e-5f * whole.p->band_high_ms + 1e-12f);
    }
}

// ---- scripted level updates ---------------------------------------------

enum class Band { Silent, Wide, Narrow, Bright };
enum class Energy { Silence, Speech, Noise40, Noise60 };

struct Stretch {
    int frames;
    Band band;
    Energy energy;
    bool tone = false;
};

void Feed(spk_analysis* r, const Stretch& s) {
    static const float kLow[] = {0.0f, 1e-2f, 1e-2f, 1e-2f};
    static const float kHigh[] = {0.0f, 1e-3f, 0.0f, 1e-2f};
    r->band_low_ms = kLow[static_cast<int>(s.band)];
    r->band_high_ms = kHigh[static_cast<int>(s.band)];
}

// Frame words from removed_sum on: removed, output and input energy (sums over
// 320 samples) and their ratio.
void Energies(Energy e, float* w) {
    double in = 0.0, out = 0.0, rem = 0.0;
    switch (e) {
    case Energy::Silence: break;
    case Energy::Speech: in = 320 * 1e-3, out = 0.81 * in, rem = 0.01 * in; break;
    case Energy::Noise40: in = 320 * 1e-4, out = 0.001 * in, rem = 0.98 * in; break;
    case Energy::Noise60: in = 320 * 1e-6, out = 0.001 * in, rem = 0.98 * in; break;
    }
    w[0] = w[1] = 0.0f;
    w[2] = static_cast<float>(rem);
    w[3] = static_cast<float>(out);
    w[4] = static_cast<float>(in);
    w[5] = static_cast<float>(out / (rem + 2.2204e-16));
}

// Runs the script; returns every non-zero decision as (frame index, answer).
std::vector<std::pair<int, int>> RunScript(spk_analysis* r, const std::vector<Stretch>& script) {
    std::vector<std::pair<int, int>> out;
    int frame = 0;
    for (const Stretch& s : script) {
        float w[6];
        Energies(s.energy, w);
        for (int i = 0; i < s.frames; ++i, ++frame) {
            Feed(r, s);
            if (s.tone) r->block_flags |= SPK_FLAG_TONE;  // as the session does per block
            const int d = spk_analysis_level_update(r, 0, w);
            if (d != 0) out.emplace_back(frame, d);
        }
    }
    return out;
}

struct DecisionCase {
    const char* name;
    std::vector<Stretch> script;
    std::vector<std::pair<int, int>> decisions;  // exact frame indexes
};

// Timings from the rules: speech counts from block 3 (two hold-off blocks),
// so wide or narrow speech decides at the end of frame 29; the noise tracker
// first runs at block 5 (frame 49); the long-term average of contributions
// (one per block, plus one where a band run ends) crosses -44.5 dB after
// 9 wide blocks following 11 narrow contributions of -70 dB, and -48.5 dB
// after 20 narrow blocks following 11 wide ones of -10 dB.
TEST(SpkAnalysisDecision, ScriptedSequences) {
    const std::vector<DecisionCase> cases = {
        {"noise above -50 dB answers at the first tracker pass", {{300, Band::Silent, Energy::Noise40}}, {{49, 1}}},
        {"noise at -60 dB does not answer", {{300, Band::Silent, Energy::Noise60}}, {}},
        {"wide-band speech chooses network 1", {{400, Band::Wide, Energy::Speech}}, {{29, 1}}},
        {"narrow-band speech chooses network 2", {{400, Band::Narrow, Energy::Speech}}, {{29, -1}}},
        {"narrow then wide",
         {{100, Band::Narrow, Energy::Speech}, {1, Band::Silent, Energy::Speech}, {200, Band::Wide, Energy::Speech}},
         {{29, -1}, {189, 1}}},
        {"wide then narrow",
         {{100, Band::Wide, Energy::Speech}, {1, Band::Silent, Energy::Speech}, {400, Band::Narrow, Energy::Speech}},
         {{29, 1}, {299, -1}}},
        {"tone blocks neither count speech nor contribute", {{300, Band::Narrow, Energy::Speech, true}}, {}},
        {"one bright run answers before any speech", {{20, Band::Bright, Energy::Silence}}, {{4, 1}}},
    };
    for (const auto& c : cases) {
        Rec r;
        EXPECT_EQ(RunScript(r.p, c.script), c.decisions) << c.name;
    }
}

TEST(SpkAnalysisDecision, TwentySecondsOfSilenceAnswerNetworkOne) {
    Rec r;
    const auto d = RunScript(r.p, {{1100, Band::Silent, Energy::Silence}});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].second, 1);
    EXPECT_GE(d[0].first, 998);  // 20 s of 20 ms updates, within float steps
    EXPECT_LE(d[0].first, 1000);
    EXPECT_EQ(r.p->freq_distribution, -100.0f);
    EXPECT_NEAR(r.p->noise_level_db, -90.0f, 0.01f);  // no noise record: the 1e-9 term
}

TEST(SpkAnalysisDecision, NanLevelsCountAsTheWideSide) {
    Rec r;
    r.p->noise_level_db = NAN;
    float w[6];
    Energies(Energy::Silence, w);
    EXPECT_EQ(spk_analysis_level_update(r.p, 0, w), 1);
    EXPECT_EQ(r.p->bw_state, 1);
    Rec s;
    s.p->bw_state = 3;
    s.p->lt_ratio_db = NAN;
    EXPECT_EQ(spk_analysis_level_update(s.p, 0, w), 0);
    EXPECT_EQ(s.p->bw_state, 3);
}

TEST(SpkAnalysisLevels, TrackersFollowNoiseAndSpeech) {
    struct Case {
        Energy energy;
        float noise_db, speech_db;
    };
    // Noise: 0.98 of the input removed; speech: the block maxima of the input.
    for (const Case& c : {Case{Energy::Noise40, -40.09f, -40.0f}, Case{Energy::Noise60, -60.09f, -60.0f}}) {
        Rec r;
        RunScript(r.p, {{500, Band::Silent, c.energy}});  // warm-up and four full passes
        EXPECT_NEAR(r.p->noise_level_db, c.noise_db, 0.02f);
        EXPECT_NEAR(r.p->speech_level_db, c.speech_db, 0.02f);
        EXPECT_NEAR(r.p->input_level_db, c.speech_db, 0.02f);
        EXPECT_EQ(r.p->speech_activity, 0);
    }
    Rec s;
    RunScript(s.p, {{500, Band::Wide, Energy::Speech}});
    EXPECT_NEAR(s.p->speech_level_db, -30.0f, 0.02f);
    EXPECT_EQ(s.p->speech_activity, 10 * (50 - 2));
}

TEST(SpkAnalysisLevels, FrequencyDistributionOfShortAndLongRuns) {
    for (int run = 1; run <= 7; ++run) {
        Rec r;
        RunScript(r.p, {{run, Band::Wide, Energy::Speech}});
        if (run >= 5) {
            EXPECT_NEAR(r.p->freq_distribution, -10.0f, 1e-4f) << run;
        }
        RunScript(r.p, {{1, Band::Silent, Energy::Speech}});
        EXPECT_EQ(r.p->freq_distribution, run >= 5 ? -100.0f : -100.0f + run) << run;
        EXPECT_EQ(r.p->lt_count, run >= 5 ? 1 : 0) << run;
    }
}

// 3300 blocks of speech: the activity stops at 32000 (it grows by 10 a block
// while at most 31999), and the long-term average restarts whenever 1000
// contributions are held (blocks 1001, 2001, 3001), so 300 are left.
TEST(SpkAnalysisLevels, ActivityCapAndLongTermRestart) {
    Rec r;
    RunScript(r.p, {{33000, Band::Wide, Energy::Speech}});
    EXPECT_EQ(r.p->speech_activity, 32000);
    EXPECT_EQ(r.p->lt_count, 300);
    EXPECT_NEAR(r.p->lt_ratio_db, -10.0f, 1e-3f);
}

// Noise at -60 dB for 25 blocks, then at -40 dB for 40 blocks whose frames
// carry a flag: tone, music and transition blocks (and the blocks the hold
// count covers) never feed the noise tracker, so its level stays at -60 dB;
// unflagged blocks move it to -40 dB.
TEST(SpkAnalysisLevels, FlaggedBlocksAreHeldOutOfTheNoiseTracker) {
    struct Case {
        uint32_t flag;
        bool transition;
        float noise_db;
    };
    for (const Case& c : {Case{0, false, -40.09f}, Case{SPK_FLAG_TONE, false, -60.09f},
                          Case{SPK_FLAG_MUSIC, false, -60.09f}, Case{0, true, -60.09f}}) {
        Rec r;
        RunScript(r.p, {{250, Band::Silent, Energy::Noise60}});
        EXPECT_NEAR(r.p->noise_level_db, -60.09f, 0.02f);
        float w[6];
        Energies(Energy::Noise40, w);
        for (int i = 0; i < 400; ++i) {
            r.p->block_flags |= c.flag;
            spk_analysis_level_update(r.p, c.transition ? 320 : 0, w);
        }
        EXPECT_NEAR(r.p->noise_level_db, c.noise_db, 0.02f) << c.flag << " " << c.transition;
    }
}

TEST(SpkAnalysisApi, NullAndDefaults) {
    EXPECT_EQ(spk_analysis_freq_distribution(nullptr), 0.0f);
    EXPECT_EQ(spk_analysis_speech_activity(nullptr), 0);
    EXPECT_EQ(spk_analysis_noise_level(nullptr), -70.0f);
    spk_analysis_destroy(nullptr);
    spk_analysis_process(nullptr, nullptr, 320);
    float w[6] = {};
    EXPECT_EQ(spk_analysis_level_update(nullptr, 0, w), 0);
    Rec r;
    EXPECT_EQ(spk_analysis_freq_distribution(r.p), -100.0f);
    EXPECT_EQ(spk_analysis_noise_level(r.p), -70.0f);
    EXPECT_EQ(r.p->holdoff_blocks, 2);
    EXPECT_EQ(r.p->speech_noise_db, 20.0f);
    EXPECT_EQ(r.p->lt_ratio_db, -90.0f);
    EXPECT_EQ(r.p->noise_tracker.mean, 9.9e-8f);
    float x[400] = {};
    spk_analysis_process(r.p, x, 400);  // out of range: ignored
    spk_analysis_process(r.p, x, 0);
    EXPECT_EQ(r.p->band_samples, 0);
}

TEST(SpkAnalysisApi, TrackerReset) {
    spk_level_tracker t{};
    t.min = 1.0f;
    t.max = 2.0f;
    spk_level_tracker_reset(&t, 3.0f);
    EXPECT_EQ(t.max, 3.0f);
    EXPECT_EQ(t.min, 1.0f);
    EXPECT_EQ(t.sum, 15.0f);
    EXPECT_EQ(t.full, 1u);
    for (float v : t.ring) EXPECT_EQ(v, 3.0f);
}

}  // namespace
