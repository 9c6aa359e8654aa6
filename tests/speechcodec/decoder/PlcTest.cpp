// The decoder concealment against a double-precision reference written from
// its description: states, the hold rule, the fades, the decay and the
// choice between the two pitch searches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "speechcodec/conceal/codec_plc.h"

namespace {

// The concealment in double precision, step by step as described.
struct PlcRef {
    // Working line of 480 samples: h[0..240) is played history, h[240..320) holds the 80 samples
    // not yet played, and h[320..480) takes the new frame or its replacement. Process plays from
    // h[240], which gives the 80-sample delay.
    double h[480] = {};
    double A[80], decay[1280];
    double best_corr = -1.0;
    int lag = 0, base = 0, chunk = 160, hold = 800, end = 2080, position = 0;
    bool negative = false, prev_lost = false, lost_now = false, faded = false;

    PlcRef() {
        for (int k = 0; k < 80; ++k) A[k] = std::cos(k * M_PI / 160.0);
        for (int k = 0; k < 1280; ++k) decay[k] = std::exp(k * std::log(0.001) / 1279.5);
    }
    // Gain t samples into a loss. With hold 800 and end 2080, t = 799 gives 1, t = 800 gives
    // decay[0] = 1, t = 2079 gives decay[1279], about 0.001, and t = 2080 gives 0.
    double g(int t) const { return t < hold ? 1.0 : (t < end ? decay[t - hold] : 0.0); }
    void Search(const double* x, const double* w) {
        // Starting at -1 lets a silent history still win at k = 0: its c is 0, so the result is
        // correlation 0, lag 0, not negative.
        best_corr = -1.0;
        lag = 0;
        negative = false;
        double ex = 0;
        for (int i = 0; i < 80; ++i) ex += x[i] * x[i];
        for (int k = 0; k <= 80; ++k) {
            double ek = 0, dot = 0;
            for (int i = 0; i < 80; ++i) {
                ek += w[k + i] * w[k + i];
                dot += w[k + i] * x[i];
            }
            // Sliding single-precision sums leave residues far below this.
            const double c = (ex > 1e-12 && ek > 1e-12) ? dot / std::sqrt(ek * ex) : 0.0;
            // The comparison is strict, so on a tie the smaller k stays.
            if (c > best_corr) {
                best_corr = c, lag = k, negative = false;
            } else if (-c > best_corr) {
                best_corr = -c, lag = k, negative = true;
            }
        }
    }
    // The matched segment is S(0..79) and its continuation starts at S(80). The largest index read
    // is 319, both for base 0 with 160 samples and base 80 with 80 samples, so a copy into
    // h[320..] never reads what it writes.
    double S(int i) const { return h[base + lag + i]; }
    void FadeIn() {
        // Cross-fades the held samples into the matched segment: A[0] = 1 keeps the first sample
        // whole, and A[79], about 0.02, leaves nearly pure segment. For a negative match the
        // segment enters with its sign flipped.
        for (int i = 0; i < 80; ++i) {
            const double s = S(i);
            h[240 + i] = negative ? h[240 + i] * A[i] + (A[i] - 1.0) * s : (h[240 + i] - s) * A[i] + s;
        }
    }
    void Lost() {
        lost_now = true;
        // Only the first chunk of a loss searches. Process updates prev_lost after every chunk, so
        // the second 80-sample chunk of the same frame reuses the lag found by the first.
        if (!faded && !prev_lost) {
            // Long search: lag k means a distance of 240 - k, so 160 to 240 samples back. The next
            // Search overwrites the result, hence the saved copies.
            Search(h + 240, h);
            const double lc = best_corr;
            const int ll = lag;
            const bool ln = negative;
            // Short search: the window starts 80 later, so lag k means a distance of 160 - k, 80
            // to 160 samples.
            Search(h + 240, h + 80);
            // A short match of 0.9 or more wins even against a better long one: short 0.92 against
            // long 0.99 still gives 80-sample chunks.
            if (best_corr >= 0.9 || best_corr > lc) {
                chunk = 80, base = 80;
            } else {
                best_corr = lc, lag = ll, negative = ln, chunk = 160, base = 0;
            }
            hold = codec_plc_hold_for(float(best_corr));  // defined in single precision
            end = hold + 1280;
            position = 0;
        }
        if (!faded) {
            FadeIn();
            // This copy can reach back into h[240..320), so it must follow FadeIn and precede the
            // gain below; otherwise it would pick up unblended or already attenuated samples.
            for (int i = 0; i < chunk; ++i) h[320 + i] = negative ? -S(80 + i) : S(80 + i);
            for (int i = 0; i < chunk; ++i) h[240 + i] *= g(position + i);
            position += chunk;
            if (position >= end) faded = true;
        } else {
            // The held 80 samples still have to be played, so they are faded out rather than cut;
            // from then on only zeros follow.
            for (int i = 0; i < 80; ++i) h[240 + i] *= A[i];
            for (int i = 0; i < chunk; ++i) h[320 + i] = 0;
            position += chunk;
        }
    }
    void Received(const float* f) {
        lost_now = false;
        if (!prev_lost) {
            for (int i = 0; i < 160; ++i) h[320 + i] = f[i];
            hold = 800;
        } else if (!faded) {
            FadeIn();
            for (int i = 0; i < 80; ++i) h[320 + i] = S(80 + i);
            // The gain carries on from the loss position and must come before the blend with f, or
            // the received samples would be attenuated too.
            for (int i = 0; i < 160; ++i) h[240 + i] *= g(position + i);
            for (int i = 0; i < 80; ++i)
                h[320 + i] = negative ? (1 - A[i]) * f[i] - A[i] * h[320 + i] : (h[320 + i] - f[i]) * A[i] + f[i];
            for (int i = 0; i < 80; ++i) h[400 + i] = f[80 + i];
        } else {
            for (int i = 0; i < 80; ++i) h[240 + i] *= A[i];
            for (int i = 0; i < 80; ++i) h[320 + i] = f[i] - f[i] * A[i];
            for (int i = 0; i < 80; ++i) h[400 + i] = f[80 + i];
        }
        position = 0, faded = false, chunk = 160, base = 0;
    }
    void Process(const float* f, std::vector<double>& out) {
        out.clear();
        // A received frame takes one pass. A loss takes one pass with 160-sample chunks or two
        // with 80-sample chunks.
        while (out.size() < 160) {
            int c = 160;
            if (f) {
                Received(f);
            } else {
                Lost();
                c = chunk;
            }
            prev_lost = lost_now;
            for (int j = 0; j < c; ++j) out.push_back(h[240 + j]);
            for (int j = 0; j < 480 - c; ++j) h[j] = h[j + c];
        }
    }
};

struct Plc {
    Plc() : p(codec_plc_create()) {}
    ~Plc() { codec_plc_free(p); }
    codec_plc* p;
};

// Test signals, 0.5 full scale.
std::vector<float> Signal(const std::string& kind, int frames, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 0.15f);
    std::vector<float> u(400);
    for (auto& v : u) v = n(rng);
    std::vector<float> s(size_t(frames) * 160);
    for (size_t t = 0; t < s.size(); ++t) {
        if (kind == "sine") s[t] = 0.5f * float(std::sin(2 * M_PI * double(t) / 106.7));
        if (kind == "period200") s[t] = u[t % 200];
        if (kind == "antiperiod100") s[t] = u[t % 100] * ((t / 100) % 2 ? -1.0f : 1.0f);
        // Distance 130 lies in the short range (lag 30), while its double, 260, is beyond the long
        // search's 240. The added noise lowers the expected correlation to about 1 / 1.16 = 0.86.
        if (kind == "period130noisy") s[t] = u[t % 130] + 0.4f * n(rng);
        if (kind == "noise") s[t] = n(rng);
    }
    return s;
}

