/*
 * Runs CqixResample on tones, constants and random blocks and checks its filter bank, how many
 * samples it takes and gives, its signal quality and which kernel it picks. Float streams go
 * through a helper that offers a block, reads back through len how much input was not consumed,
 * and puts that tail in front of the next block. The 16-bit forms keep surplus output inside the
 * instance, to be drained separately. The kernel is chosen from process-wide switches when an
 * instance is built or initialised, so the kernel tests set the switches before they construct and
 * restore them at the end.
 */
#include "dsp/resample/qixResample.h"
#include "dsp/resample/resample_dot.h"
#include "foundation/CpuFeatures.h"
#include "support/AudioThreadHarness.h"
#include "support/KernelChoiceCases.h"
#include "support/SignalMetrics.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// Feeds blocks like the resample component: unconsumed input stays in front
// of the next block.
std::vector<float> Stream(CqixResample& rs, const std::vector<float>& in, int block, int nOut) {
    std::vector<float> out, pending;
    // The float form can return up to nOut + extra + 1 samples, here with an extra of 128.
    std::vector<float> buf(static_cast<size_t>(nOut + 128 + 1));
    for (size_t pos = 0; pos + block <= in.size(); pos += block) {
        pending.insert(pending.end(), in.begin() + pos, in.begin() + pos + block);
        // len goes in as the samples offered and comes back as the samples left unread, which are
        // the last ones of pending.
        unsigned int len = static_cast<unsigned int>(pending.size());
        const int got = rs.resample2(pending.data(), &len, buf.data(), nOut, 128);
        out.insert(out.end(), buf.begin(), buf.begin() + got);
        pending.erase(pending.begin(), pending.end() - len);
    }
    return out;
}

using qix_test::SineSnrDb;
using qix_test::Tone;

// phases follows from the rates: 48000 / gcd(44100, 48000) = 48000 / 300 = 160. For 44100 -> 47999
// the gcd is 7 and the quotient 6857, but the bank stops at 640. In the cases below half is 48
// where the input rate is a multiple of the output rate and 47 otherwise.
struct DesignCase {
    int in, out, phases, half;
};

TEST(CqixResample, FilterBankDesign) {
    const DesignCase cases[] = {
        {48000, 16000, 1, 48}, {44100, 48000, 160, 47}, {8000, 48000, 6, 47},
        {16000, 48000, 3, 47}, {48000, 44100, 147, 47}, {44100, 47999, 640, 47},
    };
    for (const auto& c : cases) {
        CqixResample rs(c.in, c.out);
        EXPECT_EQ(rs.GetPhases(), c.phases) << c.in << "->" << c.out;
        EXPECT_EQ(rs.GetHalfLength(), c.half) << c.in << "->" << c.out;
        EXPECT_EQ(rs.GetTapsPerPhase(), c.half + 1);
        for (int p = 0; p <= 2 * c.phases; ++p) {
            const float* h = rs.GetFilter(p);
            ASSERT_NE(h, nullptr);
            // Taps summing to 1 at every phase keep a constant level as the position moves between
            // phases.
            const double sum = std::accumulate(h, h + c.half + 1, 0.0);
            EXPECT_NEAR(sum, 1.0, 1e-5) << c.in << "->" << c.out << " phase " << p;
        }
        EXPECT_EQ(rs.GetFilter(2 * c.phases + 1), nullptr);
    }
    EXPECT_EQ(CqixResample::Get_GCD(44100, 48000), 300);
}

TEST(CqixResample, ShortBlockAndMissingFilterProduceNothing) {
    CqixResample rs(48000, 16000);
    // 63 samples at 48 -> 16 kHz are too few for one output: nothing is produced and len stays as
    // offered, so the caller can add to the block and try again.
    std::vector<float> in(63, 1.f), out(400);
    unsigned int len = 63;
    EXPECT_EQ(rs.resample2(in.data(), &len, out.data(), 160, 128), 0);
    EXPECT_EQ(len, 63u);
    CqixResample empty;
    in.assign(480, 1.f);
    len = 480;
    EXPECT_EQ(empty.resample2(in.data(), &len, out.data(), 160, 128), 0);
    EXPECT_EQ(len, 480u);
    // Reset drops the filter bank as well: 480 samples that a fresh instance turns into 152
    // outputs now give none.
    rs.Reset();
    EXPECT_EQ(rs.resample2(in.data(), &len, out.data(), 160, 128), 0);
    // Rates that are not positive leave the instance empty.
    CqixResample bad(0, 16000);
    EXPECT_EQ(bad.GetPhases(), 0);
}

