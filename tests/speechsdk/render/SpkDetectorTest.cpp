// Tone detector: the decimator against its described response, the tone
// rules, the alert pattern and the hangover on scripted power spectra, and
// both frame forms on real signals compared through their decisions.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "speechsdk/models/spkdetector/spk_detector.h"
#include "speechsdk/models/spkdetector/spk_detector_steps.h"
#include "support/TwinCheck.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Det {
    explicit Det(int flags) : p(spk_detector_create(flags)) {}
    ~Det() { spk_detector_destroy(p); }
    spk_detector* p;
};

double TapsGainDb(double hz) {
    std::complex<double> h = 0.0;
    for (int k = 0; k < SPK_DET_TAPS; ++k) h += static_cast<double>(spk_detector_taps[k]) * std::polar(1.0, -2.0 * kPi * hz * k / 16000.0);
    return 20.0 * std::log10(std::abs(h));
}

TEST(SpkDetectorTaps, SymmetricBandPassAsDescribed) {
    for (int k = 0; k < SPK_DET_TAPS; ++k) EXPECT_EQ(spk_detector_taps[k], spk_detector_taps[48 - k]) << k;
    EXPECT_EQ(spk_detector_taps[24], 0.350662947f);
    EXPECT_NEAR(TapsGainDb(0.0), -7.7, 0.15);
    EXPECT_NEAR(TapsGainDb(340.0), -3.0, 0.5);
    EXPECT_NEAR(TapsGainDb(2870.0), -3.0, 0.5);
    for (double hz : {600.0, 1000.0, 2000.0, 2500.0}) EXPECT_GT(TapsGainDb(hz), -3.0) << hz;
    for (double hz = 3600.0; hz <= 8000.0; hz += 50.0) EXPECT_LT(TapsGainDb(hz), -50.0) << hz;  // about 55 dB
}

// ---- tone rules on scripted spectra --------------------------------------

using Gen = std::function<void(int frame, float* power)>;

void Clear(float* p) {
    for (int k = 0; k < SPK_DET_BINS; ++k) p[k] = 0.0f;
}

// Frames 0..pre-1: a flat band of 40 strong bins (sparse, not peaky); then a
// single peak at `bin` whose first three powers are 1, 4, 1 (unstable), steady after.
Gen SteadyAfter(int pre, int bin, bool unstable_start, int until = 1 << 30) {
    return [=](int f, float* p) {
        Clear(p);
        if (f < pre) {
            for (int k = 30; k < 70; ++k) p[k] = 1.0f;
        } else if (f < until) {
            const int j = f - pre;
            p[bin] = (unstable_start && j == 1) ? 4.0f : 1.0f;
        }
    };
}

// A peak at `bin` over a floor of 0.05 in every bin: stable, not peaky.
Gen PeakOverFloor(int bin) {
    return [=](int, float* p) {
        for (int k = 0; k < SPK_DET_BINS; ++k) p[k] = 0.05f;
        p[bin] = 1.0f;
    };
}

// A single-bin peak whose power follows `pattern` (H = 1.0, L = 0.2) frame by frame.
Gen Modulated(int bin, const std::string& pattern, int until = 1 << 30) {
    return [=](int f, float* p) {
        Clear(p);
        if (f < until) p[bin] = pattern[static_cast<size_t>(f) % pattern.size()] == 'H' ? 1.0f : 0.2f;
    };
}

struct RuleCase {
    const char* name;
    int frames;
    Gen gen;
    int hangover;  // preset, as a running hangover would leave it
    int on_at;     // frame index the detector turns on, -1 never
    int bin;       // tone_bin when on
    int off_at;    // frame index of the release, -1 none
};

