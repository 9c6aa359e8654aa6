/*
 * Checks an automatic gain control against closed-form numbers, then against synthetic speech and
 * noise run frame by frame. The unit cases write fields of se_agc directly, call one step and read
 * the fields back, so they depend on the struct's layout as well as on its functions. The
 * end-to-end cases send each 320-sample frame through se_agc_analyze, a delay line in place of the
 * network, se_frame_energies and se_agc_apply, in that order, or through the one-call
 * se_agc_process. Gains, histories and counters live in the se_agc record between frames, so frame
 * order matters.
 */
#include "speechsdk/runtime/se_agc.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speechsdk/runtime/se_model.h"
#include "support/AudioThreadHarness.h"

namespace {

constexpr int kFrame = 320;

struct AgcDeleter {
    void operator()(se_agc* a) const { se_agc_free(a); }
};
using Agc = std::unique_ptr<se_agc, AgcDeleter>;

// Takes a power, not an amplitude: a constant 0.1 has mean square 0.01 and gives -20 dB. The added
// 1e-20 keeps the logarithm finite for silence.
double Db(double mean_square) { return 10.0 * std::log10(mean_square + 1e-20); }

double MeanSquare(const float* x, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return s / n;
}

// Speech-like test signal of ours: a voiced harmonic series (f0 gliding
// 110..190 Hz, eight partials falling 6 dB per octave) under a syllable
// envelope (about 4 syllables a second) in 2 s talk spurts with 0.6 s pauses,
// over faint white noise. Each frame also carries the five VAD values a
// detector would give it.
class SpeechLike {
public:
    explicit SpeechLike(double level_db, unsigned seed = 1) : m_rng(seed), m_noise(0.0, 1.0) {
        // Scale so that the voiced frames have the requested mean square.
        double s = 0;
        int n = 0;
        // The probe must use the private constructor, as this one would call itself without end.
        // It has its own generator, time and phase, so measuring leaves this object at its first
        // sample.
        SpeechLike probe(Unscaled{}, seed);
        for (int f = 0; f < 250; ++f) {
            float x[kFrame];
            float vad[5];
            probe.Next(x, vad);
            if (vad[0] > 0.5f) {
                s += MeanSquare(x, kFrame);
                ++n;
            }
        }
        // Power grows with the square of the scale, hence the root: a wanted -20 dB (0.01) against
        // a probed 0.04 gives 0.5. The pauses are left out of the mean, and s / n needs at least
        // one voiced frame in the probe's 5 s.
        m_scale = std::sqrt(std::pow(10.0, level_db / 10.0) / (s / n));
    }

    void Next(float* x, float* vad) {
        double env_sum = 0;
        for (int i = 0; i < kFrame; ++i, ++m_t) {
            const double t = m_t / 16000.0;
            const double spurt = std::fmod(t, 2.6) < 2.0 ? 1.0 : 0.0;
            const double syl = std::max(0.0, std::sin(2 * M_PI * 2.0 * t));
            const double env = spurt * std::sqrt(syl);
            const double f0 = 150.0 + 40.0 * std::sin(2 * M_PI * 0.3 * t);
            // The phase is summed step by step, so the gliding pitch bends without jumps. m_t and
            // m_phase carry over between calls, so the frames of one source must be drawn in
            // order.
            m_phase += 2 * M_PI * f0 / 16000.0;
            double v = 0;
            for (int k = 1; k <= 8; ++k) v += std::sin(k * m_phase) / k;
            x[i] = static_cast<float>(m_scale * (env * v * 0.5 + 3e-4 * m_noise(m_rng)));
            env_sum += env;
        }
        const float p = env_sum / kFrame > 0.3 ? 0.92f : 0.05f;
        for (int k = 0; k < 5; ++k) vad[k] = p;
    }

private:
    struct Unscaled {};
    SpeechLike(Unscaled, unsigned seed) : m_rng(seed), m_noise(0.0, 1.0) {}

