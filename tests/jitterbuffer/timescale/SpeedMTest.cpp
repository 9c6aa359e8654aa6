#include "jitterbuffer/timescale/SpeedM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "support/AudioThreadHarness.h"
#include "TsmMeasures.h"
#include "support/TestSignals.h"

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 320;  // 20 ms

struct SpeedMDeleter {
    void operator()(ISpeedM* p) const { DeleteISpeedMInst(p); }
};
using SpeedMPtr = std::unique_ptr<ISpeedM, SpeedMDeleter>;

CSpeedM* Impl(const SpeedMPtr& p) { return static_cast<CSpeedM*>(p.get()); }

// Feeds a tone at a fixed speed, draining 10 ms blocks after every frame.
struct ToneRun {
    SpeedMPtr s{CreateISpeedMInst(kRate)};
    std::vector<short> out;
    int fed = 0;
    double hz = 0.0;
    qix_test::ToneGenerator tone{220.0, kRate, 10000.0};
    void Feed(int frames, float speed, int mode, double toneHz = 220.0, int len = kFrame) {
        if (toneHz != hz) {
            tone = qix_test::ToneGenerator(toneHz, kRate, 10000.0, tone.Phase());
            hz = toneHz;
        }
        std::vector<short> x(static_cast<size_t>(len));
        for (int f = 0; f < frames; ++f) {
            tone.Fill(x.data(), x.size());
            int st = s->Process(x.data(), len, speed, mode);
            ASSERT_NE(3, st);
            fed += len;
            Drain();
        }
    }
    void Drain() {
        short buf[160];
        int n;
        while ((n = s->GetData(buf, 10)) > 0) out.insert(out.end(), buf, buf + n);
    }
};

TEST(SpeedM, FactoryRefusesBadRates) {
    EXPECT_EQ(nullptr, CreateISpeedMInst(0));
    EXPECT_EQ(nullptr, CreateISpeedMInst(-16000));
    EXPECT_EQ(nullptr, CreateISpeedMInst(1000000));
    EXPECT_EQ(0, DeleteISpeedMInst(nullptr));
    SpeedMPtr s(CreateISpeedMInst(48000));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(-1, s->ResetTSM(0));
    EXPECT_EQ(0, s->ResetTSM(16000));
    EXPECT_EQ(16000, Impl(s)->GetSampleRate());
}

TEST(SpeedM, TempoAccuracy) {
    struct Case {
        float speed;
        int mode;
        double expectedRatio;
    };
    for (const Case c : {Case{1.0f, 1, 1.0}, Case{1.1f, 1, 1 / 1.1}, Case{1.2f, 1, 1 / 1.2},
                         Case{1.4f, 1, 1 / 1.4}, Case{2.0f, 1, 1 / 1.5}, Case{1.3f, 0, 1.0},
                         Case{0.8f, 1, 1 / 0.8}}) {
        ToneRun r;
        r.Feed(150, c.speed, c.mode);
        const double ratio = static_cast<double>(r.out.size()) / r.fed;
        // Up to ~60 ms stays inside the modifier (input tail, reserve, hold).
        EXPECT_NEAR(c.expectedRatio, ratio, 0.03) << c.speed << "/" << c.mode;
    }
}

// Time-scaled, a tone keeps its pitch (spectrum peak) and stays one sine
// across the splices (block-wise sine fit; 20 dB fails a splice off by more
// than 0.2 rad, see TsmMeasures.h).
TEST(SpeedM, SplicesAreContinuousOnATone) {
    for (float speed : {1.1f, 1.25f, 1.5f, 0.8f}) {
        ToneRun r;
        r.Feed(100, speed, 1, 180.0);
        const std::vector<short> ref = qix_test::Tone<short>(4000, 180.0, kRate, 10000.0);
        // Skip the 125 ms of leading silence the output starts with.
        std::vector<short> body(r.out.begin() + 2100, r.out.end());
        EXPECT_LE(tsm_test::MaxStep(body), tsm_test::MaxStep(ref) * 3 / 2) << speed;
        const std::vector<float> x = tsm_test::AsFloat(body.data(), body.size());
        EXPECT_NEAR(180.0, tsm_test::PeakHz(x, kRate, 120.0, 270.0), 1.8) << speed;
        EXPECT_GE(tsm_test::WorstBlockSnrDb(x, 0, x.size(), 180.0, kRate), 20.0) << speed;
    }
}