TEST(SpkDetectorRules, ScriptedSpectra) {
    const std::vector<RuleCase> cases = {
        {"steady peak: 9 peaky frames with a count above 5", 40, SteadyAfter(0, 20, false, 30), 0, 8, 20, 30},
        {"count of 6 suffices while not sparse for 17 frames", 40, SteadyAfter(0, 20, true), 0, 8, 20, -1},
        {"after 17 sparse frames a count of 21 is needed", 60, SteadyAfter(17, 20, true), 0, 40, 20, -1},
        {"a running hangover keeps the count of 6", 60, SteadyAfter(17, 20, true), 5, 25, 20, -1},
        {"digital silence", 100, [](int, float* p) { Clear(p); }, 0, -1, 0, -1},
        {"peak in bin 0", 100,
         [](int, float* p) {
             Clear(p);
             p[0] = 1.0f;
             p[30] = 0.5f;
         },
         0, -1, 0, -1},
        {"stable peak in bins 40..42 turns on after 11 frames", 30, PeakOverFloor(41), 0, 10, 37, -1},
        {"the same peak at bin 39 does not", 60, PeakOverFloor(39), 0, -1, 0, -1},
        {"power alternating symmetrically about its mean", 40, Modulated(20, "HHLL", 30), 0, 19, 20, 30},
        {"asymmetric alternation", 100, Modulated(20, "HHHL"), 0, -1, 0, -1},
        {"peak below bin 10", 100, Modulated(8, "HHLL"), 0, -1, 0, -1},
        {"wandering peak",
         100,
         [](int f, float* p) {
             Clear(p);
             p[(f & 1) ? 20 : 25] = 1.0f;
         },
         0, -1, 0, -1},
    };
    for (const auto& c : cases) {
        Det d(0);
        d.p->hangover = c.hangover;
        int on_at = -1, off_at = -1, bin = 0;
        float p[SPK_DET_BINS];
        for (int f = 0; f < c.frames; ++f) {
            const int was = d.p->tone_on;
            c.gen(f, p);
            spk_detector_decide(d.p, p);
            if (!was && d.p->tone_on && on_at < 0) {
                on_at = f;
                bin = d.p->tone_bin;
            }
            if (was && !d.p->tone_on && off_at < 0) off_at = f;
        }
        EXPECT_EQ(on_at, c.on_at) << c.name;
        EXPECT_EQ(bin, c.bin) << c.name;
        EXPECT_EQ(off_at, c.off_at) << c.name;
    }
}

TEST(SpkDetectorRules, ModulatedToneSetsItsReleasePower) {
    Det d(0);
    float p[SPK_DET_BINS];
    const Gen g = Modulated(20, "HHLL");
    for (int f = 0; f < 20; ++f) {
        g(f, p);
        spk_detector_decide(d.p, p);
    }
    ASSERT_EQ(d.p->tone_on, 1);
    EXPECT_NEAR(d.p->release_power, 0.1f, 1e-6f);
}

// ---- hangover --------------------------------------------------------------

struct HangCase {
    int n;                              // block length: 2 or 4 frames a block
    std::vector<std::pair<int, bool>> script;  // (frames, steady peak present)
    int ones_after_fall;                // blocks answering 1 from the block that releases
};

TEST(SpkDetectorHangover, LongRunsAreHeldShortOnesAreNot) {
    const std::vector<HangCase> cases = {
        {160, {{200, true}, {200, false}}, 20},  // 96 units: 200 ms hold, 20 blocks
        {320, {{200, true}, {200, false}}, 10},  // the same 200 ms in 20 ms blocks
        {160, {{40, true}, {200, false}}, 1},    // 16 units: one more block only
        {160, {{82, true}, {200, false}}, 20},   // exactly 37 units: held
        {160, {{80, true}, {200, false}}, 1},    // 36 units: not held
        {320, {{40, true}, {200, false}}, 1},
        {160, {{200, true}, {4, false}, {40, true}, {200, false}}, 1},  // a short run clears the pending hold
    };
    for (const auto& c : cases) {
        Det d(0);
        const int per_block = c.n / 80;
        std::vector<std::pair<bool, bool>> frames;  // (peak, -)
        for (const auto& [count, on] : c.script)
            for (int i = 0; i < count; ++i) frames.emplace_back(on, false);
        float p[SPK_DET_BINS];
        int ones = 0;
        bool fell = false;
        for (size_t f0 = 0; f0 + per_block <= frames.size(); f0 += per_block) {
            const int before = d.p->tone_on;
            for (int i = 0; i < per_block; ++i) {
                Clear(p);
                if (frames[f0 + i].first) p[20] = 1.0f;
                spk_detector_decide(d.p, p);
            }
            const int r = spk_detector_hangover(d.p, before, c.n);
            if (before && !d.p->tone_on) {
                fell = true;
                ones = 0;
            }
            if (fell && r == 1) ++ones;
        }
        EXPECT_TRUE(fell);
        EXPECT_EQ(ones, c.ones_after_fall) << "n " << c.n << ", " << c.script.size() << " stretches";
    }
}