TEST(CqixResample, SteadyBlockSizesAndConsumption) {
    CqixResample down(48000, 16000);
    std::vector<float> in(480, 0.f), out(480 / 3 + 129);
    unsigned int len = 480;
    // The first block is short because the filter needs input ahead of each output: 152 = 160 - 8,
    // worth 24 input samples. Going up, the same 24 samples cost 72 outputs, hence 408 of 480.
    // Later blocks are full, and len is 0 since the instance keeps its own history.
    EXPECT_EQ(down.resample2(in.data(), &len, out.data(), 160, 128), 152);
    EXPECT_EQ(len, 0u);
    for (int i = 0; i < 5; ++i) {
        len = 480;
        EXPECT_EQ(down.resample2(in.data(), &len, out.data(), 160, 128), 160);
        EXPECT_EQ(len, 0u);
    }
    CqixResample up(16000, 48000);
    std::vector<float> in16(160, 0.f), out48(480 + 129);
    len = 160;
    EXPECT_EQ(up.resample2(in16.data(), &len, out48.data(), 480, 128), 408);
    for (int i = 0; i < 5; ++i) {
        len = 160;
        EXPECT_EQ(up.resample2(in16.data(), &len, out48.data(), 480, 128), 480);
        EXPECT_EQ(len, 0u);
    }
}

TEST(CqixResample, ConstantInputGivesConstantOutput) {
    for (auto rates : {std::pair<int, int>{48000, 16000}, {44100, 48000}, {8000, 48000}}) {
        CqixResample rs(rates.first, rates.second);
        std::vector<float> in(static_cast<size_t>(rates.first), 0.5f);
        const auto out = Stream(rs, in, rates.first / 100, rates.second / 100);
        ASSERT_GT(out.size(), 400u);
        for (size_t i = 200; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.5f, 1e-5f) << i;
    }
}

// Ratios within 1e-4 of an integer get the even half length; their input
// positions drift through every fraction and must keep producing output.
TEST(CqixResample, NearIntegerRatioKeepsFlowingAndKeepsTheTone) {
    for (auto rates : {std::pair<int, int>{48000, 47999}, {96000, 47999}}) {
        CqixResample rs(rates.first, rates.second);
        ASSERT_EQ(rs.GetHalfLength(), 48);
        const auto tone = Tone<float>(static_cast<size_t>(rates.first), 1000.0, rates.first, 0.5);
        const auto out = Stream(rs, tone, rates.first / 100, rates.second / 100);
        EXPECT_NEAR(static_cast<double>(out.size()), rates.second, 100.0) << rates.first;
        ASSERT_GT(out.size(), 2000u);
        EXPECT_GT(SineSnrDb(out, 200, out.size() - 100, 1000.0, rates.second), 60.0) << rates.first;
    }
}

TEST(CqixResample, ExtremeRatePairsStayInsideTheirBuffers) {
    std::vector<float> in(4800, 0.25f), out(4800 + 129);
    for (auto rates : {std::pair<int, int>{0x7fffffff, 1}, {1, 0x7fffffff}, {384000, 8000}}) {
        CqixResample rs(rates.first, rates.second);
        unsigned int len = 4800;
        // Only the bounds are checked, since such ratios may yield nothing. With extra 0 the limit
        // is 4800 + 0 + 1.
        const int got = rs.resample2(in.data(), &len, out.data(), 4800, 0);
        EXPECT_GE(got, 0);
        EXPECT_LE(got, 4801);
        EXPECT_LE(len, 4800u);
    }
}