TEST(SpeedM, RefusesFrameThatFillsInput) {
    SpeedMPtr s(CreateISpeedMInst(kRate));
    std::vector<short> big(1920, 1);
    EXPECT_EQ(3, s->Process(big.data(), 1920, 1.2f, 1));
    EXPECT_EQ(0, Impl(s)->GetInputFill());
    EXPECT_EQ(3, s->Process(big.data(), 0, 1.2f, 1));
    EXPECT_EQ(3, s->Process(nullptr, 320, 1.2f, 1));
    const int st = s->Process(big.data(), 1919, 1.2f, 1);
    EXPECT_TRUE(st == 1 || st == 2) << st;
    // A plain copy that the output cannot take is refused as well.
    SpeedMPtr t(CreateISpeedMInst(kRate));
    EXPECT_EQ(3, t->Process(big.data(), 1900, 1.0f, 1));
    EXPECT_EQ(1, t->Process(big.data(), 1000, 1.0f, 1));
}

TEST(SpeedM, ReadingHoldsBackReserveAndHold) {
    SpeedMPtr s(CreateISpeedMInst(kRate));
    std::vector<short> x = qix_test::Tone<short>(kFrame, 200, kRate, 10000.0);
    EXPECT_EQ(1, s->Process(x.data(), kFrame, 1.0f, 1));
    // Plain copy: only the 5 ms reserve is held back (reset pre-fills 5 ms).
    EXPECT_EQ(2 * kFrame, s->GetOutDataLen_Byte());
    short buf[2000];
    EXPECT_EQ(kFrame, s->GetData(buf, 100));
    for (int i = 0; i < kFrame; ++i) ASSERT_EQ(i < 80 ? 0 : x[i - 80], buf[i]) << i;
    // Time-scaled: a further 5 ms is held while the run is active.
    ToneRun r;
    r.Feed(3, 1.2f, 1);
    EXPECT_EQ(2 * (Impl(r.s)->GetWritePosition() - Impl(r.s)->GetReadPosition() - 80 - 80),
              r.s->GetOutDataLen_Byte());
}

TEST(SpeedM, DeliversWholeGrains) {
    SpeedMPtr s(CreateISpeedMInst(kRate));
    std::vector<short> x(592 - 80, 5);  // 37 ms available with the reserve
    s->Process(x.data(), static_cast<int>(x.size()), 1.0f, 0);
    short buf[1000];
    EXPECT_EQ(400, s->CopyData(buf, 25));
    EXPECT_EQ(480, s->CopyData(buf, 40));
    EXPECT_EQ(0, s->CopyData(buf, 0));
    SpeedMPtr t(CreateISpeedMInst(kRate));
    std::vector<short> y(144 - 80, 5);  // 9 ms
    t->Process(y.data(), static_cast<int>(y.size()), 1.0f, 0);
    EXPECT_EQ(0, t->GetData(buf, 10));
    float fb[400];
    std::vector<short> z(160, 32767);
    t->Process(z.data(), 160, 1.0f, 0);
    EXPECT_EQ(160, t->GetData(fb, 10));
    EXPECT_FLOAT_EQ(0.0f, fb[0]);
}

TEST(SpeedM, ConcealmentPlaysUnusedInputFirst) {
    ToneRun r;
    r.Feed(4, 1.2f, 1);
    CSpeedM* m = Impl(r.s);
    const int unused = m->GetInputFill() - m->GetUsedEnd();
    const int ms = unused / 16;
    ASSERT_GE(ms, 2);  // the SOLA search keeps input back
    const int w0 = m->GetWritePosition();
    EXPECT_EQ(0, r.s->PLC(ms));
    EXPECT_EQ(w0 + ms * 16, m->GetWritePosition());
    EXPECT_EQ(0, r.s->GetOutPLCLen());
    EXPECT_FALSE(m->IsConcealing());
    // The rest of the input, then real concealment for what it cannot cover.
    const int left = m->GetInputFill();
    const int c = r.s->PLC(20);
    EXPECT_GE(c, kFrame - left);
    EXPECT_LT(c, kFrame - left + 13 * 16 + 1);
    EXPECT_TRUE(m->IsConcealing());
}