// A tracked peak at bin 20 whose power alternates 1.0 / 0.5 over a floor:
// the tone rules never fire (not peaky, not steady), the alert detector's
// bin stays put for 80 frames and it reports through the update.
TEST(SpkDetectorAlert, PatternAnswersWhileTheToneRulesStayOff) {
    for (bool with_alert : {true, false}) {
        Det d(with_alert ? SPK_DETECTOR_ALERT : 0);
        ASSERT_EQ(d.p->alert != nullptr, with_alert);
        float p[SPK_DET_BINS];
        int first_one = -1;
        for (int b = 0; b < 60; ++b) {
            const int before = d.p->tone_on;
            for (int i = 0; i < 4; ++i) {
                for (int k = 0; k < SPK_DET_BINS; ++k) p[k] = 0.05f;
                p[20] = ((4 * b + i) & 1) ? 0.5f : 1.0f;
                spk_detector_decide(d.p, p);
            }
            EXPECT_EQ(d.p->tone_on, 0);
            if (spk_detector_hangover(d.p, before, 320) == 1 && first_one < 0) first_one = b;
        }
        if (with_alert) {
            EXPECT_GE(first_one, 0);
            EXPECT_EQ(d.p->alert->track_bin, 20);
            EXPECT_EQ(d.p->alert->mode, 5);
            EXPECT_EQ(d.p->alert->bits & 1u, 1u);  // stable for 80 frames, loud enough
            EXPECT_EQ(d.p->alert->low_db, -40.0f);
        } else {
            EXPECT_EQ(first_one, -1);
        }
    }
}

TEST(SpkDetectorAlert, CreationValues) {
    Det d(SPK_DETECTOR_ALERT);
    ASSERT_NE(d.p, nullptr);
    EXPECT_EQ(d.p->alert->peak_level_db, -90.0f);
    EXPECT_EQ(d.p->alert->warmup, 20);
    EXPECT_EQ(d.p->alert->since_full, 2000);
    EXPECT_EQ(d.p->ref_power[0], 1e-15f);
    EXPECT_EQ(d.p->ref_power[80], 1e-15f);
    spk_detector_destroy(nullptr);
    EXPECT_EQ(spk_detector_update(nullptr, nullptr, 320), 0);
    float x[320] = {};
    EXPECT_EQ(spk_detector_update(d.p, x, 400), 0);
    EXPECT_EQ(spk_detector_update(d.p, x, -1), 0);
    EXPECT_EQ(spk_detector_frame(d.p, x, 3), 0);   // history only
    EXPECT_EQ(spk_detector_frame(d.p, x, 79), 0);  // decimated only
}

// ---- real signals through both frame forms --------------------------------

enum class Sig { Silence, Noise, Tone, Alert, Speech };

// 16 kHz test signals: white noise, a steady 1 kHz tone, a 1 kHz tone whose
// power swings symmetrically at 25 Hz (an alert-like beep), and speech-like
// voiced bursts (harmonics of a gliding 150 Hz pitch under a syllable envelope).
std::vector<float> Signal(Sig s, size_t n, uint32_t seed = 5) {
    std::vector<float> x(n, 0.0f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    double ph = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        switch (s) {
        case Sig::Silence: break;
        case Sig::Noise: x[i] = 0.3f * u(rng); break;
        case Sig::Tone: x[i] = static_cast<float>(0.3 * std::sin(2 * kPi * 1000.0 * t)); break;
        case Sig::Alert:
            x[i] = static_cast<float>(0.3 * std::sqrt(1.0 + 0.9 * std::sin(2 * kPi * 25.0 * t)) *
                                      std::sin(2 * kPi * 1000.0 * t));
            break;
        case Sig::Speech: {
            const double env = std::fmod(t, 1.3) < 1.0 ? std::max(0.0, std::sin(2 * kPi * 2.0 * t)) : 0.0;
            ph += 2 * kPi * (150.0 + 40.0 * std::sin(2 * kPi * 0.7 * t)) / 16000.0;
            double v = 0.0;
            for (int k = 1; k <= 20; ++k) v += std::sin(k * ph) / k;
            x[i] = static_cast<float>(0.2 * env * v + 0.002 * u(rng));
            break;
        }
        }
    }
    return x;
}