// An output count near the int limit used to wrap the size of the 16-bit
// form's conversion buffer, so the filter wrote past it (ASan sees it).
TEST(CqixResample, HugeOutputCountsProduceNothing) {
    CqixResample rs(16000, 48000);
    std::vector<short> in(4096, 1000), out(4096 * 3 + 200, 7);
    std::vector<float> fin(4096, 0.1f), fout(4096 * 3 + 200, 7.f);
    // kMaxOutput + 1 is the first count above the limit; the other two lie where adding the margin
    // of 129 would overflow an int. A refusal returns 0 and leaves len and the output untouched,
    // which the sevens show.
    for (int nOut : {CqixResample::kMaxOutput + 1, 0x7fffffff - 100, 0x7fffffff}) {
        unsigned int len = 4096;
        EXPECT_EQ(rs.resample2(in.data(), &len, out.data(), nOut), 0) << nOut;
        EXPECT_EQ(len, 4096u);
        EXPECT_EQ(rs.resample(in.data(), 4096, out.data(), nOut), 0) << nOut;
        EXPECT_EQ(rs.resample(fin.data(), 4096, fout.data(), nOut, 0x7fffffff), 0) << nOut;
    }
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(fout[0], 7.f);
    // The float form saturates nOut + extra instead: at most what the input gives.
    unsigned int len = 4096;
    const int got = rs.resample2(fin.data(), &len, fout.data(), 0x7fffffff, 0x7fffffff);
    EXPECT_GT(got, 0);
    EXPECT_LE(got, 4096 * 3 + 1);
}

// Odd rate pairs and block sizes as a caller might offer them: the output
// never exceeds nOut + extra + 1, consumption never exceeds the offer, and
// a steady stream keeps flowing (the output count follows the rate ratio).
TEST(CqixResample, RandomRatesAndBlocksStayWithinTheContract) {
    std::mt19937 g(7);
    const int rates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 47999, 48000, 48001, 88200, 96000};
    for (int t = 0; t < 40; ++t) {
        const int inRate = rates[g() % 12], outRate = rates[g() % 12];
        CqixResample rs(inRate, outRate);
        std::vector<float> pending;
        std::vector<float> out;
        long fed = 0, produced = 0;
        for (int b = 0; b < 60; ++b) {
            const int block = static_cast<int>(g() % 1200);
            for (int i = 0; i < block; ++i) pending.push_back(std::sin(0.01f * static_cast<float>(fed + i)));
            fed += block;
            // nOut is drawn independently of the rates, so input can pile up in pending, or a call
            // can find too little, even none.
            const int nOut = static_cast<int>(g() % 1000);
            const int extra = static_cast<int>(g() % 200);
            // Sized to the contract's exact limit, so a sample written past it lands outside the
            // vector.
            out.assign(static_cast<size_t>(nOut + extra + 1), 0.f);
            unsigned int len = static_cast<unsigned int>(pending.size());
            const unsigned int offered = len;
            const int got = rs.resample2(pending.data(), &len, out.data(), nOut, extra);
            ASSERT_GE(got, 0);
            ASSERT_LE(got, nOut + extra + 1);
            ASSERT_LE(len, offered);
            produced += got;
            pending.erase(pending.begin(), pending.end() - len);
        }
        // Whatever is still pending, the output tracks what was consumed.
        const double expect = static_cast<double>(fed - static_cast<long>(pending.size())) * outRate / inRate;
        // The allowance is 64 input samples' worth of output plus 64: for 48000 -> 16000 that is
        // 21.3 + 64, about 85.
        EXPECT_NEAR(static_cast<double>(produced), expect, 64.0 * outRate / inRate + 64.0)
            << inRate << "->" << outRate;
    }
}

TEST(CqixResample, RoundTrip48To16To48KeepsToneAbove60dB) {
    const auto tone = Tone<float>(48000, 1000.0, 48000.0, 0.5);
    CqixResample down(48000, 16000), up(16000, 48000);
    const auto mid = Stream(down, tone, 480, 160);
    const auto back = Stream(up, mid, 160, 480);
    ASSERT_GT(back.size(), 40000u);
    const double snr = SineSnrDb(back, 2000, back.size() - 100, 1000.0, 48000.0);
    EXPECT_GT(snr, 60.0);
    RecordProperty("round_trip_snr_db", std::to_string(snr));
    const double snrMid = SineSnrDb(mid, 500, mid.size() - 50, 1000.0, 16000.0);
    EXPECT_GT(snrMid, 60.0);
}

