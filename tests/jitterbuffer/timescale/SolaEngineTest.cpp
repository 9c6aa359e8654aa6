// Both SOLA engines (16-bit CTSM and float CTSMFloat) against measures taken
// from the samples alone: a time-scaled tone keeps its pitch (spectrum peak),
// stays one sine across every splice (block-wise sine fit), and the input
// consumed over the output made follows the speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "TsmMeasures.h"
#include "jitterbuffer/timescale/TSM.h"
#include "jitterbuffer/timescale/TSMFloat.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

namespace {

// Splices and joins of a tone with itself. The lag searches step by two
// samples, so a splice may be off by one sample: 23 dB at 8 kHz and 180 Hz
// (see WorstBlockSnrDb). Below 20 dB a splice is off by more than 0.2 rad.
constexpr double kMinSpliceSnrDb = 20.0;
// Pitch kept within 1 %; the smallest speed change tested moves it by 10 %.
constexpr double kPitchTolerance = 0.01;

struct Rate {
    int rate;
    double hz;  // a tone whose period is not a whole number of samples
};
constexpr Rate kRates[] = {{8000, 180.0}, {16000, 220.0}, {48000, 310.0}};

template <class T>
double Amplitude() {
    return std::is_same<T, float>::value ? 0.3 : 10000.0;
}

template <class T>
std::vector<T> MakeTone(size_t n, double hz, int rate, double phase = 0.0) {
    return qix_test::Tone<T>(n, hz, rate, Amplitude<T>(), phase);
}

template <class T>
void ExpectOneSine(const T* p, size_t from, size_t to, double hz, int rate, const char* what) {
    const std::vector<float> x = tsm_test::AsFloat(p, to);
    const double peak = tsm_test::PeakHz(std::vector<float>(x.begin() + from, x.end()), rate, 0.7 * hz, 1.4 * hz);
    EXPECT_NEAR(hz, peak, kPitchTolerance * hz) << what << " at " << rate;
    EXPECT_GE(tsm_test::WorstBlockSnrDb(x, from, to, hz, rate), kMinSpliceSnrDb) << what << " at " << rate;
}

template <class Engine, class T>
void SpeedChangeKeepsPitchAndFollowsSpeed() {
    for (const Rate r : kRates) {
        const int n = r.rate * 400 / 1000;
        const std::vector<T> in = MakeTone<T>(static_cast<size_t>(n), r.hz, r.rate);
        for (float speed : {0.6f, 0.9f, 1.0f, 1.25f, 1.5f}) {
            Engine e(10.0f, 5.0f, r.rate);
            const int ov = e.GetOverlap();
            std::vector<T> out(4 * static_cast<size_t>(n), T(0));
            ASSERT_EQ(1, e.TSMinit(const_cast<T*>(in.data()), out.data(), n, 4 * n, speed));
            int consumed = 0;
            ASSERT_GE(e.SpeedModify(const_cast<T*>(in.data()), n, out.data(), ov, speed, &consumed), 0);
            const int produced = e.GetOutputPosition() - ov;
            ASSERT_GT(produced, n / 4) << speed;
            // Each step takes floor(hop x speed) input samples for one hop of output.
            const double hop = e.GetSynthesisHop();
            const double ratio = static_cast<double>(consumed) / produced;
            EXPECT_LE(ratio, speed + 1e-6) << r.rate << " " << speed;
            EXPECT_GE(ratio, speed - 1.0 / hop - 1e-6) << r.rate << " " << speed;
            ExpectOneSine(out.data(), static_cast<size_t>(ov), static_cast<size_t>(e.GetOutputPosition()), r.hz,
                          r.rate, "speed change");
        }
    }
}

TEST(SolaEngine, SpeedChangeKeepsPitchAndFollowsSpeed) {
    SpeedChangeKeepsPitchAndFollowsSpeed<CTSM, short>();
    SpeedChangeKeepsPitchAndFollowsSpeed<CTSMFloat, float>();
}

// Concealment: the backward search picks a lag that makes the stretched
// history repeat as the same tone; five repetitions stay one sine.
template <class Engine, class T>
void ConcealmentStretchContinuesTheTone() {
    for (const Rate r : kRates) {
        Engine e(10.0f, 5.0f, r.rate);
        const int ov = e.GetOverlap(), L = e.GetLinkLength();
        const int n = r.rate * 80 / 1000;
        std::vector<T> buf(4 * static_cast<size_t>(n), T(0));
        const std::vector<T> tone = MakeTone<T>(static_cast<size_t>(n), r.hz, r.rate);
        std::copy(tone.begin(), tone.end(), buf.begin());
        int write = n;
        const int k = e.PLC_TSM_init(buf.data() + write - (ov + L), buf.data() + write, 4 * n, 4 * n);
        ASSERT_LE(k, 0);
        const int period = ov + L - k, seg = L - k;
        const std::vector<T> store(buf.begin() + write - period, buf.begin() + write);
        for (int rep = 0; rep < 5; ++rep) {
            ASSERT_EQ(1, e.PLC_TSM(const_cast<T*>(store.data()) - k, buf.data() + write, seg));
            write += seg;
        }
        ASSERT_GT(write - n, r.rate / 100);  // at least 10 ms concealed
        ExpectOneSine(buf.data(), static_cast<size_t>(n / 2), static_cast<size_t>(write), r.hz, r.rate,
                      "concealment");
    }
}

TEST(SolaEngine, ConcealmentStretchContinuesTheTone) {
    ConcealmentStretchContinuesTheTone<CTSM, short>();
    ConcealmentStretchContinuesTheTone<CTSMFloat, float>();
}

// Joins of fresh audio onto held audio. Mode 0 searches the fresh frame for
// the lag that continues the held tone (its phase differs here); mode 1
// copies the frame as it is.
template <class Engine, class T>
void JoinsContinueOrCopy() {
    for (const Rate r : kRates) {
        Engine e(10.0f, 5.0f, r.rate);
        const int n = r.rate * 80 / 1000;
        const int at = n / 4, length = n / 2;
        std::vector<T> held = MakeTone<T>(static_cast<size_t>(n), r.hz, r.rate);
        const std::vector<T> fresh = MakeTone<T>(static_cast<size_t>(length), r.hz, r.rate, 2.0);
        std::vector<T> plc(static_cast<size_t>(n), T(0));
        const int used = e.PLC_Link(const_cast<T*>(fresh.data()), length, held.data() + at, plc.data(), 0);
        ASSERT_GT(used, 0) << r.rate;
        EXPECT_LE(used, length) << r.rate;  // never beyond the frame
        const int joinedEnd = at + e.GetOutputPosition();  // the join's cross-fade and copy end here
        ExpectOneSine(held.data(), 0, static_cast<size_t>(joinedEnd), r.hz, r.rate, "join mode 0");

        std::vector<T> copy(static_cast<size_t>(n), T(0));
        EXPECT_EQ(length, e.PLC_Link(const_cast<T*>(fresh.data()), length, copy.data(), plc.data(), 1));
        EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), copy.begin())) << r.rate;
        EXPECT_EQ(length, e.GetInputPosition());
        EXPECT_EQ(length, e.GetOutputPosition());
    }
}