TEST(CodecPlc, TablesAndResetState) {
    Plc c;
    ASSERT_NE(c.p, nullptr);
    for (int k = 0; k < 80; ++k) {
        EXPECT_NEAR(c.p->fade_a[k], std::cos(k * M_PI / 160.0), 1e-7);
        EXPECT_EQ(c.p->fade_a[k], c.p->fade_b[k]);
    }
    EXPECT_EQ(c.p->decay[0], 1.0f);
    EXPECT_NEAR(c.p->decay[1279], std::exp(1279 * std::log(0.001) / 1279.5), 1e-6);
    EXPECT_EQ(c.p->hold, 800);
    EXPECT_EQ(c.p->end, 2080);
    EXPECT_EQ(c.p->best_corr, -1.0f);
    EXPECT_EQ(c.p->loss_chunk, 160);
    codec_plc_reset(nullptr);
    codec_plc_free(nullptr);
}

TEST(CodecPlc, HoldRule) {
    const struct { float corr; int32_t hold; } cases[] = {
        {1.0f, 800}, {0.9f, 800}, {0.85f, 480}, {0.8f, 160}, {0.5f, 160}, {0.0f, 160},
    };
    for (const auto& c : cases) EXPECT_EQ(codec_plc_hold_for(c.corr), c.hold) << c.corr;
    // Just above 0.8 the hold starts at 160; just below 0.9 it ends near 800.
    EXPECT_NEAR(codec_plc_hold_for(std::nextafter(0.8f, 1.0f)), 160, 1);
    EXPECT_NEAR(codec_plc_hold_for(std::nextafter(0.9f, 0.0f)), 800, 1);
}