TEST(SpeedM, ConcealmentOfSilenceRepeatsLast3ms) {
    SpeedMPtr s(CreateISpeedMInst(kRate));
    const int c = s->PLC(20);
    EXPECT_GE(c, kFrame);
    EXPECT_EQ(48, Impl(s)->GetSegmentLength());
    EXPECT_EQ(c * 1000 / kRate, s->GetOutPLCLen());
}

// The concealment repeats a pitch period whatever speed was played before it.
TEST(SpeedM, ConcealmentFindsPitchAfterAnySpeed) {
    for (float speed : {0.8f, 0.9f, 1.0f, 1.2f, 1.5f}) {
        ToneRun r;
        r.Feed(10, speed, 1, 250.0);  // a 64-sample period
        ASSERT_GT(r.s->PLC(20), 0);
        const int seg = Impl(r.s)->GetSegmentLength();
        EXPECT_NE(48, seg) << speed;  // not the 3 ms fallback
        EXPECT_NEAR(0, (seg + 32) % 64 - 32, 2) << speed << " segment " << seg;
    }
}

TEST(SpeedM, ConcealmentFadesAfter60ms) {
    ToneRun r;
    r.Feed(10, 1.0f, 1, 200.0);
    CSpeedM* m = Impl(r.s);
    std::vector<double> levels;
    for (int i = 0; i < 12; ++i) {
        const int before = m->GetWritePosition();
        const int c = r.s->PLC(20);
        ASSERT_GT(c, 0);
        levels.push_back(tsm_test::Rms(m->GetOutputBuffer() + before, c));
        r.Drain();
    }
    // Full level for the first 60 ms, then each call lowers it.
    EXPECT_NEAR(levels[0], levels[1], levels[0] * 0.1);
    for (size_t i = 4; i < levels.size(); ++i) EXPECT_LT(levels[i], levels[i - 1]) << i;
    EXPECT_LT(levels.back(), levels[0] * 0.3);
    // The next frame joins and ends the concealment.
    std::vector<short> x = qix_test::Tone<short>(kFrame, 200, kRate, 10000.0);
    EXPECT_EQ(1, r.s->Process(x.data(), kFrame, 1.0f, 1));
    EXPECT_EQ(0, r.s->GetOutPLCLen());
    EXPECT_FALSE(m->IsConcealing());
}

TEST(SpeedM, ConcealmentNeverOutgrowsOutput) {
    ToneRun r;
    r.Feed(5, 1.0f, 1);
    CSpeedM* m = Impl(r.s);
    const int c = r.s->PLC(2000);  // far beyond the 240 ms array
    EXPECT_GT(c, 0);
    EXPECT_LE(m->GetWritePosition(), kRate * 24 / 100);
    EXPECT_EQ(0, r.s->PLCNew(2000));  // refused outright
}