    std::mt19937 m_rng;
    std::normal_distribution<double> m_noise;
    double m_scale = 1.0;
    long m_t = 0;
    double m_phase = 0;
};

// The network as a wire with a latency: out = in delayed by `delay` samples.
struct WireNet {
    explicit WireNet(int d) : delay(d), line(static_cast<size_t>(d + kFrame), 0.0f) {}
    void Run(const float* in, float* out) {  // allocation-free: runs on the audio thread
        // The new frame goes in behind the `delay` samples still waiting, and the output must be
        // taken before the shift. With delay 80, in[0] leaves as out[80] and the last 80 samples
        // move to the front to open the next frame.
        std::copy(in, in + kFrame, line.begin() + delay);
        std::copy(line.begin(), line.begin() + kFrame, out);
        std::copy(line.begin() + kFrame, line.end(), line.begin());
    }
    int delay;
    std::vector<float> line;
};

TEST(SeAgcCreate, LayoutAndInitialValues) {
    const struct {
        int32_t frame, lookahead;
        uint8_t extended;
        float target_db;
        double want_target_pow;
    } cases[] = {
        {320, 80, 0, 0.0f, std::pow(10.0, -2.6)},  // 0 means -26 dB
        {320, 0, 1, -20.0f, 0.01},
        {160, 159, 0, -30.0f, 0.001},
    };
    for (const auto& c : cases) {
        Agc a(se_agc_create(nullptr, c.frame, c.lookahead, 1, c.extended, c.target_db));
        ASSERT_TRUE(a);
        const int32_t span = c.frame + c.lookahead;
        EXPECT_EQ(a->span, span);
        // For frame 320 and lookahead 80 this is 5760 bytes or 1440 floats: two histories of 400,
        // then out_gains and variance with 320 each. All are parts of the one buffer that
        // in_gain_hist points to, so a change to one size moves the pointers after it.
        EXPECT_EQ(a->buf_bytes, int64_t{4} * 2 * (2 * c.frame + c.lookahead));
        EXPECT_EQ(a->cur_gains, a->in_gain_hist + c.lookahead);
        EXPECT_EQ(a->pregain_hist, a->in_gain_hist + span);
        EXPECT_EQ(a->out_gains, a->in_gain_hist + 2 * span);
        EXPECT_EQ(a->variance, a->out_gains + c.frame);
        for (int i = 0; i < span; ++i) ASSERT_EQ(a->in_gain_hist[i], 1.0f);
        for (int i = 0; i < span; ++i) ASSERT_EQ(a->pregain_hist[i], 1.0f);
        EXPECT_EQ(a->mode, 1);
        EXPECT_FLOAT_EQ(a->inv_frame, 1.0f / c.frame);
        EXPECT_NEAR(a->in_trk.target_pow, c.want_target_pow, c.want_target_pow * 1e-5);
        EXPECT_NEAR(a->in_trk.log_target, std::log(c.want_target_pow), 1e-5);
        EXPECT_EQ(a->out_trk.target_pow, a->in_trk.target_pow);
        // Input / output tracker differences.
        EXPECT_EQ(a->in_trk.max_gain, 100.0f);
        // This is 10^(6/20), a rise of at most 6 dB, where the input tracker may go to 40 dB.
        EXPECT_FLOAT_EQ(a->out_trk.max_gain, 1.9952623f);
        EXPECT_EQ(a->in_trk.lim_gain, 1.0f);
        EXPECT_EQ(a->out_trk.lim_gain, 0.0f);
        EXPECT_EQ(a->in_trk.hold_div, c.extended ? 100.0f : 10.0f);
        EXPECT_EQ(a->out_trk.floor_gate, c.extended);
        EXPECT_FLOAT_EQ(a->fast_coef, c.extended ? 0.97238284f : 0.36658952f);
        EXPECT_EQ(a->slow_floor_db, c.extended ? 0.0f : -10.0f);
        EXPECT_EQ(a->snr_floor_db, 2.0f);
        EXPECT_EQ(a->snr_fast_db, -1.0f);
        EXPECT_EQ(a->snr_min, 20.0f);
        EXPECT_EQ(a->level_stats_on, 1);
        EXPECT_EQ(a->candidate_window.len, 100);
        EXPECT_EQ(a->w4.len, 250);
    }
    EXPECT_EQ(se_agc_create(nullptr, 0, 80, 1, 0, 0.0f), nullptr);
    EXPECT_EQ(se_agc_create(nullptr, 320, -1, 1, 0, 0.0f), nullptr);
    Agc meter(se_agc_create_meter(320));
    ASSERT_TRUE(meter);
    EXPECT_EQ(meter->in_gain_hist, nullptr);
    EXPECT_NEAR(meter->in_trk.target_pow, std::pow(10.0, -2.6), 1e-7);
    se_agc_free(nullptr);
}

// An allocator that fails its n-th call (1-based) from now on.
int g_fail_at = 0;
int g_calls = 0;
// The test is for equality, so just one call fails and later ones succeed. With g_fail_at at 0
// none does, since the count is already 1 at the first call.
void* FailingAlloc(size_t bytes) { return ++g_calls == g_fail_at ? nullptr : std::malloc(bytes); }

struct FailAllocations {
    explicit FailAllocations(int at) {
        g_fail_at = at;
        g_calls = 0;
        se_agc_set_allocator_for_test(FailingAlloc);
    }
    ~FailAllocations() { se_agc_set_allocator_for_test(nullptr); }
};

TEST(SeAgcCreate, FailedRebuildLeavesTheCallersRecordIntact) {
    Agc a(se_agc_create(nullptr, 320, 80, 0, 0, -20.0f));
    ASSERT_TRUE(a);
    // Neither value occurs in a fresh record, where gain and gain history start at 1, so finding
    // them later proves that nothing was rebuilt.
    a->in_trk.gain = 5.0f;
    a->cur_gains[3] = 0.25f;
    float* buffer = a->in_gain_hist;
    {
        FailAllocations fail(1);
        EXPECT_EQ(se_agc_create(a.get(), 320, 159, 1, 0, 0.0f), nullptr);
    }
    // Still the old record with its old buffer (ASan would report a freed one).
    EXPECT_EQ(a->in_trk.gain, 5.0f);
    EXPECT_EQ(a->in_gain_hist, buffer);
    EXPECT_EQ(a->cur_gains[3], 0.25f);
    EXPECT_EQ(a->lookahead, 80);
    // Bad sizes are refused the same way.
    EXPECT_EQ(se_agc_create(a.get(), 0, 80, 1, 0, 0.0f), nullptr);
    EXPECT_EQ(a->in_trk.gain, 5.0f);

    // A successful rebuild restarts the record in place.
    EXPECT_EQ(se_agc_create(a.get(), 320, 159, 1, 0, 0.0f), a.get());
    // The call returned the pointer `a` already owns; wrapping it in a second Agc would free it
    // twice.
    EXPECT_EQ(a->in_trk.gain, 1.0f);
    EXPECT_EQ(a->lookahead, 159);
    EXPECT_EQ(a->mode, 1);
    EXPECT_EQ(a->cur_gains, a->in_gain_hist + 159);

    // A new record: the buffer or the record failing leaks nothing (LeakSanitizer).
    for (int at : {1, 2}) {
        FailAllocations fail(at);
        EXPECT_EQ(se_agc_create(nullptr, 320, 80, 1, 0, 0.0f), nullptr) << at;
    }
    FailAllocations fail(1);
    EXPECT_EQ(se_agc_create_meter(320), nullptr);
}

// The limiter on a frame whose level equals the smoothed level already held.
TEST(SeAgcLimiter, TargetsAndRamps) {
    const struct {
        const char* name;
        double level_db;  // mean square of the frame and of lim_pow
        bool output;      // output tracker: first ramp from 0
        uint32_t off;
        bool with_gains;
        // The gain is 10^((target - level) / 20), and the target itself depends on the level: the
        // rows at -9.1 and -8.9 dB bracket the switch from -17 to -20 dB. From -5 dB to -20 dB it
        // is 10^(-15/20), about 0.178.
        double want_lim_gain;
        double want_first;  // factor of sample 0
    } cases[] = {
        {"-10 dB to -17", -10.0, false, 0, true, std::pow(10.0, -7.0 / 20), 1.0},
        {"-5 dB to -20", -5.0, false, 0, true, std::pow(10.0, -15.0 / 20), 1.0},
        {"-9.1 dB to -17", -9.1, false, 0, true, std::pow(10.0, -7.9 / 20), 1.0},
        {"-8.9 dB to -20", -8.9, false, 0, true, std::pow(10.0, -11.1 / 20), 1.0},
        {"below -17 dB untouched", -20.0, false, 0, true, 1.0, 1.0},
        {"off", -5.0, false, 1, true, 1.0, 1.0},
        {"output ramps from 0", -10.0, true, 0, true, std::pow(10.0, -7.0 / 20), 0.0},
        {"no gains vector", -10.0, false, 0, false, std::pow(10.0, -7.0 / 20), 1.0},
    };
    for (const auto& c : cases) {
        Agc a(se_agc_create(nullptr, kFrame, 0, 0, 0, 0.0f));
        se_agc_tracker* t = c.output ? &a->out_trk : &a->in_trk;
        const float amp = static_cast<float>(std::pow(10.0, c.level_db / 20));
        // With frame and state at the same power the smoothing has nothing to move, so the
        // expected gain follows from level_db alone, whatever the smoothing coefficient.
        t->lim_pow = amp * amp;
        std::vector<float> x(kFrame, amp), g(kFrame, 1.0f);
        const float start = t->lim_gain;
        se_agc_level_step(t, x.data(), c.with_gains ? g.data() : nullptr, kFrame, c.off);
        EXPECT_NEAR(t->lim_pow, amp * amp, amp * amp * 1e-5) << c.name;
        EXPECT_NEAR(t->lim_gain, c.want_lim_gain, 1e-5) << c.name;
        EXPECT_NEAR(x[0], amp * c.want_first, 1e-6) << c.name;
        const bool ramps = c.want_lim_gain != 1.0;
        for (int i = 0; i < kFrame; i += 53) {
            // The ramp divides by kFrame, so the last sample stays one step short of the new gain,
            // from which the next frame can start. In the first row sample 53 gets 1 - 53 * 0.5533
            // / 320, about 0.908; in the output row, starting from 0, it gets 0.074.
            const double f = ramps ? start + i * (c.want_lim_gain - start) / kFrame : 1.0;
            EXPECT_NEAR(x[i], amp * f, 1e-5) << c.name << " " << i;
            if (c.with_gains) {
                EXPECT_NEAR(g[i], f, 1e-5) << c.name << " " << i;
            }
        }
        EXPECT_EQ(t->clipped, 0) << c.name;
    }
}

TEST(SeAgcLimiter, ClampsWithoutGainsAndFlagsClipping) {
    Agc a(se_agc_create(nullptr, kFrame, 0, 0, 0, 0.0f));
    std::vector<float> x(kFrame, 0.95f);
    x[7] = -0.99f;
    se_agc_level_step(&a->in_trk, x.data(), nullptr, kFrame, 0);
    EXPECT_EQ(a->in_trk.clipped, 1);
    EXPECT_EQ(x[0], 0.9f);  // ramp starts at 1.0, so the clamp decides
    // Even a ramp heading to 0 has fallen just to 1 - 7/320, about 0.978, at sample 7, and 0.99 *
    // 0.978 is still beyond 0.9. The negative sample tests the lower side of the clamp.
    EXPECT_EQ(x[7], -0.9f);
    for (float v : x) EXPECT_LE(std::fabs(v), 0.9f);
}

// Frame number (1-based) at which the speech decision first holds, 0 for never.
int FirstSpeech(float v, double power_db, bool hold, bool suppress, int frames = 40) {
    Agc a(se_agc_create(nullptr, kFrame, 0, 1, 0, 0.0f));
    const float vad[5] = {v, v, v, v, v};
    for (int f = 1; f <= frames; ++f) {
        se_agc_update_vad_stats(a.get(), vad, hold, suppress, static_cast<float>(std::pow(10.0, power_db / 10)));
        if (a->speech) return f;
    }
    return 0;
}

TEST(SeAgcVadStats, SpeechDecisionThresholds) {
    const struct {
        const char* name;
        float vad;
        double power_db;
        bool hold, suppress;
        int want;
    } cases[] = {
        {"loud speech", 0.9f, -30, false, false, 1},
        {"quiet speech needs a run of 13", 0.9f, -65, false, false, 13},
        {"below -70 dB is no candidate", 0.9f, -75, false, false, 0},
        {"VAD must exceed 0.7", 0.7f, -30, false, false, 0},
        {"suppressed", 0.9f, -30, false, true, 0},
        {"hold makes it quiet", 0.9f, -30, true, false, 13},
        {"hold raises the floor to -60 dB", 0.9f, -65, true, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FirstSpeech(c.vad, c.power_db, c.hold, c.suppress), c.want) << c.name;
    }
}

TEST(SeAgcVadStats, WarmAfter251SpeechFramesQuietAfter1500) {
    Agc a(se_agc_create(nullptr, kFrame, 0, 1, 0, 0.0f));
    const float speech[5] = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f};
    const float none[5] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    for (int f = 1; f <= 251; ++f) {
        se_agc_update_vad_stats(a.get(), speech, false, false, 0.001f);
        // 250 speech frames are 5 s, and the count must exceed them. Warm and the adaptation gate
        // change in the same call: the gate already sees the new warm value.
        ASSERT_EQ(a->warm, f == 251 ? 1 : 0) << f;
        // Until warm every speech frame adapts; once warm the SNR gate holds
        // it back: the fast SNR (-1 dB, none measured yet) is not above
        // min(0, floor 2 dB).
        ASSERT_EQ(a->in_trk.adapt, f < 251 ? 1 : 0) << f;
    }
    EXPECT_EQ(a->speech_frames, 251);
    EXPECT_EQ(a->in_trk.speech_recent, 1);
    // The excess is 1 at the 1500th quiet frame itself, so 149 more bring it to 150. The 300 fed
    // below go past that and show the two counters stopping at 1500 and 150.
    for (int f = 1; f <= 1499; ++f) se_agc_update_vad_stats(a.get(), none, false, false, 1e-8f);
    EXPECT_EQ(a->in_trk.speech_recent, 1);
    se_agc_update_vad_stats(a.get(), none, false, false, 1e-8f);
    EXPECT_EQ(a->in_trk.speech_recent, 0);
    EXPECT_EQ(a->in_trk.quiet_excess, 1);
    for (int f = 0; f < 300; ++f) se_agc_update_vad_stats(a.get(), none, false, false, 1e-8f);
    EXPECT_EQ(a->in_trk.quiet_frames, 1500);
    EXPECT_EQ(a->in_trk.quiet_excess, 150);
    EXPECT_EQ(a->in_trk.adapt, 0);
}