TEST(CqixResample, DownsamplingRejectsAliases) {
    // 7 kHz survives 48 -> 16 kHz; 10 kHz would alias to 6 kHz and must not.
    auto level = [](double f) {
        const auto x = Tone<float>(48000, f, 48000.0, 1.0);
        CqixResample rs(48000, 16000);
        const auto y = Stream(rs, x, 480, 160);
        double e = 0;
        for (size_t i = 1000; i < y.size(); ++i) e += y[i] * y[i];
        // 0.5 is the mean square of a sine of amplitude 1, so 0 dB means the tone came through at
        // full level.
        return 10 * std::log10(e / (y.size() - 1000) / 0.5);
    };
    EXPECT_GT(level(7000.0), -3.0);
    EXPECT_LT(level(10000.0), -40.0);
}

TEST(CqixResample, ShortFormKeepsSurplusInRemainder) {
    CqixResample rs(48000, 16000);
    std::vector<short> in(960), out(160);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<short>(1000);
    unsigned int len = 960;  // two frames offered, one frame asked for
    const int got = rs.resample2(in.data(), &len, out.data(), 160);
    EXPECT_EQ(got, 160);
    // At most nOut + 128 + 1 come back; the input beyond them is left over.
    EXPECT_EQ(rs.GetRemainBufferLen(), 160 + 128 + 1 - 160);
    EXPECT_GT(len, 0u);
    const int rest = rs.GetRemainBufferLen();
    std::vector<short> tail(static_cast<size_t>(rest));
    // Asking for more than is stored returns 0 and removes nothing, which is why the next call
    // still gets it all.
    EXPECT_EQ(rs.GetRemainData(tail.data(), rest + 1), 0);
    EXPECT_EQ(rs.GetRemainData(tail.data(), rest), rest);
    EXPECT_EQ(rs.GetRemainBufferLen(), 0);
    EXPECT_NEAR(tail.back(), 1000, 1);
    // A caller that never drains the remainder does not grow it without bound.
    for (int i = 0; i < 200; ++i) {
        len = 960;
        EXPECT_EQ(rs.resample2(in.data(), &len, out.data(), 160), 160);
    }
    EXPECT_GT(rs.GetRemainBufferLen(), 4096);
    // Uncapped, 200 calls at up to 129 samples each would pile up 25800; the bound of 2 x (4096 +
    // 129) is 8450.
    EXPECT_LE(rs.GetRemainBufferLen(), 2 * (4096 + 129));
}

TEST(CqixResample, FixedOutputFormWaitsUntilAFrameIsReady) {
    CqixResample rs(16000, 48000);
    std::vector<short> in(160, 2000), out(480, 7);
    // First block: 408 outputs, fewer than 480, so the output is zero-filled.
    EXPECT_EQ(rs.resample(in.data(), 160, out.data(), 480), 480);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(rs.GetRemainBufferLen(), 408);
    EXPECT_EQ(rs.resample(in.data(), 160, out.data(), 480), 480);
    EXPECT_NEAR(out[479], 2000, 2);
}

// Puts the kernel switch and the test override back after a test.
struct KernelGuard {
    // A destructor runs also when an ASSERT returns early, so one failing test does not leave its
    // kernel choice to the next.
    ~KernelGuard() {
        g_SetToSupportAvx(true);
        QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    }
};

TEST(CqixResampleKernels, Avx2TwinAgreesWithPortable) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    KernelGuard guard;
    std::vector<float> x(64), h(64);
    for (int i = 0; i < 64; ++i) {
        x[i] = std::sin(0.37f * i) * 1000.f;
        h[i] = std::cos(0.11f * i) / (1 + i);
    }
    // The lengths lie on and beside multiples of 8 floats, where vector code changes to its
    // remainder handling, and include the empty sum.
    for (int n : {0, 1, 7, 8, 15, 16, 17, 47, 48, 49, 64}) {
        const float a = qix_resample::dot_portable(x.data(), h.data(), n);
        const float b = qix_resample::dot_avx2(x.data(), h.data(), n);
        EXPECT_NEAR(a, b, 1e-4f * (1.f + std::fabs(a))) << n;
    }
    // Whole streams through both forms.
    const auto tone = Tone<float>(16000, 440.0, 16000.0, 1.0);
    // The override has to be set before each construction; p keeps the portable form although the
    // override changes before it runs.
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    CqixResample p(16000, 48000);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForceAvx2IfAvailable);
    CqixResample v(16000, 48000);
    ASSERT_EQ(p.GetKernel(), QixAeKernel::kPortable);
    ASSERT_EQ(v.GetKernel(), QixAeKernel::kAvx2Fma);
    const auto yp = Stream(p, tone, 160, 480), yv = Stream(v, tone, 160, 480);
    ASSERT_EQ(yp.size(), yv.size());
    for (size_t i = 0; i < yp.size(); ++i) ASSERT_NEAR(yp[i], yv[i], 1e-5f) << i;
}