TEST(SpeedM, NewConcealmentFadesByConfidence) {
    // A clean low tone: confidence 2, the 45 ms sigmoid fade.
    ToneRun r;
    std::vector<short> x(kFrame);
    qix_test::ToneGenerator tone(150.0, kRate, 10000.0);
    for (int f = 0; f < 20; ++f) {
        tone.Fill(x.data(), x.size());
        r.s->ProcessNew(x.data(), kFrame, 1.0f, 1);
        r.Drain();
    }
    CSpeedM* m = Impl(r.s);
    EXPECT_EQ(2u, m->GetConfidence());
    // What is read out: the reserve keeps the newest period's tail unread
    // until the next repetition has faded it.
    std::vector<double> levels;
    for (int i = 0; i < 6; ++i) {
        r.out.clear();
        ASSERT_GT(r.s->PLCNew(20), 0);
        r.Drain();
        levels.push_back(tsm_test::Rms(r.out.data(), static_cast<int>(r.out.size())));
    }
    EXPECT_GT(levels[0], 3000);
    EXPECT_LT(levels[3], 100);
    // Noise: confidence 0, the linear fade over one period reaches silence.
    SpeedMPtr n(CreateISpeedMInst(kRate));
    std::vector<short> noise(kFrame);
    short sink[640];
    uint32_t seed = 1;
    for (int f = 0; f < 10; ++f) {
        for (short& v : noise) v = static_cast<short>(((seed = seed * 1103515245u + 12345u) >> 16) % 8000 - 4000);
        n->ProcessNew(noise.data(), kFrame, 1.0f, 1);
        while (n->GetData(sink, 20) > 0) {
        }
    }
    EXPECT_EQ(0u, Impl(n)->GetConfidence());
    n->PLCNew(20);
    while (n->GetData(sink, 20) > 0) {
    }
    n->PLCNew(20);
    const int got = n->GetData(sink, 20);
    ASSERT_GT(got, 0);
    EXPECT_LT(tsm_test::Rms(sink + got / 2, got / 2), 1.0);
    // The join after a new concealment ends it.
    EXPECT_EQ(1, n->ProcessNew(noise.data(), kFrame, 1.0f, 1));
    EXPECT_FALSE(Impl(n)->IsConcealing());
}

TEST(SpeedM, ZeroCrossingRate) {
    EXPECT_EQ(0.0f, CSpeedM::ZeroCrossingRate(nullptr, 10));
    const short alt[8] = {1, -1, 1, -1, 1, -1, 1, -1};
    EXPECT_FLOAT_EQ(7.0f / 8.0f, CSpeedM::ZeroCrossingRate(alt, 8));
    const short dc[4] = {100, 102, 100, 102};  // crossings of its own mean
    EXPECT_FLOAT_EQ(3.0f / 4.0f, CSpeedM::ZeroCrossingRate(dc, 4));
    EXPECT_EQ(101, CSpeedM::CalculateMean(dc, 4));
}

TEST(SpeedM, ModeLockKeepsStoredMode) {
    ToneRun r;
    r.Feed(1, 1.2f, 1);
    r.s->SetModeLock(true);
    r.Feed(100, 1.2f, 0);  // mode argument 0 ignored: still time-scaled
    const double ratio = static_cast<double>(r.out.size()) / r.fed;
    EXPECT_NEAR(1 / 1.2, ratio, 0.03);
}

// The float read is the 16-bit read scaled by 1/32767 as x / 32767.0 in
// double rounded to float, for every 16-bit value; at 11025 Hz a 10 ms read
// is 110 samples, not a whole number of groups of four.
TEST(SpeedM, FloatReadScalesEveryValueAsTheDivision) {
    for (const int rate : {kRate, 11025}) {
        const int frame = rate / 50;
        SpeedMPtr a(CreateISpeedMInst(rate));
        SpeedMPtr b(CreateISpeedMInst(rate));
        std::vector<short> x(static_cast<size_t>(frame));
        std::vector<short> s16(static_cast<size_t>(frame));
        std::vector<float> f32(static_cast<size_t>(frame));
        long compared = 0;
        long mismatched = 0;
        for (int v = -32768; v <= 32767 + 4 * frame;) {
            for (short& e : x) e = static_cast<short>(v > 32767 ? 0 : v++);
            if (v > 32767) v += frame;
            ASSERT_NE(3, a->Process(x.data(), frame, 1.0f, 0));
            ASSERT_NE(3, b->Process(x.data(), frame, 1.0f, 0));
            int n;
            while ((n = a->GetData(s16.data(), 10)) > 0) {
                ASSERT_EQ(n, b->GetData(f32.data(), 10));
                for (int i = 0; i < n; ++i) {
                    const float want = static_cast<float>(s16[i] / 32767.0);
                    if (std::memcmp(&want, &f32[i], sizeof want) != 0) ++mismatched;
                }
                compared += n;
            }
        }
        EXPECT_EQ(0, mismatched) << rate;
        EXPECT_GE(compared, 65536) << rate;
    }
}