// A frozen gain above 1 falls to unity over 150 frames after 1500 quiet ones.
TEST(SeAgcTracker, FrozenGainFadesAfterLongQuiet) {
    // The rows fit gain * (151 - excess) / 150 with 1 as the lower limit: 75 gives 4 * 76 / 150,
    // about 2.03, while 149 would give 0.053 and is held at 1. With speech_recent set the gain
    // stays at 4.
    const struct {
        uint8_t speech_recent;
        int32_t excess;
        float want;
    } cases[] = {{1, 0, 4.0f}, {0, 1, 4.0f}, {0, 75, 4.0f * 76 / 150}, {0, 149, 1.0f}, {0, 150, 1.0f}};
    for (const auto& c : cases) {
        Agc a(se_agc_create(nullptr, kFrame, 0, 1, 0, 0.0f));
        a->in_trk.adapt = 0;
        a->in_trk.gain = 4.0f;
        a->in_trk.speech_recent = c.speech_recent;
        a->in_trk.quiet_excess = c.excess;
        // At -100 dB, and with a frame that even at gain 4 stays near -48 dB, the limiter has no
        // reason to act, so x[100] shows the tracker's gain alone.
        a->in_trk.lim_pow = 1e-10f;
        std::vector<float> x(kFrame, 0.001f), g(kFrame);
        se_agc_track_level(a.get(), &a->in_trk, x.data(), g.data(), false);
        EXPECT_FLOAT_EQ(g[100], c.want) << c.excess;
        EXPECT_FLOAT_EQ(x[100], 0.001f * c.want);
        EXPECT_EQ(a->in_trk.gain, 4.0f);  // the stored gain is kept
    }
}