TEST(SolaEngine, JoinsContinueOrCopy) {
    JoinsContinueOrCopy<CTSM, short>();
    JoinsContinueOrCopy<CTSMFloat, float>();
}

// audio_link joins the start of a frame onto itself at a matching point; the
// float twin's audio_link_with_loss splices a segment out. Either way what comes
// out is the same tone, shorter than what went in by what they report.
template <class Engine, class T>
void LinksStayOneSine() {
    for (const Rate r : kRates) {
        Engine e(10.0f, 5.0f, r.rate);
        const int n = r.rate * 80 / 1000, length = r.rate / 100;
        const std::vector<T> in = MakeTone<T>(static_cast<size_t>(n), r.hz, r.rate);
        std::vector<T> out(4 * static_cast<size_t>(n), T(0));
        int ie = 0, oe = 0;
        const int d = e.audio_link(const_cast<T*>(in.data()), out.data(), length, &ie, &oe);
        EXPECT_EQ(ie - oe, d);
        ASSERT_GT(oe, length);
        ExpectOneSine(out.data(), 0, static_cast<size_t>(oe), r.hz, r.rate, "audio_link");
        if constexpr (std::is_same<Engine, CTSMFloat>::value) {
            std::vector<T> cut(4 * static_cast<size_t>(n), T(0));
            const int removed = e.audio_link_with_loss(const_cast<T*>(in.data()), cut.data(), length, &ie, &oe);
            EXPECT_EQ(ie - oe, removed);
            EXPECT_GE(removed, e.GetOverlap());
            EXPECT_LT(removed, e.GetOverlap() + e.GetWindow());
            ExpectOneSine(cut.data(), 0, static_cast<size_t>(oe), r.hz, r.rate, "audio_link_with_loss");
        }
    }
}