// The forms round differently, so a stream's output shows bit for bit which
// form an instance runs; the choice is made at construction and at init.
TEST(CqixResampleKernels, SwitchAndOverrideChooseTheFormThatRuns) {
    KernelGuard guard;
    const bool avx = QixAeCpuHasAvx2Fma();
    const auto tone = Tone<float>(4800, 1000.0, 48000.0, 0.5);
    // Each run takes a fresh instance, as outputs are comparable bit for bit only from the same
    // starting state.
    auto run = [&](CqixResample& rs) { return Stream(rs, tone, 480, 441); };
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    CqixResample refP(48000, 44100);
    const auto portable = run(refP);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForceAvx2IfAvailable);
    CqixResample refV(48000, 44100);
    const auto twin = run(refV);
    if (avx) {
        // If both forms gave equal bits, the comparisons below could not tell which one ran.
        // Without AVX2 both references come from the portable form.
        ASSERT_NE(portable, twin) << "the forms must be told apart";
    }
    for (const auto& c : qix_test::KernelChoiceCases(avx)) {
        g_SetToSupportAvx(c.allowed);
        QixAeSetKernelOverrideForTest(c.mode);
        CqixResample rs(48000, 44100);
        EXPECT_EQ(rs.GetKernel(), c.wantTwin ? QixAeKernel::kAvx2Fma : QixAeKernel::kPortable);
        EXPECT_EQ(run(rs), c.wantTwin ? twin : portable)
            << "allowed " << c.allowed << " override " << static_cast<int>(c.mode);
    }
    // Flipping the switch leaves a built instance alone until its next init.
    g_SetToSupportAvx(true);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    CqixResample rs(48000, 44100);
    const QixAeKernel before = rs.GetKernel();
    g_SetToSupportAvx(false);
    EXPECT_EQ(rs.GetKernel(), before);
    rs.init(48000, 44100);
    EXPECT_EQ(rs.GetKernel(), QixAeKernel::kPortable);
    EXPECT_EQ(run(rs), portable);
}

TEST(CqixResampleRealTime, PerFrameCallsStayOffTheHeapAndLocks) {
    // One instance per stream, since history and remainder belong to the instance and mixed
    // streams would run into each other.
    CqixResample down(48000, 16000), downS(48000, 16000), up(16000, 48000), fixed(16000, 48000), odd(44100, 48000);
    auto frame = Tone<float>(480, 1000.0, 48000.0, 0.5);
    auto pcm = Tone<short>(480, 1000.0, 48000.0, 8000.0);
    auto pcm16 = Tone<short>(160, 1000.0, 16000.0, 8000.0);
    std::vector<float> mid(160 + 129), out(480 + 129), in441(441 + 64);
    std::vector<short> pcmOut(160 + 129), pcmUp(480);
    auto step = [&]() {
        unsigned int len = 480;
        const int got = down.resample2(frame.data(), &len, mid.data(), 160, 128);
        // The count produced going down is the input of the way up: 152 in the first frame, 160
        // after it.
        unsigned int len16 = static_cast<unsigned int>(got);
        up.resample2(mid.data(), &len16, out.data(), 480, 128);
        unsigned int lenS = 480;
        downS.resample2(pcm.data(), &lenS, pcmOut.data(), 160);
        fixed.resample(pcm16.data(), 160, pcmUp.data(), 480);
        unsigned int len44 = 441;
        odd.resample2(in441.data(), &len44, out.data(), 480, 128);
        short drain[16];
        fixed.GetRemainData(drain, 16);
    };
    // Buffers that grow on first use do so here, outside the watched scope, so that the 50 frames
    // measure the steady state.
    step();  // warm-up
    qix_test::AudioThreadScope rt("resampler frames");
    for (int f = 0; f < 50; ++f) step();
}

}  // namespace