// The extended pre-gain follows the input level: none above -15 dB, then
// 10^((L + 15) / 20), and -5 dB from -20 dB down; the analysed frame is
// divided by it and the history keeps it for the second stage.
TEST(SeAgcPregain, ExtendedLevelRule) {
    const struct {
        uint8_t extended;
        double level_db;
        // The rule has no step at either end: -15 dB gives 1, and -19.9 dB gives 0.569, close to
        // the 0.562 held from -20 dB down.
        double want;
    } cases[] = {
        {1, -10, 1.0}, {1, -15, 1.0}, {1, -17, std::pow(10.0, -2.0 / 20)}, {1, -19.9, std::pow(10.0, -4.9 / 20)},
        {1, -20, 0.56234133}, {1, -40, 0.56234133}, {0, -40, 1.0},
    };
    for (const auto& c : cases) {
        Agc a(se_agc_create(nullptr, kFrame, 80, 0, c.extended, 0.0f));
        a->in_trk.pow_state = static_cast<float>(std::pow(10.0, c.level_db / 10));
        a->in_trk.lim_pow = 1e-10f;
        const float none[5] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f};  // frozen tracker, gain 1
        std::vector<float> x(kFrame, 0.001f);
        se_agc_analyze(a.get(), x.data(), none);
        EXPECT_NEAR(a->in_level_db, c.level_db, 1e-4);
        EXPECT_NEAR(a->pregain, c.want, 1e-5) << c.level_db;
        EXPECT_EQ(a->pregain_active, c.want != 1.0 ? 1 : 0);
        EXPECT_NEAR(x[10], 0.001 / c.want, 1e-8) << c.level_db;
        EXPECT_NEAR(a->cur_gains[10], 1.0 / c.want, 1e-5);
        EXPECT_EQ(a->pregain_hist[0], 1.0f);                    // the lookahead still holds the old frames
        // The history covers 400 samples, 80 of lookahead and then 320 new ones, so index 80 is
        // the first sample of this frame and span - 1 the last.
        EXPECT_EQ(a->pregain_hist[80], a->pregain);             // the new frame
        EXPECT_EQ(a->pregain_hist[a->span - 1], a->pregain);
    }
}