TEST(CodecPlc, DelayAndLossRightAfterReset) {
    Plc c;
    std::vector<float> f(160), out(160);
    // A ramp makes every sample distinct, so a wrong delay shows up as a wrong value.
    for (int i = 0; i < 160; ++i) f[i] = float(i + 1);
    codec_plc_process(c.p, f.data(), 160, out.data());
    for (int i = 0; i < 80; ++i) EXPECT_EQ(out[i], 0.0f);
    for (int i = 0; i < 80; ++i) EXPECT_EQ(out[80 + i], f[i]);
    std::vector<float> g(160, 7.0f);
    codec_plc_process(c.p, g.data(), 160, g.data());  // in place
    for (int i = 0; i < 80; ++i) EXPECT_EQ(g[i], f[80 + i]);
    for (int i = 0; i < 80; ++i) EXPECT_EQ(g[80 + i], 7.0f);

    codec_plc_reset(c.p);
    // The history is all zero here, so both searches tie at correlation 0 and the long one is
    // kept: one 160-sample chunk, which is why position ends at 160.
    codec_plc_process(c.p, nullptr, 160, out.data());
    EXPECT_EQ(c.p->template_energy, 0.0f);
    EXPECT_EQ(c.p->best_corr, 0.0f);
    EXPECT_EQ(c.p->best_lag, 0);
    EXPECT_EQ(c.p->negative, 0);
    EXPECT_EQ(c.p->hold, 160);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    codec_plc_process(c.p, nullptr, 0, out.data());  // nothing happens
    EXPECT_EQ(c.p->position, 160);
}