std::vector<int> Answers(spk_detector_frame_fn fn, int flags, const std::vector<float>& x, int n) {
    Det d(flags);
    d.p->frame_fn = fn;
    std::vector<int> out;
    for (size_t i = 0; i + static_cast<size_t>(n) <= x.size(); i += static_cast<size_t>(n))
        out.push_back(spk_detector_update(d.p, x.data() + i, n));
    return out;
}

struct SignalCase {
    Sig sig;
    int flags;
    int first_one_max;  // the first block answering 1 comes at or before, -1: never
    bool holds;         // answers 1 on every block after it
};

TEST(SpkDetectorSignals, DecisionsOfEachStretch) {
    const std::vector<SignalCase> cases = {
        {Sig::Silence, SPK_DETECTOR_ALERT, -1, false}, {Sig::Noise, SPK_DETECTOR_ALERT, -1, false},
        {Sig::Noise, 0, -1, false},                    {Sig::Tone, 0, 15, true},
        {Sig::Tone, SPK_DETECTOR_ALERT, 15, true},     {Sig::Alert, 0, 25, false},
        {Sig::Speech, 0, -1, false},
    };
    std::vector<spk_detector_frame_fn> forms = {spk_detector_frame};
    if (qix_test::TwinsRunnable()) forms.push_back(spk_detector_frame_avx2);
    for (const auto& c : cases) {
        const auto x = Signal(c.sig, 16000 * 3);
        for (int n : {160, 320}) {
            std::vector<int> first;
            for (auto fn : forms) {
                const auto a = Answers(fn, c.flags, x, n);
                int one = -1;
                for (size_t b = 0; b < a.size() && one < 0; ++b) {
                    if (a[b] == 1) one = static_cast<int>(b);
                }
                const int scale = 320 / n;  // limits are in 20 ms blocks
                if (c.first_one_max < 0) {
                    EXPECT_EQ(one, -1) << static_cast<int>(c.sig) << " n " << n;
                } else {
                    EXPECT_GE(one, 0) << static_cast<int>(c.sig) << " n " << n;
                    EXPECT_LE(one, c.first_one_max * scale) << static_cast<int>(c.sig) << " n " << n;
                }
                if (c.holds && one >= 0) {
                    for (size_t b = static_cast<size_t>(one); b < a.size(); ++b) ASSERT_EQ(a[b], 1) << b;
                }
                if (fn == spk_detector_frame) {
                    first = a;
                } else {
                    EXPECT_EQ(a, first) << "forms differ on signal " << static_cast<int>(c.sig) << " n " << n;
                }
            }
        }
    }
}

// Both forms on one stream of every stretch: the same answers block by block
// and power spectra within float rounding of the peak.
TEST(SpkDetectorSignals, FormsAgreeInValuesAndDecisions) {
    if (!qix_test::TwinsRunnable()) GTEST_SKIP() << "no AVX2+FMA";
    std::vector<float> x;
    for (Sig s : {Sig::Speech, Sig::Tone, Sig::Silence, Sig::Alert, Sig::Noise}) {
        const auto part = Signal(s, 16000);
        x.insert(x.end(), part.begin(), part.end());
    }
    Det p(SPK_DETECTOR_ALERT), a(SPK_DETECTOR_ALERT);
    p.p->frame_fn = spk_detector_frame;
    a.p->frame_fn = spk_detector_frame_avx2;
    double worst = 0.0;
    for (size_t i = 0; i + 320 <= x.size(); i += 320) {
        ASSERT_EQ(spk_detector_update(p.p, x.data() + i, 320), spk_detector_update(a.p, x.data() + i, 320)) << i;
        ASSERT_EQ(p.p->tone_on, a.p->tone_on);
        ASSERT_EQ(p.p->tone_bin, a.p->tone_bin);
        ASSERT_EQ(p.p->alert->bits, a.p->alert->bits) << i;
        float pmax = 0.0f;
        for (int k = 0; k < SPK_DET_BINS; ++k) pmax = std::max(pmax, p.p->spectrum[k]);
        for (int k = 0; k < SPK_DET_BINS; ++k)
            worst = std::max(worst, std::fabs(static_cast<double>(p.p->spectrum[k]) - a.p->spectrum[k]) / (pmax + 1e-12));
        for (int k = 0; k < SPK_DET_LINE; ++k) ASSERT_NEAR(p.p->warp_line[k], a.p->warp_line[k], 1e-5f) << k;
    }
    EXPECT_LT(worst, 1e-4);
}

}  // namespace