TEST(SeAgcSnr, WarmUpThenSmoothedRatiosAndFloor) {
    const struct {
        const char* name;
        double speech_ms, noise_ms, ratio_db;
        float vad_p0;
        float want_slow, want_fast, want_floor;
    } cases[] = {
        {"10 dB", 0.01, 0.001, 10, 0.0f, 10.0f, 10.0f, -5.0f},
        {"ratio gate keeps the slow SNR", 0.01, 0.001, -20, 0.0f, -1.0f, 10.0f, -10.0f},
        {"silence updates nothing", 1e-12, 1e-12, 10, 0.0f, -1.0f, -1.0f, -10.0f},
        {"floors", 0.0001, 0.01, 0, 0.0f, -10.0f, -20.0f, -10.0f},
        {"VAD weights a positive SNR", 0.01, 0.001, 10, 0.5f, 10.0f, 5.0f, -5.0f},
        {"and divides a negative one", 0.001, 0.002, 0, 0.5f, -3.0103f, -3.0103f / 0.5f, -10.0f},
    };
    for (const auto& c : cases) {
        Agc a(se_agc_create(nullptr, kFrame, 0, 1, 0, 0.0f));
        // The 50 warm-up calls measure nothing: they carry a clear 10 dB ratio, yet both SNRs stay
        // at -1. Energies are passed as sums over 320 samples, noise before speech.
        for (int i = 0; i < 50; ++i) se_agc_update_snr(a.get(), 320 * 0.001f, 320 * 0.01f, 10.0f);
        ASSERT_EQ(a->snr_fast_db, -1.0f);
        ASSERT_EQ(a->snr_slow_db, -1.0f);
        ASSERT_EQ(a->snr_floor_db, -10.0f);  // clamp(-1 - 15, -10, 0) from the first call on
        a->vad_p0 = c.vad_p0;
        // Call 51 is the first to be measured and takes the ratio whole: 0.01 over 0.001 gives 10
        // dB and a floor of 10 - 15 = -5. The weight fits 1 - vad_p0: at 0.5 a fast SNR of 10
        // becomes 5 and -3.01 becomes -6.02, so the weight lowers it either way. The slow SNR is
        // unweighted and stops at -10.
        se_agc_update_snr(a.get(), static_cast<float>(320 * c.noise_ms), static_cast<float>(320 * c.speech_ms),
                          static_cast<float>(c.ratio_db));
        EXPECT_NEAR(a->snr_slow_db, c.want_slow, 1e-4) << c.name;
        EXPECT_NEAR(a->snr_fast_db, c.want_fast, 1e-3) << c.name;
        EXPECT_NEAR(a->snr_floor_db, c.want_floor, 1e-4) << c.name;
    }
}