// Every per-frame call after a warm-up, through time-scaled and plain
// frames, both concealments and their joins: no allocation, free or lock.
TEST(SpeedM, PerFrameCallsAreRealTimeSafe) {
    ToneRun r;
    r.Feed(5, 1.2f, 1);
    std::vector<short> x = qix_test::Tone<short>(kFrame, 200, kRate, 10000.0);
    short buf[2000];
    float fbuf[2000];
    qix_test::AudioThreadScope scope("speed changer per frame");
    for (int i = 0; i < 200; ++i) {
        r.s->Process(x.data(), kFrame, i % 3 ? 1.2f : (i % 2 ? 1.0f : 0.8f), 1);
        r.s->GetData(buf, 20);
        if (i % 10 == 5) r.s->PLC(20);
        if (i % 10 == 7) r.s->PLCNew(10);
        r.s->ProcessNew(x.data(), kFrame, 1.1f, 1);
        r.s->GetData(fbuf, 40);
        r.s->CopyData(buf, 10);
        r.s->GetOutDataLen();
        r.s->GetOutDataLen_Byte();
        r.s->GetBufferedMs();
        r.s->GetOutPLCLen();
    }
}

}  // namespace

namespace {

TEST(SpeedM, JoinThatCannotFitReportsDropped) {
    SpeedMPtr s(CreateISpeedMInst(kRate));
    ASSERT_GT(s->PLC(20), 0);
    std::vector<short> big(1920, 1);
    EXPECT_EQ(3, s->Process(big.data(), 1920, 1.0f, 1));
    EXPECT_TRUE(Impl(s)->IsConcealing());
    std::vector<short> x(kFrame, 1);
    EXPECT_EQ(1, s->Process(x.data(), kFrame, 1.0f, 1));
    EXPECT_FALSE(Impl(s)->IsConcealing());

    // The analysing join refuses before it touches the concealment: a frame
    // that fits the input (116 ms) but not the output behind the reserve.
    SpeedMPtr n(CreateISpeedMInst(kRate));
    std::vector<short> tone = qix_test::Tone<short>(kFrame, 200.0, kRate, 10000.0);
    ASSERT_EQ(1, n->ProcessNew(tone.data(), kFrame, 1.0f, 0));
    ASSERT_GT(n->PLCNew(20), 0);
    const int write = Impl(n)->GetWritePosition();
    const std::vector<short> before(Impl(n)->GetOutputBuffer(), Impl(n)->GetOutputBuffer() + write + 400);
    std::vector<short> long116(1856, 1);
    EXPECT_EQ(3, n->ProcessNew(long116.data(), 1856, 1.0f, 0));
    EXPECT_TRUE(Impl(n)->IsConcealing());
    EXPECT_EQ(write, Impl(n)->GetWritePosition());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Impl(n)->GetOutputBuffer()));
    EXPECT_EQ(1, n->ProcessNew(tone.data(), kFrame, 1.0f, 0));
    EXPECT_FALSE(Impl(n)->IsConcealing());
}

}  // namespace

namespace {

TEST(SpeedM, ConcealmentIsContinuousBeforeTheFade) {
    ToneRun r;
    r.Feed(10, 1.0f, 1, 250.0);  // 250 Hz: a 64-sample period
    r.out.clear();
    for (int i = 0; i < 3; ++i) {
        ASSERT_GT(r.s->PLC(20), 0);
        r.Drain();
    }
    const std::vector<short> ref = qix_test::Tone<short>(2000, 250.0, kRate, 10000.0);
    EXPECT_LE(tsm_test::MaxStep(r.out), tsm_test::MaxStep(ref) * 5 / 4);
    EXPECT_GT(tsm_test::Rms(r.out.data(), static_cast<int>(r.out.size())), 6000.0);
}

}  // namespace