TEST(SolaEngine, LinksStayOneSine) {
    LinksStayOneSine<CTSM, short>();
    LinksStayOneSine<CTSMFloat, float>();
}

// The 16-bit engine's whole-buffer run: the output is the input shortened by
// the speed (up to the last window and its search range), at the same pitch.
TEST(SolaEngine, WholeBufferRunShortensBySpeed) {
    for (const Rate r : kRates) {
        const int n = r.rate / 2;
        std::vector<short> in = MakeTone<short>(static_cast<size_t>(n), r.hz, r.rate);
        constexpr short kUnwritten = 32767;
        std::vector<short> out(static_cast<size_t>(n), kUnwritten);
        CTSM t(10.0f, 5.0f, r.rate);
        const int tail = t.GetWindow() * 3;  // last window plus its search range
        ASSERT_EQ(1, t.SetBuffer(in.data(), out.data(), n));
        t.SetSpeed(1.25f);
        ASSERT_EQ(1, t.process());
        const int written = static_cast<int>(std::find(out.begin(), out.end(), kUnwritten) - out.begin());
        EXPECT_NEAR(n / 1.25, written, tail) << r.rate;
        ExpectOneSine(out.data(), 0, static_cast<size_t>(written), r.hz, r.rate, "process");
    }
}

// The newer join cross-fades the first link length from what is held to the
// fresh frame and copies the rest; the fade is linear (4096 = 1.0 steps).
TEST(SolaEngine, NewJoinCrossFadesLinearlyThenCopies) {
    CTSM t(10.0f, 5.0f, 16000);
    const int L = t.GetLinkLength();
    std::vector<short> held(400, 1000), fresh(400, -1000);
    EXPECT_EQ(400, t.PLC_Link_New(fresh.data(), 400, held.data(), nullptr, 1));
    for (int i = 0; i < L; ++i) {
        const double w = (i + 1.0) / L;  // fresh weight
        EXPECT_NEAR(1000.0 * (1 - w) - 1000.0 * w, held[i], 2000.0 * 0.02) << i;
    }
    for (int i = L; i < 400; ++i) ASSERT_EQ(-1000, held[i]) << i;
}

// Each engine operation the speed changer and the variable delay run per
// frame, on caller-owned arrays: no allocation, free or lock.
template <class Engine, class T>
void EngineOperationsAreRealTimeSafe() {
    const int rate = 48000, n = rate * 80 / 1000;
    std::vector<T> in = MakeTone<T>(static_cast<size_t>(n), 300.0, rate), out(4 * static_cast<size_t>(n)),
                   plc(static_cast<size_t>(n));
    Engine e(10.0f, 5.0f, rate);
    const int ov = e.GetOverlap(), L = e.GetLinkLength();
    qix_test::AudioThreadScope scope("SOLA engine operations");
    for (int i = 0; i < 20; ++i) {
        const float speed = i % 2 ? 1.2f : 0.8f;
        int consumed = 0, ie = 0, oe = 0;
        e.TSMinit(in.data(), out.data(), n, 4 * n, speed);
        e.SpeedModify(in.data(), n, out.data(), ov, speed, &consumed);
        e.SetSpeed(1.0f);
        // Concealment: search back from the end of the tone, repeat its last period.
        T* history = in.data() + n;
        const int k = e.PLC_TSM_init(history - (ov + L), history, 4 * n, 4 * n);
        e.PLC_TSM(history - (ov + L - k) - k, out.data() + 2 * n, L - k);
        e.PLC_Link(in.data(), n / 2, out.data() + n, plc.data(), i % 2);
        e.audio_link(in.data(), out.data(), rate / 100, &ie, &oe);
        e.ResetTSM();
    }
}

TEST(SolaEngine, OperationsAreRealTimeSafe) {
    EngineOperationsAreRealTimeSafe<CTSM, short>();
    EngineOperationsAreRealTimeSafe<CTSMFloat, float>();
    CTSM t(10.0f, 5.0f, 16000);
    CTSMFloat f(10.0f, 5.0f, 16000);
    std::vector<short> held(400, 1000), fresh(400, -1000);
    std::vector<float> fin(1200, 0.25f), fout(720);
    int ie = 0, oe = 0;
    qix_test::AudioThreadScope scope("SOLA joins");
    t.PLC_Link_New(fresh.data(), 400, held.data(), nullptr, 1);
    f.audio_link_with_loss(fin.data(), fout.data(), 80, &ie, &oe);
}

}  // namespace