// Runs the two-stage form over `frames` frames of a source; returns the mean
// square (dB) of the AGC output over the voiced frames of the last `tail`.
struct TwoStage {
    // One number sets both the lookahead of the gain control and the latency of the wire; if they
    // differed, se_agc_apply would line its gains up with the wrong samples.
    TwoStage(int32_t mode, int delay) : agc(se_agc_create(nullptr, kFrame, delay, mode, 0, 0.0f)), net(delay) {
        std::memset(&model, 0, sizeof(model));
    }
    // Works in place: on return x holds the output for audio that entered `delay` samples earlier.
    // The energies must be taken before se_agc_apply, which receives them.
    void Frame(float* x, const float* vad) {
        se_agc_analyze(agc.get(), x, vad);
        float y[kFrame];
        net.Run(x, y);
        se_frame_energies(&model, y, y);  // a wire removes nothing
        std::copy(y, y + kFrame, x);
        se_agc_apply(agc.get(), x, &model.removed_sum);
    }
    Agc agc;
    WireNet net;
    nn_model model;
};

TEST(SeAgcTwoStage, ReachesTargetOnSpeechAndHoldsStillOnNoise) {
    for (double level : {-46.0, -36.0, -16.0}) {
        TwoStage s(0, 80);
        SpeechLike src(level);
        double sum = 0;
        int n = 0;
        for (int f = 0; f < 1500; ++f) {
            float x[kFrame], vad[5];
            src.Next(x, vad);
            s.Frame(x, vad);
            // The first 20 s are left for warm-up and settling. x is now the output, 80 samples or
            // a quarter of a frame behind the input that vad describes.
            if (f >= 1000 && vad[0] > 0.5f) {
                sum += MeanSquare(x, kFrame);
                ++n;
            }
        }
        EXPECT_TRUE(s.agc->warm);
        EXPECT_NEAR(Db(sum / n), -26.0, 2.0) << "input at " << level << " dB";

        // Then 20 s of steady noise that the VAD rejects: the gain must not
        // move (no pumping up into the noise).
        std::mt19937 rng(5);
        std::normal_distribution<float> noise(0.0f, 0.003f);
        const float gain_before = s.agc->in_trk.gain;
        double lo = 1e9, hi = -1e9;
        const float none[5] = {0.05f, 0.05f, 0.05f, 0.05f, 0.05f};
        for (int f = 0; f < 1000; ++f) {
            float x[kFrame];
            for (float& v : x) v = noise(rng);
            s.Frame(x, none);
            if (f >= 10) {
                const double g = 20 * std::log10(s.agc->cur_gains[kFrame - 1]);
                lo = std::min(lo, g);
                hi = std::max(hi, g);
            }
        }
        // The stored gain must match exactly, while the gain applied to the samples may wander by
        // 0.1 dB, about 1 percent.
        EXPECT_EQ(s.agc->in_trk.gain, gain_before);
        EXPECT_LT(hi - lo, 0.1) << "input at " << level << " dB";
    }
}

