/*
 * Drives the stereo tempo changer through its factory with synthetic tones, constant blocks and
 * random calls, and checks frame counts, pitch and continuity of what comes back. Process queues
 * interleaved frames with a channel count and tempo, and GetSamples takes finished frames out as
 * short or float. Between them sits a Wsola core, which the tests reach through Impl to read its
 * sizes and counters. At unit tempo frames pass straight through; at other tempos they wait until
 * a full search span is buffered. The last tests drive TsmBuffer and Wsola directly.
 */
#include "jitterbuffer/timescale/StereoSpeedM.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "support/AudioThreadHarness.h"
#include "TsmMeasures.h"
#include "support/TestSignals.h"
#include "jitterbuffer/timescale/Wsola.h"

namespace {

// Returns the instance through the factory's own delete function, so a test that leaves early on a
// failed ASSERT still releases it.
struct StereoDeleter {
    void operator()(StereoSpeedM* p) const { DeleteStereoSpeedMInst(p); }
};
using StereoPtr = std::unique_ptr<StereoSpeedM, StereoDeleter>;

// The downcast is unchecked: it relies on CreateStereoSpeedMInst handing out a StereoTSM behind
// the interface pointer. The unique_ptr keeps ownership, so the result must not outlive it.
StereoTSM* Impl(const StereoPtr& p) { return static_cast<StereoTSM*>(p.get()); }

// A different tone in each channel, phase-continuous from call to call.
struct StereoTones {
    qix_test::ToneGenerator left, right;
    StereoTones(double hzL, double hzR, int rate) : left(hzL, rate, 9000.0), right(hzR, rate, 7000.0) {}
    // Returns interleaved left/right samples, so 480 frames give 960 shorts. The generators keep
    // their phase between calls; a reference that starts at phase zero needs a new StereoTones.
    std::vector<short> Next(int frames) {
        std::vector<short> v(2 * static_cast<size_t>(frames));
        for (size_t i = 0; i < v.size(); i += 2) {
            v[i] = qix_test::ToneGenerator::Convert<short>(left.Next());
            v[i + 1] = qix_test::ToneGenerator::Convert<short>(right.Next());
        }
        return v;
    }
};

TEST(StereoSpeedM, FactoryAndTempoClamp) {
    EXPECT_EQ(nullptr, CreateStereoSpeedMInst(0));
    EXPECT_EQ(nullptr, CreateStereoSpeedMInst(400000));
    StereoPtr s(CreateStereoSpeedMInst(48000));
    ASSERT_NE(nullptr, s);
    Impl(s)->SetTempoChange(1.5f);
    EXPECT_FLOAT_EQ(1.2f, Impl(s)->GetTempo());
    // The figures fit max(tempo * (sequence - overlap) + overlap, sequence) + seek. At 48 kHz that
    // is 1.2 * 480 + 480 = 1056, plus 720 = 1776. At 0.8 the first term is only 864, so the
    // 960-frame sequence wins and gives 1680.
    EXPECT_EQ(1776, Impl(s)->GetLatency());
    Impl(s)->SetTempoChange(0.5f);
    EXPECT_FLOAT_EQ(0.8f, Impl(s)->GetTempo());
    EXPECT_EQ(1680, Impl(s)->GetLatency());
    EXPECT_EQ(0, DeleteStereoSpeedMInst(nullptr));
}

// Sequence, seek and overlap are 20, 15 and 10 ms. At unit tempo 320 + 240 = 560 frames are
// needed; at 1.2 the skip of 192 plus the overlap of 160 exceeds the sequence, so 352 + 240 = 592.
TEST(StereoSpeedM, SizesAt16k) {
    StereoPtr s(CreateStereoSpeedMInst(16000));
    Wsola* w = Impl(s)->GetWsola();
    EXPECT_EQ(160, w->GetOverlapLength());
    EXPECT_EQ(320, w->GetSequenceLength());
    EXPECT_EQ(240, w->GetSeekLength());
    EXPECT_EQ(560, w->GetFramesNeeded());
    Impl(s)->SetTempoChange(1.2f);
    EXPECT_EQ(592, w->GetFramesNeeded());
}

TEST(StereoSpeedM, UnitTempoPassesThrough) {
    StereoPtr s(CreateStereoSpeedMInst(48000));
    std::vector<short> in = StereoTones(440, 660, 48000).Next(480);
    EXPECT_EQ(480, s->Process(in.data(), 480, 2, 1.0f));
    std::vector<short> out(960);
    EXPECT_EQ(480, s->GetSamples(out.data(), 480));
    EXPECT_EQ(in, out);
}

TEST(StereoSpeedM, FirstOutputAt1776FramesThen480Per576) {
    StereoPtr s(CreateStereoSpeedMInst(48000));
    std::vector<short> in(2 * 1775, 100);
    // One frame short of the 1776 needed at tempo 1.2, so nothing may come out yet.
    s->Process(in.data(), 1775, 2, 1.2f);
    EXPECT_EQ(0, s->GetSampleLen());
    std::vector<short> one(2, 100);
    // The single extra frame completes the span. One sequence then runs, skipping 1.2 * 480 = 576
    // input frames and producing 480, and the value returned here equals the 1200 input frames
    // left over.
    EXPECT_EQ(1776 - 576, s->Process(one.data(), 1, 2, 1.2f));
    EXPECT_EQ(480, s->GetSampleLen());
    EXPECT_EQ(10, s->GetSampleLen_Ms());
    EXPECT_EQ(960, s->GetSampleLen_Byte());  // frames x 2 whatever the channels
}

TEST(StereoSpeedM, SmallReadsReturnNothing) {
    StereoPtr s(CreateStereoSpeedMInst(48000));
    std::vector<short> in(2 * 960, 1);
    s->Process(in.data(), 960, 2, 1.0f);
    std::vector<short> out(2 * 960);
    // A refused read must leave the queue untouched: the float read below still gets all 960
    // frames after this one and the null one.
    EXPECT_EQ(0, s->GetSamples(out.data(), 240));  // 5 ms
    EXPECT_EQ(0, s->GetSamples(static_cast<short*>(nullptr), 960));
    std::vector<float> f(2 * 960);
    EXPECT_EQ(960, s->GetSamples(f.data(), 960));
    // Float output is scaled to unit range, so the input value 1 comes back as 1/32768.
    EXPECT_FLOAT_EQ(1.0f / 32768.0f, f[0]);
}

TEST(StereoSpeedM, ChannelChangeResets) {
    StereoPtr s(CreateStereoSpeedMInst(48000));
    std::vector<short> mono(960, 3);
    s->Process(mono.data(), 960, 1, 1.0f);
    EXPECT_EQ(960, s->GetSampleLen());
    std::vector<short> st(2 * 100, 4);
    s->Process(st.data(), 100, 2, 1.0f);
    // Without the reset this would be 1060, with mono and stereo samples mixed in one queue.
    EXPECT_EQ(100, s->GetSampleLen());  // the mono output went with the reset
    EXPECT_EQ(2, Impl(s)->GetChannels());
    // An unsupported count resets to mono and is not taken.
    s->Process(st.data(), 100, 3, 1.0f);
    EXPECT_EQ(1, Impl(s)->GetChannels());
}

TEST(StereoSpeedM, TempoAccuracyAndContinuity) {
    for (float tempo : {0.8f, 0.9f, 1.1f, 1.2f}) {
        StereoPtr s(CreateStereoSpeedMInst(48000));
        StereoTones tones(200, 310, 48000);
        std::vector<short> out, buf(2 * 4800);
        int fed = 0;
        for (int f = 0; f < 300; ++f) {
            std::vector<short> in = tones.Next(480);
            s->Process(in.data(), 480, 2, tempo);
            fed += 480;
            // Reading until GetSamples returns 0 keeps output from piling up over the 300 calls.
            // The count is in frames, hence 2 * n shorts copied.
            int n;
            while ((n = s->GetSamples(buf.data(), 480)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + 2 * n);
        }
        // With 144000 frames fed, tempo 1.2 should give about 120000. The tolerance of 0.02 is
        // 2880 frames, which leaves room for input still waiting for a full span when the loop
        // ends.
        const double ratio = static_cast<double>(out.size() / 2) / fed;
        EXPECT_NEAR(1.0 / tempo, ratio, 0.02) << tempo;
        std::vector<short> left, right;
        for (size_t i = 0; i + 1 < out.size(); i += 2) {
            left.push_back(out[i]);
            right.push_back(out[i + 1]);
        }
        std::vector<short> ref = StereoTones(200, 310, 48000).Next(4800);
        std::vector<short> refL, refR;
        for (size_t i = 0; i + 1 < ref.size(); i += 2) {
            refL.push_back(ref[i]);
            refR.push_back(ref[i + 1]);
        }
        // Two tones of different pitch: the splice may blend phases a little.
        EXPECT_LE(tsm_test::MaxStep(left), tsm_test::MaxStep(refL) * 2) << tempo;
        EXPECT_LE(tsm_test::MaxStep(right), tsm_test::MaxStep(refR) * 2) << tempo;
        // Each channel keeps its own pitch (spectrum peak of the last half second).
        const size_t tail = 24000;
        ASSERT_GT(left.size(), tail);
        const std::vector<float> l = tsm_test::AsFloat(left.data() + left.size() - tail, tail);
        const std::vector<float> r = tsm_test::AsFloat(right.data() + right.size() - tail, tail);
        // The search bands run from 0.7 to 1.4 times the tone and the tolerance is 1 percent. The
        // left band also takes in no multiple of 200 Hz, so resampling instead of splicing would
        // show: at tempo 1.2 it would move the peak to 240 Hz.
        EXPECT_NEAR(200.0, tsm_test::PeakHz(l, 48000, 140.0, 280.0), 2.0) << tempo;
        EXPECT_NEAR(310.0, tsm_test::PeakHz(r, 48000, 217.0, 434.0), 3.1) << tempo;
    }
}

// One channel: the seek lines up each splice with that channel alone, so the
// tone also stays one sine (20 dB fails a splice off by more than 0.2 rad,
// see TsmMeasures.h).
TEST(StereoSpeedM, MonoTempoChangeKeepsTheTone) {
    for (float tempo : {0.8f, 1.2f}) {
        StereoPtr s(CreateStereoSpeedMInst(16000));
        qix_test::ToneGenerator tone(220.0, 16000, 9000.0);
        std::vector<short> in(160), out, buf(1600);
        for (int f = 0; f < 200; ++f) {
            tone.Fill(in.data(), in.size());
            s->Process(in.data(), 160, 1, tempo);
            int n;
            while ((n = s->GetSamples(buf.data(), 160)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
        }
        // 32000 samples go in, so even at tempo 1.2 about 26600 come out; a much smaller count
        // means the stream stalled and the measures below would say little.
        ASSERT_GT(out.size(), 16000u);
        const std::vector<float> x = tsm_test::AsFloat(out.data(), out.size());
        EXPECT_NEAR(220.0, tsm_test::PeakHz(x, 16000, 154.0, 308.0), 2.2) << tempo;
        // Setting TSM_SNR in the environment prints the measured value, to show how far it lies
        // from the 20 dB limit.
        if (getenv("TSM_SNR")) printf("mono %.1f snr %.1f\n", tempo, tsm_test::WorstBlockSnrDb(x, 0, x.size(), 220.0, 16000));
        EXPECT_GE(tsm_test::WorstBlockSnrDb(x, 0, x.size(), 220.0, 16000), 20.0) << tempo;
    }
}

TEST(StereoSpeedM, BackToUnitTempoFinishesPendingOverlapOnce) {
    StereoPtr s(CreateStereoSpeedMInst(48000));
    StereoTones tones(200, 300, 48000);
    for (int f = 0; f < 10; ++f) {
        std::vector<short> in = tones.Next(480);
        s->Process(in.data(), 480, 2, 1.1f);
    }
    const int before = s->GetSampleLen();
    Wsola* w = Impl(s)->GetWsola();
    // Must be read before the unit-tempo call, which moves the waiting input to the output.
    const int pendingInput = w->GetInputFrames();
    std::vector<short> in = tones.Next(480);
    const int moved = s->Process(in.data(), 480, 2, 1.0f);
    // The pending overlap takes `overlap` input frames, the rest passes through.
    EXPECT_EQ(pendingInput + 480 - 480, moved);
    // Output grows by the 480 blended frames as well as those moved. The next call then returns
    // exactly 480, which shows that no overlap is left to blend a second time.
    EXPECT_EQ(before + 480 + moved, s->GetSampleLen());
    const int again = s->Process(in.data(), 480, 2, 1.0f);
    EXPECT_EQ(480, again);
}

TEST(StereoSpeedM, OversizedPutIsCappedAndCounted) {
    StereoPtr s(CreateStereoSpeedMInst(48000));
    std::vector<short> huge(2 * 10000, 1);
    s->Process(huge.data(), 10000, 2, 1.2f);
    // 10000 frames offered less 2800 dropped means 7200 were taken from the one call.
    EXPECT_EQ(2800u, Impl(s)->GetWsola()->GetDroppedFrames());
    EXPECT_LE(Impl(s)->GetWsola()->GetInputFrames(), TsmBuffer::kCapacityFrames);
    // Null input with a nonzero frame count must not give a negative result.
    EXPECT_EQ(0, s->Process(nullptr, 100, 2, 1.2f) < 0);
}

TEST(TsmBuffer, OverflowDiscardsFromEnd) {
    TsmBuffer b(1, 10);
    b.SetMinSamples(1);
    short d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    b.PutSamples(d, 8);
    short e[4] = {9, 10, 11, 12};
    // As many buffered samples go as are coming in, not just the excess of 2: 5 to 8 are
    // discarded, 1 to 4 stay, and 9 to 12 follow them.
    EXPECT_EQ(8, b.PutSamples(e, 4));  // 12 > 10: the last 4 buffered go
    short out[10] = {};
    EXPECT_EQ(8, b.GetSamples(out, 10));
    const short expect[8] = {1, 2, 3, 4, 9, 10, 11, 12};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(expect[i], out[i]);
    EXPECT_EQ(0, b.numSamplesInBuffer());
    b.PutSamples(d, 3);
    // The call removes what it counts: of 3 samples the first call takes 2, so a request for 5
    // finds only 1.
    EXPECT_EQ(2, b.GetNumSamples(2));
    EXPECT_EQ(1, b.GetNumSamples(5));
}

// Every per-frame call after a warm-up, through tempo changes and back to
// unit tempo: no allocation, free or lock.
TEST(StereoSpeedM, PerFrameCallsAreRealTimeSafe) {
    StereoPtr s(CreateStereoSpeedMInst(48000));
    std::vector<short> in = StereoTones(200, 300, 48000).Next(480), out(2 * 960);
    std::vector<float> fout(2 * 960);
    // Runs before the scope opens, as do the vector allocations, so set-up work is not counted
    // against the per-frame calls.
    s->Process(in.data(), 480, 2, 1.0f);
    qix_test::AudioThreadScope scope("tempo change per frame");
    for (int f = 0; f < 300; ++f) {
        const float tempos[] = {1.2f, 0.8f, 1.0f, 1.1f};
        // Each tempo holds for 10 frames, then the next is used; frames 20 to 29 run at unit
        // tempo, so the pass-through switch is crossed in both directions.
        s->Process(in.data(), 480, 2, tempos[(f / 10) % 4]);
        if (f % 2) {
            s->GetSamples(out.data(), 960);
        } else {
            s->GetSamples(fout.data(), 960);
        }
        s->GetSampleLen_Ms();
        s->GetSampleLen_Byte();
    }
}

}  // namespace

namespace {

// Random frame sizes, channel counts, tempos and reads at several rates: the
// FIFOs never outgrow their capacity and reads stay within the request.
TEST(StereoSpeedM, RandomCallSequencesStayInsideTheArrays) {
    for (int rate : {8000, 16000, 44100, 48000, 96000}) {
        StereoPtr s(CreateStereoSpeedMInst(rate));
        ASSERT_NE(nullptr, s);
        std::mt19937 rng(static_cast<unsigned>(rate) + 1);
        std::vector<short> in(2 * 3000);
        // Reads land in the middle of a guarded buffer.
        std::vector<short> out(2 * 8000 + 64, 0x5A5A);
        // Float output is in unit range, so a sample can't be mistaken for the guard value 7.
        std::vector<float> outF(2 * 8000 + 64, 7.0f);
        const float tempos[] = {0.5f, 0.8f, 0.95f, 1.0f, 1.005f, 1.1f, 1.2f, 1.5f};
        const int chans[] = {1, 2, 2, 2, 1, 3};
        for (int step = 0; step < 1500; ++step) {
            const int frames = static_cast<int>(rng() % 3000);
            for (short& v : in) v = static_cast<short>(rng());
            const int ch = chans[rng() % 6];
            const int r = s->Process(in.data(), frames, ch, tempos[rng() % 8]);
            ASSERT_LE(r, TsmBuffer::kCapacityFrames);
            ASSERT_LE(s->GetSampleLen(), TsmBuffer::kCapacityFrames);
            const int want = static_cast<int>(rng() % 8000);
            // Read after Process, since a request for 3 channels leaves the instance in mono and
            // the position of the guard depends on the real count.
            const int c = Impl(s)->GetChannels();
            // The guard sits just past the last sample requested: 100 stereo frames put it at 32 +
            // 200 = 232. It is written anew before each read because an earlier, longer read may
            // have covered that spot.
            out[32 + static_cast<size_t>(want) * c] = 0x5A5A;
            outF[32 + static_cast<size_t>(want) * c] = 7.0f;
            if (rng() % 2) {
                const int got = s->GetSamples(out.data() + 32, want);
                ASSERT_LE(got, want);
                ASSERT_EQ(0x5A5A, out[32 + static_cast<size_t>(want) * c]) << rate << " " << step;
            } else {
                const int got = s->GetSamples(outF.data() + 32, want);
                ASSERT_LE(got, want);
                ASSERT_EQ(7.0f, outF[32 + static_cast<size_t>(want) * c]);
            }
        }
    }
}

}  // namespace

namespace {

// The WSOLA core keeps its tempo in a range whose skip per sequence is a small
// positive count (NaN as 1), so no tempo converts out of range or stalls.
TEST(Wsola, TempoIsBounded) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        float tempo, held;
    };
    for (const Row r : {Row{std::numeric_limits<float>::quiet_NaN(), 1.0f}, Row{-inf, Wsola::kMinTempo},
                        Row{0.0f, Wsola::kMinTempo}, Row{1e-30f, Wsola::kMinTempo}, Row{inf, Wsola::kMaxTempo},
                        Row{1e30f, Wsola::kMaxTempo}, Row{1.1f, 1.1f}}) {
        // A new core for each row, so a tempo held from the row before can't pass for the right
        // result. Channels, sizes and tempo are set before CalcParameters, and samples go in last.
        Wsola w;
        w.SetChannels(1);
        w.SetParameters(16000, 20, 15, 10);
        w.SetTempo(r.tempo);
        w.CalcParameters();
        EXPECT_FLOAT_EQ(r.held, w.GetTempo()) << r.tempo;
        std::vector<short> in(4000, 100);
        w.PutSamples(in.data(), 4000);
        // Processing has to run until less than one span is left. A skip of zero frames would
        // never shrink the input.
        EXPECT_LT(w.GetInputFrames(), w.GetFramesNeeded()) << r.tempo;
    }
}

}  // namespace