namespace {

// Random calls as a receive channel with a misbehaving decoder and clock could
// make them: the arrays are never outgrown and reads stay within the request.
TEST(SpeedM, RandomCallSequencesStayInsideTheArrays) {
    for (int rate : {8000, 11025, 16000, 44100, 48000}) {
        SpeedMPtr s(CreateISpeedMInst(rate));
        ASSERT_NE(nullptr, s);
        CSpeedM* m = Impl(s);
        std::mt19937 rng(static_cast<unsigned>(rate));
        const int inSize = rate * 12 / 100;
        const int outSize = rate * 24 / 100;
        std::vector<short> frame(inSize + 16);
        std::vector<short> out(outSize + 64);
        std::vector<float> outF(outSize + 64);
        const float speeds[] = {0.8f, 0.9f, 1.0f, 1.1f, 1.2f, 1.4f, 2.0f, -1.0f, 0.3f};
        for (int step = 0; step < 3000; ++step) {
            const int len = static_cast<int>(rng() % static_cast<unsigned>(inSize + 8)) - 4;
            for (short& v : frame) v = static_cast<short>(rng());
            const float speed = speeds[rng() % 9];
            const int mode = static_cast<int>(rng() % 3);
            const int ms = static_cast<int>(rng() % 80) - 5;
            int r = 0;
            switch (rng() % 12) {
                case 7: r = s->PLC_Mix(frame.data(), len, mode, static_cast<int>(rng() % 3)); break;
                case 8: s->SetInputBufferSize(static_cast<int>(rng() % (inSize + 100)) - 50); break;
                case 9: s->SetOutputBufferSize(static_cast<int>(rng() % (outSize + 100)) - 50); break;
                case 10: s->SetModeLock(rng() % 2 == 0); break;
                case 11: r = rng() % 8 == 0 ? s->ResetTSM(rate) : s->PLC_reset(); break;
                case 0: r = s->Process(frame.data(), len, speed, mode); break;
                case 1: r = s->ProcessNew(frame.data(), len, speed, mode); break;
                case 2: r = s->PLC(ms); break;
                case 3: r = s->PLCNew(ms); break;
                case 4: r = s->GetData(out.data(), ms); break;
                case 5: r = s->GetData(outF.data(), ms); break;
                default: r = s->CopyData(out.data(), ms); break;
            }
            ASSERT_GE(r, 0);
            ASSERT_LE(m->GetWritePosition(), outSize) << rate << " step " << step;
            ASSERT_LE(m->GetInputFill(), inSize) << rate << " step " << step;
            ASSERT_GE(m->GetWritePosition(), m->GetReadPosition());
            if (rng() % 4 == 0) {
                while (s->GetData(out.data(), 60) > 0) {
                }
            }
        }
    }
}

}  // namespace

namespace {

// Speeds no time-scaling can use reach the engine in mode 1 (only values
// above 1.5 are capped): far below any stretch, at or below zero, infinite.
// The engine refuses them (status 0, the frame kept for the next call, no
// output made); NaN plays as it comes. Under UBSan this also shows that no
// speed is converted to an int out of range.
TEST(SpeedM, UnusableSpeedsAreRefusedInMode1) {
    const float inf = std::numeric_limits<float>::infinity();
    const float refused[] = {1e-6f, 1e-9f, std::numeric_limits<float>::min(),
                             std::numeric_limits<float>::denorm_min(), 0.0f, -1.0f, -4.5e6f, -1e30f, -inf};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int rate : {8000, 16000, 48000, 96000}) {
        const int len = rate / 50;
        const std::vector<short> frame = qix_test::Tone<short>(static_cast<size_t>(len), 300.0, rate, 8000.0);
        for (bool running : {false, true}) {
            for (bool analyse : {false, true}) {
                auto process = [&](ISpeedM& s, float speed) {
                    short* d = const_cast<short*>(frame.data());
                    return analyse ? s.ProcessNew(d, len, speed, 1) : s.Process(d, len, speed, 1);
                };
                // A time-scaled run under way (at 8 kHz the first frame is too short to start it).
                auto start = [&](ISpeedM& s) {
                    int st = 0;
                    for (int i = 0; i < 3 && st != 1; ++i) st = process(s, 1.2f);
                    return st;
                };
                for (float speed : refused) {
                    SpeedMPtr s(CreateISpeedMInst(rate));
                    if (running) {
                        ASSERT_EQ(1, start(*s));
                    }
                    const int fill = Impl(s)->GetInputFill(), write = Impl(s)->GetWritePosition();
                    EXPECT_EQ(0, process(*s, speed)) << rate << " " << speed;
                    EXPECT_EQ(fill + len, Impl(s)->GetInputFill()) << rate << " " << speed;
                    EXPECT_EQ(write, Impl(s)->GetWritePosition()) << rate << " " << speed;
                    // A usable speed goes on from there.
                    const int st = process(*s, 1.2f);
                    EXPECT_TRUE(st == 1 || st == 2) << rate << " " << speed << " " << st;
                    EXPECT_GT(Impl(s)->GetWritePosition(), write) << rate << " " << speed;
                }
                SpeedMPtr s(CreateISpeedMInst(rate));
                if (running) {
                    ASSERT_EQ(1, start(*s));
                }
                const int write = Impl(s)->GetWritePosition();
                EXPECT_EQ(1, process(*s, nan)) << rate;
                EXPECT_EQ(write + len, Impl(s)->GetWritePosition()) << rate << " NaN is a plain copy";
            }
        }
    }
}

}  // namespace