// The noise has power 1e-4, or -40 dB, well above the -70 dB candidate floor, so it is the low VAD
// values that keep the tracker frozen.
TEST(SeAgcTwoStage, NoiseAloneLeavesUnityGain) {
    TwoStage s(0, 80);
    std::mt19937 rng(6);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    const float none[5] = {0.1f, 0.2f, 0.1f, 0.3f, 0.1f};
    for (int f = 0; f < 500; ++f) {
        float x[kFrame];
        for (float& v : x) v = noise(rng);
        s.Frame(x, none);
    }
    EXPECT_EQ(s.agc->in_trk.gain, 1.0f);
    EXPECT_EQ(s.agc->in_trk.adapt, 0);
}

// AGC off: the gain applied before the network is divided back out, aligned
// to its latency, so the output is the input delayed by the lookahead.
TEST(SeAgcTwoStage, OffModeReturnsInputDelayedByLookahead) {
    for (int delay : {0, 80, 159}) {
        TwoStage s(1, delay);
        SpeechLike src(-40.0, 3);
        std::vector<float> in, out;
        for (int f = 0; f < 400; ++f) {
            float x[kFrame], vad[5];
            src.Next(x, vad);
            in.insert(in.end(), x, x + kFrame);
            s.Frame(x, vad);
            out.insert(out.end(), x, x + kFrame);
        }
        // Guards against an empty pass: with a gain of 1 there would be nothing to divide out.
        EXPECT_GT(s.agc->in_trk.gain, 2.0f);  // the network saw a raised level
        double worst = 0;
        // The first `delay` outputs are the zeros the wire started with and have no input to
        // match. The 1e-6 keeps the quotient finite where the input is 0.
        for (size_t i = static_cast<size_t>(delay); i < out.size(); ++i) {
            worst = std::max(worst, std::fabs(out[i] - in[i - delay]) / (std::fabs(in[i - delay]) + 1e-6));
        }
        EXPECT_LT(worst, 1e-4) << "delay " << delay;
    }
}