// Every signal through every loss pattern: outputs and the loss's choices
// as the reference gives them.
TEST(CodecPlc, MatchesTheReference) {
    struct Want { const char* kind; int chunk; int negative; float min_corr, max_corr; };
    const Want signals[] = {
        {"sine", 80, 0, 0.99f, 1.01f},           // both searches periodic: short kept
        {"period200", 160, 0, 0.99f, 1.01f},     // only the long search finds it
        {"antiperiod100", 80, 1, 0.99f, 1.01f},  // the sign-inverted segment
        {"period130noisy", 80, 0, 0.5f, 0.9f},   // short below 0.9 but above the long one
        {"noise", -1, -1, 0.0f, 0.9f},
    };
    const char* patterns[] = {
        "RRRRLRRRR", "RRRRLLRRR", "RRRRLLLLLLRR", "RRRR" "LLLLLLLLLLLLLLLLLL" "RRR", "RRRLRLRLLR",
    };
    for (const Want& w : signals) {
        for (const char* pat : patterns) {
            SCOPED_TRACE(std::string(w.kind) + " " + pat);
            const int frames = int(std::strlen(pat));
            const std::vector<float> sig = Signal(w.kind, frames, 11);
            Plc c;
            PlcRef ref;
            std::vector<float> out(160);
            std::vector<double> want;
            bool first_loss = true;
            double worst = 0;
            for (int fr = 0; fr < frames; ++fr) {
                const float* f = pat[fr] == 'R' ? sig.data() + fr * 160 : nullptr;
                std::vector<float> frame(f ? f : sig.data(), (f ? f : sig.data()) + 160);
                codec_plc_process(c.p, f ? frame.data() : nullptr, 160, out.data());
                ref.Process(f, want);
                for (int i = 0; i < 160; ++i) worst = std::max(worst, std::fabs(out[i] - want[i]));
                // The choices are compared at the first loss only; later losses in a pattern are
                // checked through the samples and the faded flag.
                if (!f && first_loss) {
                    first_loss = false;
                    EXPECT_EQ(c.p->loss_chunk, ref.chunk);
                    EXPECT_EQ(c.p->best_lag, ref.lag);
                    EXPECT_EQ(c.p->negative, ref.negative ? 1 : 0);
                    EXPECT_EQ(c.p->hold, ref.hold);
                    EXPECT_NEAR(c.p->best_corr, ref.best_corr, 1e-5);
                    if (w.chunk > 0) {
                        EXPECT_EQ(c.p->loss_chunk, w.chunk);
                        EXPECT_EQ(c.p->negative, w.negative);
                    }
                    EXPECT_GE(c.p->best_corr, w.min_corr);
                    EXPECT_LT(c.p->best_corr, w.max_corr);
                }
                // The shortest end is 160 + 1280 = 1440 samples, or 9 frames, so of these patterns
                // only the one with 18 losses in a row reaches the faded state.
                EXPECT_EQ(c.p->faded_out, ref.faded ? 1 : 0) << fr;
            }
            EXPECT_LT(worst, 2e-5);
        }
    }
}

TEST(CodecPlc, LongLossFadesToSilenceThenFadesTheFrameIn) {
    const std::vector<float> sig = Signal("sine", 30, 1);
    Plc c;
    std::vector<float> out(160);
    for (int fr = 0; fr < 3; ++fr) codec_plc_process(c.p, sig.data() + fr * 160, 160, out.data());
    int frames_lost = 0;
    while (!c.p->faded_out) {
        codec_plc_process(c.p, nullptr, 160, out.data());
        ++frames_lost;
    }
    EXPECT_EQ(c.p->hold, 800);
    EXPECT_EQ(frames_lost, 13);  // end 2080 reached in 80-sample chunks
    // The first call after the fade may still play the 80 held samples while they fade out, so
    // only its second half must be zero.
    codec_plc_process(c.p, nullptr, 160, out.data());
    for (int i = 80; i < 160; ++i) EXPECT_EQ(out[i], 0.0f);
    codec_plc_process(c.p, nullptr, 160, out.data());
    for (float v : out) EXPECT_EQ(v, 0.0f);
    const float* f = sig.data() + 20 * 160;
    codec_plc_process(c.p, f, 160, out.data());
    for (int i = 0; i < 80; ++i) EXPECT_EQ(out[i], 0.0f);  // the held silence
    // Compared exactly, so the expression has to keep this order of float operations; at i = 0 the
    // factor is 1 and the result 0.
    for (int i = 0; i < 80; ++i) EXPECT_EQ(out[80 + i], (0.0f - f[i]) * c.p->fade_b[i] + f[i]);
}

TEST(CodecPlc, ShortCallReadsOnlyWhatItIsGiven) {
    Plc c;
    // The input holds exactly 100 samples, and with the 80-sample delay only the first 20 of them
    // come out.
    std::vector<float> f(100, 0.25f), out(100, -1.0f);
    codec_plc_process(c.p, f.data(), 100, out.data());  // ASan: no read past f
    for (int i = 0; i < 80; ++i) EXPECT_EQ(out[i], 0.0f);
    for (int i = 80; i < 100; ++i) EXPECT_EQ(out[i], 0.25f);
}

}  // namespace