namespace {

// Reads advance the output array's start and move its history back only now
// and then; a plain shift-every-read model must see the same samples. The
// model: at speed 1 the output is a queue of the 5 ms reserve's silence and
// then the input, read in whole 10 ms grains; at any speed the history behind
// the read position is the last 120 ms read (silence before the first read).
struct HistoryCase {
    int rate;
    int frameSamples;
    float speed;
    int readMs;
};

TEST(SpeedM, HistoryAcrossManyReadsMatchesAShiftEveryReadModel) {
    const HistoryCase cases[] = {
        {16000, 160, 1.0f, 10},  {16000, 112, 1.0f, 20}, {48000, 1440, 1.0f, 30},
        {8000, 480, 1.0f, 10},   {44100, 441, 1.0f, 10}, {16000, 320, 1.3f, 10},
        {48000, 480, 0.7f, 20},  {8000, 56, 1.2f, 10},   {32000, 960, 0.85f, 30},
    };
    for (const HistoryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, frames of " << c.frameSamples << ", speed "
                                        << c.speed << ", reads of " << c.readMs << " ms");
        SpeedMPtr s{CreateISpeedMInst(c.rate)};
        CSpeedM* m = Impl(s);
        const int history = c.rate * 120 / 1000;
        const int reserve = c.rate * 5 / 1000;
        const int grain = c.rate / 100;
        const bool plain = c.speed == 1.0f;
        std::vector<short> read(static_cast<size_t>(history), 0);
        std::vector<short> queue(static_cast<size_t>(reserve), 0);
        std::vector<short> frame(static_cast<size_t>(c.frameSamples));
        std::vector<short> got(static_cast<size_t>(c.rate * c.readMs / 1000));
        std::minstd_rand gen(static_cast<unsigned>(c.rate + c.frameSamples));
        // Four seconds of output: the history is moved back many times.
        for (int f = 0; static_cast<int>(read.size()) < history + 4 * c.rate; ++f) {
            ASSERT_LT(f, 100000);
            for (short& x : frame) x = static_cast<short>(static_cast<int>(gen() % 20001) - 10000);
            ASSERT_NE(3, s->Process(frame.data(), c.frameSamples, c.speed, 1));
            if (plain) queue.insert(queue.end(), frame.begin(), frame.end());
            int n;
            while ((n = s->GetData(got.data(), c.readMs)) > 0) {
                if (plain) {
                    const int avail = static_cast<int>(queue.size()) - reserve;
                    const int want = std::min(c.rate * c.readMs / 1000, avail - avail % grain);
                    ASSERT_EQ(want, n);
                    ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, queue.begin()));
                    queue.erase(queue.begin(), queue.begin() + n);
                }
                read.insert(read.end(), got.begin(), got.begin() + n);
            }
            ASSERT_EQ(history, m->GetReadPosition());
            const short* out = m->GetOutputBuffer();
            ASSERT_TRUE(std::equal(out, out + history, read.end() - history)) << "after frame " << f;
            if (plain) {
                ASSERT_EQ(history + static_cast<int>(queue.size()), m->GetWritePosition());
                ASSERT_TRUE(std::equal(queue.begin(), queue.end(), out + history)) << "after frame " << f;
            }
        }
    }
}

}  // namespace