TEST(SeAgcOneCall, ClampsLimitsAndResetCode) {
    Agc a(se_agc_create_meter(kFrame));
    const float none[5] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    std::vector<float> in(kFrame, 0.95f), out(kFrame);
    // A meter has no gain buffer: the two-stage calls leave it and the frame alone.
    std::vector<float> frame(kFrame, 0.5f);
    const float e[7] = {0, 0, 0, 1, 1, 1, 0};
    se_agc_analyze(a.get(), frame.data(), none);
    se_agc_apply(a.get(), frame.data(), e);
    EXPECT_EQ(frame[0], 0.5f);
    EXPECT_EQ(a->candidate_window.pos, 0);

    // 0.9025 is 0.95 squared, the mean square of `in`, which the caller supplies. The returned
    // gain is 1 though the samples leave at 0.9: the clamp is not part of it.
    EXPECT_EQ(se_agc_process(a.get(), 0, none, in.data(), out.data(), 0.9025f), 1.0f);
    EXPECT_EQ(out[0], 0.9f);
    for (float v : out) EXPECT_LE(std::fabs(v), 0.9f);

    // Just the low byte counts: 252 is 0xfc and so is the low byte of 0x1fc, while that of 0x100
    // is 0.
    const struct {
        uint32_t code;
        bool resets;
    } codes[] = {{252, true}, {0x1fc, true}, {0x100, false}, {251, false}};
    for (const auto& c : codes) {
        Agc m(se_agc_create_meter(kFrame));
        m->in_trk.hold = 1;
        m->in_trk.hold_in = 2.0f;
        m->warm = 1;
        m->speech_frames = 251;
        se_agc_process(m.get(), c.code, none, in.data(), out.data(), 0.001f);
        EXPECT_EQ(m->in_trk.hold, c.resets ? 0 : 1) << c.code;
        EXPECT_EQ(m->warm, c.resets ? 0 : 1) << c.code;
        EXPECT_EQ(m->in_trk.level_class, c.resets ? -1 : 1) << c.code;
        // A reset clears warm but leaves the count of speech frames.
        EXPECT_EQ(m->speech_frames, 251);
    }
}

TEST(SeAgcOneCall, AdaptsTowardsTargetOnSpeech) {
    Agc a(se_agc_create_meter(kFrame));
    SpeechLike src(-40.0, 4);
    double sum = 0;
    int n = 0;
    nn_model model;
    std::memset(&model, 0, sizeof(model));
    for (int f = 0; f < 1500; ++f) {
        float x[kFrame], y[kFrame], vad[5];
        src.Next(x, vad);
        se_agc_process(a.get(), 0, vad, x, y, static_cast<float>(MeanSquare(x, kFrame)));
        se_frame_energies(&model, y, y);
        // Comes after the gain step, so what it learns can affect the next frame at the earliest.
        se_agc_update_noise_state(a.get(), &model.removed_sum);
        if (f >= 1000 && vad[0] > 0.5f) {
            sum += MeanSquare(y, kFrame);
            ++n;
        }
    }
    EXPECT_NEAR(Db(sum / n), -26.0, 3.0);
}

TEST(SeAgcRealTime, PerFrameCallsAllocateNothing) {
    TwoStage two(0, 80);
    Agc meter(se_agc_create_meter(kFrame));
    SpeechLike src(-30.0, 9);
    std::vector<std::vector<float>> frames(300, std::vector<float>(kFrame));
    std::vector<std::array<float, 5>> vads(300);
    for (size_t f = 0; f < frames.size(); ++f) src.Next(frames[f].data(), vads[f].data());
    float y[kFrame];
    // Declared last, after the buffers are filled: it is destroyed first, so the vectors free
    // their memory outside the scope.
    qix_test::AudioThreadScope rt("SDK AGC");
    for (size_t f = 0; f < frames.size(); ++f) {
        two.Frame(frames[f].data(), vads[f].data());
        se_agc_process(meter.get(), 0, vads[f].data(), frames[f].data(), y, 0.001f);
        se_agc_update_noise_state(meter.get(), &two.model.removed_sum);
    }
}

}  // namespace
