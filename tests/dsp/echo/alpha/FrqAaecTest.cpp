// Linear filter and delay estimation, driven frame by frame the way the core
// drives it.
#include "dsp/echo/alpha/FrqAaec.h"
#include "dsp/echo/common/EchoFft.h"
#include "EchoPathFixture.h"
#include "foundation/CpuFeatures.h"
#include "support/AudioThreadHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct FrqDeleter {
    void operator()(AAEC::FrqAAEC* p) const { AAEC::FrqAAEC_Free(p); }
};
using FrqPtr = std::unique_ptr<AAEC::FrqAAEC, FrqDeleter>;

// One frame: shift the time buffers, transform far and mic, filter, count.
void Frame(AAEC::FrqAAEC* s, const float* mic, const float* far, int L, int farActive) {
    const int N = s->N;
    std::memmove(s->micTime, s->micTime + L, (N - L) * sizeof(float));
    std::memcpy(s->micTime + N - L, mic, L * sizeof(float));
    std::memmove(s->farTime, s->farTime + L, (N - L) * sizeof(float));
    std::memcpy(s->farTime + N - L, far, L * sizeof(float));
    AAEC::FrqAAEC_PushFarFrame(s, s->H);
    if (N == 1024) {
        AAEC::AAEC_wfft_1024(s->ip, s->farTime, AAEC::FarFrame(s, 0), true);
        AAEC::AAEC_wfft_1024(s->ip, s->micTime, s->D, true);
    } else {
        AAEC::AAEC_wfft_384(s->ip, s->farTime, AAEC::FarFrame(s, 0));
        AAEC::AAEC_wfft_384(s->ip, s->micTime, s->D);
    }
    AAEC::FrqAAEC_ProcessLinearFilter(s, false, farActive);
    ++s->frameCounter;
}

FrqPtr Make(int fs, int N) {
    FrqPtr p(AAEC::FrqAAEC_Create(fs, N, false));
    p->K = 180;
    return p;
}

TEST(FrqAaec, NullInstanceAndBadLengthAreRefused) {
    EXPECT_EQ(-1, AAEC::FrqAAEC_Reset(nullptr));
    EXPECT_EQ(-1, AAEC::FrqAAEC_ProcessLinearFilter(nullptr, false, 0));
    EXPECT_EQ(-1, AAEC::FrqAAEC_GetDelay(nullptr, 0));
    EXPECT_EQ(-1, AAEC::FrqAAEC_Free(nullptr));
    EXPECT_EQ(nullptr, AAEC::FrqAAEC_Create(48000, 512, false));
}

TEST(FrqAaec, CreationSizesFollowRate) {
    FrqPtr a(AAEC::FrqAAEC_Create(48000, 1024, false));
    EXPECT_EQ(428, a->capacity);
    EXPECT_EQ(511, a->half);
    EXPECT_EQ(40, a->H);
    EXPECT_EQ(40, AAEC::FrqAAEC_GetDelay(a.get(), 2));
    FrqPtr b(AAEC::FrqAAEC_Create(44100, 384, false));  // treated as 16 kHz
    EXPECT_EQ(16000, b->fs);
    EXPECT_EQ(191, b->capacity);
}

// A fixed far-to-mic lag of d frames is found within one frame in 2 s.
TEST(FrqAaec, FindsFixedLagWithinOneFrameIn2s) {
    struct Case {
        int fs, N, L, lagFrames;
    };
    for (const Case c : {Case{48000, 1024, 480, 7}, Case{48000, 1024, 480, 15}, Case{16000, 384, 160, 12}}) {
        SCOPED_TRACE(testing::Message() << c.fs << " Hz, lag " << c.lagFrames);
        FrqPtr s = Make(c.fs, c.N);
        const int frames = 200;  // 2 s
        const auto far = echo_test::Noise(static_cast<size_t>(c.L) * frames, 0.1, 11);
        std::vector<float> mic(far.size(), 0.f);
        const size_t lag = static_cast<size_t>(c.lagFrames) * c.L;
        for (size_t i = lag; i < mic.size(); ++i) mic[i] = 0.5f * far[i - lag];
        for (int f = 0; f < frames; ++f) Frame(s.get(), &mic[f * c.L], &far[f * c.L], c.L, 1);
        EXPECT_NEAR(c.lagFrames, AAEC::FrqAAEC_GetDelay(s.get(), 1), 1);
        EXPECT_GT(AAEC::FrqAAEC_GetDelayConfidence(s.get(), 1), 0);
    }
}

TEST(FrqAaec, SilenceGivesConfidenceZeroAndNoEstimate) {
    FrqPtr s = Make(48000, 1024);
    std::vector<float> z(480, 0.f);
    for (int f = 0; f < 100; ++f) Frame(s.get(), z.data(), z.data(), 480, 0);
    EXPECT_EQ(0, AAEC::FrqAAEC_GetDelayConfidence(s.get(), 0));
    EXPECT_EQ(0, AAEC::FrqAAEC_GetDelayConfidence(s.get(), 1));
    for (int k = 0; k < 512; ++k) ASSERT_EQ(0.f, s->Y[2 * k]) << k;
}

// The echo estimate removes most of a linear echo once the filters settle.
TEST(FrqAaec, EchoEstimateCancelsLinearEcho) {
    FrqPtr s = Make(48000, 1024);
    const int frames = 400;
    const auto far = echo_test::Noise(480u * frames, 0.1, 5);
    const auto h = echo_test::RoomResponse(48000, 40, 30, 6, 3);
    const auto mic = echo_test::Convolve(far, h);
    double em = 0, ee = 0;
    for (int f = 0; f < frames; ++f) {
        Frame(s.get(), &mic[f * 480], &far[f * 480], 480, 1);
        if (f >= 300) {
            for (int k = 3; k < 180; ++k) {
                const float dr = s->D[2 * k], di = s->D[2 * k + 1];
                const float er = dr - s->Y[2 * k], ei = di - s->Y[2 * k + 1];
                em += dr * dr + di * di;
                ee += er * er + ei * ei;
            }
        }
    }
    // Six taps of 10 ms cover this 30 ms tail; the estimate must take out
    // well over 10 dB of it.
    EXPECT_GT(10 * std::log10(em / ee), 15.0);
}

TEST(FrqAaec, WarmupCopiesMicIntoEstimateFor35FarActiveFrames) {
    FrqPtr s = Make(16000, 384);
    const auto far = echo_test::Noise(160u * 40, 0.1, 2);
    for (int f = 0; f < 35; ++f) {
        Frame(s.get(), &far[f * 160], &far[f * 160], 160, 1);
        ASSERT_EQ(0, std::memcmp(s->Y, s->D, 2 * 180 * sizeof(float))) << f;
    }
    EXPECT_EQ(35, s->warmup);
    Frame(s.get(), &far[35 * 160], &far[35 * 160], 160, 1);
    EXPECT_EQ(35, s->warmup);
}

// The far history is a ring turned by FrqAAEC_PushFarFrame: every row must
// read as a plain shift of the first `rows` rows would leave it (rows past
// them untouched), also when `rows` changes, and the per-bin columns the
// kernels read must hold the same frames (within the ring, and gathered when
// the filter's window is longer than the ring).
TEST(FrqAaec, PushedFarHistoryMatchesAShiftedCopy) {
    FrqPtr s = Make(48000, 1024);
    const int N = s->N;
    std::vector<float> ref(static_cast<size_t>(N) * AAEC::kFrqMaxHistory, 0.f);
    for (int i = 0; i < 170; ++i) {
        const int rows = i < 50 ? 40 : i < 100 ? 72 : i < 120 ? 20 : 40;
        std::memmove(ref.data() + N, ref.data(), static_cast<size_t>(rows - 1) * N * sizeof(float));
        float* row0 = AAEC::FrqAAEC_PushFarFrame(s.get(), rows);
        ASSERT_EQ(row0, AAEC::FarFrame(s.get(), 0));
        if (i % 7 != 3) {  // some frames keep row 0 as it was
            for (int j = 0; j < N; ++j) row0[j] = ref[j] = static_cast<float>(i * 4096 + j);
        }
        for (int m = 0; m < AAEC::kFrqMaxHistory; ++m) {
            ASSERT_EQ(0, std::memcmp(AAEC::FarFrame(s.get(), m), &ref[static_cast<size_t>(m) * N], N * sizeof(float)))
                << "frame " << i << " row " << m;
        }
        if (i % 5 == 4) continue;  // pushes the filter does not see
        AAEC::FrqAAEC_ProcessLinearFilter(s.get(), false, 0);
        for (int k = 0; k < s->K; k += 13) {
            for (int m = 0; m < s->H; ++m) {
                ASSERT_EQ(AAEC::FarColumn(s.get(), k)[2 * m], ref[static_cast<size_t>(m) * N + 2 * k])
                    << "frame " << i << " bin " << k << " row " << m;
                ASSERT_EQ(AAEC::FarColumn(s.get(), k)[2 * m + 1], ref[static_cast<size_t>(m) * N + 2 * k + 1]);
            }
        }
    }
}

TEST(FrqAaec, ExtendedHistoryFarFrameIsClampedToKeptRows) {
    FrqPtr s = Make(48000, 1024);
    s->extDelay = 1;
    AAEC::FrqAAEC_Reset(s.get());
    EXPECT_EQ(72, s->H);
    s->filt[0].startBlock = 66;
    EXPECT_EQ(AAEC::FarFrame(s.get(), 68), AAEC::getDirectFarSpecBuf(s.get(), 2));
    s->filt[0].startBlock = 71;
    EXPECT_EQ(AAEC::FarFrame(s.get(), 71), AAEC::getDirectFarSpecBuf(s.get(), 2));
}

TEST(FrqAaec, FrameDoesNotAllocate) {
    FrqPtr s = Make(48000, 1024);
    const auto far = echo_test::Noise(480u * 20, 0.1, 9);
    for (int f = 0; f < 5; ++f) Frame(s.get(), &far[f * 480], &far[f * 480], 480, 1);
    qix_test::AudioThreadScope rt("alpha linear filter");
    for (int f = 5; f < 20; ++f) Frame(s.get(), &far[f * 480], &far[f * 480], 480, 1);
}

TEST(FrqAaec, BubbleSortOrdersAscending) {
    float a[] = {3.f, -1.f, 2.f, 2.f, 0.f};
    AAEC::bubbleSort(a, 5);
    EXPECT_TRUE(std::is_sorted(a, a + 5));
}

}  // namespace

namespace {

// A SIMD form against the portable one: one step each on the same state
// agrees to float rounding, and a whole run cancels alike.
void CheckTwinAgreesWithPortable(const AAEC::FrqKernels& twin, bool delayAccBitExact) {
    const auto far = echo_test::Noise(480u * 60, 0.1, 13);
    const auto h = echo_test::RoomResponse(48000, 20, 40, 6, 14);
    const auto mic = echo_test::Convolve(far, h);
    FrqPtr a(AAEC::FrqAAEC_Create(48000, 1024, false)), b(AAEC::FrqAAEC_Create(48000, 1024, true));
    a->K = b->K = 180;
    b->kernels = twin;
    a->kernels = AAEC::FrqKernelsPortable();
    for (int f = 0; f < 60; ++f) {
        Frame(a.get(), &mic[f * 480], &far[f * 480], 480, 1);
        Frame(b.get(), &mic[f * 480], &far[f * 480], 480, 1);
    }
    // Single steps on identical copies of one state.
    double maxRel = 0;
    for (int k = 3; k < 180; k += 7) {
        for (int i = 0; i < 2; ++i) {
            AAEC::FrqFilter& fa = a->filt[i];
            const std::vector<float> W0(fa.W + k * 12, fa.W + k * 12 + 12), R0(fa.R + k * 72, fa.R + k * 72 + 72),
                P0(fa.P + k * 144, fa.P + k * 144 + 144);
            float yr1, yi1, yr2, yi2;
            const float e1 = AAEC::FrqKernelsPortable().fir(a.get(), fa, k, &yr1, &yi1);
            const float e2 = twin.fir(a.get(), fa, k, &yr2, &yi2);
            maxRel = std::max(maxRel, std::fabs(e1 - e2) / (std::fabs(e1) + 1e-12));
            std::vector<float> Wp, Ws, Rp, Rs, Pp, Ps;
            AAEC::FrqKernelsPortable().update(a.get(), fa, k, 0.05f);
            Wp.assign(fa.W + k * 12, fa.W + k * 12 + 12);
            Rp.assign(fa.R + k * 72, fa.R + k * 72 + 72);
            Pp.assign(fa.P + k * 144, fa.P + k * 144 + 2 * a->H);
            std::copy(W0.begin(), W0.end(), fa.W + k * 12);
            std::copy(R0.begin(), R0.end(), fa.R + k * 72);
            std::copy(P0.begin(), P0.end(), fa.P + k * 144);
            twin.update(a.get(), fa, k, 0.05f);
            Ws.assign(fa.W + k * 12, fa.W + k * 12 + 12);
            Rs.assign(fa.R + k * 72, fa.R + k * 72 + 72);
            Ps.assign(fa.P + k * 144, fa.P + k * 144 + 2 * a->H);
            for (const auto* pr : {&Wp, &Rp, &Pp}) {
                const auto& p = *pr;
                const auto& q = pr == &Wp ? Ws : pr == &Rp ? Rs : Ps;
                double n = 0, d = 0;
                for (size_t j = 0; j < p.size(); ++j) {
                    n += (p[j] - q[j]) * (p[j] - q[j]);
                    d += p[j] * p[j];
                }
                maxRel = std::max(maxRel, std::sqrt(n / (d + 1e-20)));
            }
        }
    }
    EXPECT_LT(maxRel, 1e-4);
    float acc1[72], acc2[72];
    AAEC::FrqKernelsPortable().delayAcc(a.get(), a->filt[1], acc1);
    twin.delayAcc(a.get(), a->filt[1], acc2);
    for (int m = 0; m < a->H; ++m) {
        if (delayAccBitExact) ASSERT_EQ(acc1[m], acc2[m]) << m;
        else ASSERT_NEAR(acc1[m], acc2[m], 1e-4f * (1 + acc1[m])) << m;
    }
    EXPECT_EQ(AAEC::FrqAAEC_GetDelay(a.get(), 1), AAEC::FrqAAEC_GetDelay(b.get(), 1));
    // Both cancel the echo alike after the run.
    double ea = 0, eb = 0, dp = 0;
    for (int k = 2; k < 180; ++k) {
        for (int j = 0; j < 2; ++j) {
            const double d = a->D[2 * k + j];
            ea += (d - a->Y[2 * k + j]) * (d - a->Y[2 * k + j]);
            eb += (b->D[2 * k + j] - b->Y[2 * k + j]) * (b->D[2 * k + j] - b->Y[2 * k + j]);
            dp += d * d;
        }
    }
    EXPECT_NEAR(10 * std::log10(ea / dp), 10 * std::log10(eb / dp), 0.5);
}

TEST(FrqAaecKernels, Sse2FormsAgreeWithPortable) { CheckTwinAgreesWithPortable(AAEC::FrqKernelsSse2(), false); }

TEST(FrqAaecKernels, Avx2FormsAgreeWithPortable) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    CheckTwinAgreesWithPortable(AAEC::FrqKernelsAvx2(), true);
}

// The two-bin update of the AVX2 form is two one-bin updates bit for bit
// (each with its own regularisation scale), and a whole run with it, with
// and without the passes (two and four bins) that also sum the delay
// estimate and share the products between the filters (with the filters'
// taps on the same frames and apart), gives the same echo estimates, delays
// and filter state as a run with one-bin updates and separate delay sums, at
// both history lengths; with 101 bins the last group holds one bin and the
// delay sums reach past the filtered bins.
TEST(FrqAaecKernels, Avx2TwoBinUpdateIsTwoOneBinUpdates) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    const AAEC::FrqKernels twin = AAEC::FrqKernelsAvx2();
    ASSERT_NE(nullptr, twin.update2);
    ASSERT_NE(nullptr, twin.update2Acc);
    const auto far = echo_test::Noise(480u * 40, 0.1, 17);
    auto mic = echo_test::Convolve(far, echo_test::RoomResponse(48000, 20, 40, 6, 18));
    // A muted microphone for a few frames: filter 0 skips its updates while
    // filter 1 goes on, so filter 1's pass cannot read filter 0's products.
    std::fill(mic.begin() + 480 * 24, mic.begin() + 480 * 28, 0.f);
    FrqPtr a(AAEC::FrqAAEC_Create(48000, 1024, true));
    for (const auto& [ext, K] : {std::pair{true, 270}, std::pair{false, 270}, std::pair{false, 101}}) {
        for (const bool pairOnly : {true, false}) {
            FrqPtr b(AAEC::FrqAAEC_Create(48000, 1024, true));
            b->kernels = twin;
            b->kernels.update2Acc = nullptr;
            b->kernels.update4Acc = nullptr;
            b->kernels.binPowers4 = nullptr;
            b->kernels.fir4 = nullptr;
            if (!pairOnly) b->kernels.update2 = nullptr;
            FrqPtr c(AAEC::FrqAAEC_Create(48000, 1024, true));
            c->kernels = twin;
            for (auto* x : {b.get(), c.get()}) {
                x->K = K;
                x->extDelay = ext ? 1 : 0;
                AAEC::FrqAAEC_Reset(x);
                // Taps apart: the filters share the products X conj(D) only.
                if (!pairOnly) x->filt[1].startBlock = 4;
            }
            for (int f = 0; f < 40; ++f) {
                Frame(b.get(), &mic[f * 480], &far[f * 480], 480, 1);
                Frame(c.get(), &mic[f * 480], &far[f * 480], 480, 1);
                ASSERT_EQ(0, std::memcmp(c->Y, b->Y, sizeof(float) * 2 * 428)) << "frame " << f;
                for (int i = 0; i < 2; ++i) {
                    ASSERT_EQ(AAEC::FrqAAEC_GetDelay(c.get(), i), AAEC::FrqAAEC_GetDelay(b.get(), i));
                    ASSERT_EQ(AAEC::FrqAAEC_GetDelayConfidence(c.get(), i),
                              AAEC::FrqAAEC_GetDelayConfidence(b.get(), i));
                }
            }
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(0, std::memcmp(c->filt[i].P, b->filt[i].P, sizeof(float) * 428 * 144)) << ext << i;
                ASSERT_EQ(0, std::memcmp(c->filt[i].W, b->filt[i].W, sizeof(float) * 428 * 12)) << ext << i;
            }
        }
    }
    a->kernels = twin;
    for (int f = 0; f < 40; ++f) {
        Frame(a.get(), &mic[f * 480], &far[f * 480], 480, 1);
        // The frame sums the delay estimate bin by bin as it goes; summed
        // again from the finished state the decision is the same.
        for (int i = 0; i < 2; ++i) {
            const AAEC::FrqFilter before = a->filt[i];
            AAEC::FrqAAEC_EstimateDelay(a.get(), i);
            ASSERT_EQ(before.confidence, a->filt[i].confidence) << f << " " << i;
            ASSERT_EQ(before.peakBlock, a->filt[i].peakBlock) << f << " " << i;
            ASSERT_EQ(before.startBlock, a->filt[i].startBlock) << f << " " << i;
        }
    }
    // Four-bin echo estimates against four single ones, up to the last bins
    // of the capacity.
    ASSERT_NE(nullptr, twin.fir4);
    for (int k0 : {0, 101, 424}) {
        for (int i = 0; i < 2; ++i) {
            float quad[16];
            twin.fir4(a.get(), a->filt[i], k0, quad);
            for (int j = 0; j < 4; ++j) {
                float one[3];
                one[2] = twin.fir(a.get(), a->filt[i], k0 + j, &one[0], &one[1]);
                ASSERT_EQ(0, std::memcmp(one, quad + 4 * j, sizeof one)) << k0 << " " << i << " " << j;
            }
        }
    }
    // Single calls on one state, low bins (regularised) and high ones.
    a->farPlaybackVad = 1;
    for (int k : {3, 21, 100}) {
        for (int i = 0; i < 2; ++i) {
            AAEC::FrqFilter& f = a->filt[i];
            auto state = [&](int bin) {
                std::vector<float> v(f.W + bin * 12, f.W + bin * 12 + 12);
                v.insert(v.end(), f.R + bin * 72, f.R + bin * 72 + 72);
                v.insert(v.end(), f.P + bin * 144, f.P + bin * 144 + 144);
                return v;
            };
            auto restore = [&](int bin, const std::vector<float>& v) {
                std::copy(v.begin(), v.begin() + 12, f.W + bin * 12);
                std::copy(v.begin() + 12, v.begin() + 84, f.R + bin * 72);
                std::copy(v.begin() + 84, v.end(), f.P + bin * 144);
            };
            const std::vector<float> s0 = state(k), s1 = state(k + 1);
            a->regScale = 0.25f;
            twin.update(a.get(), f, k, 0.05f);
            a->regScale = 0.75f;
            twin.update(a.get(), f, k + 1, 1.0f / 60);
            const std::vector<float> w0 = state(k), w1 = state(k + 1);
            restore(k, s0);
            restore(k + 1, s1);
            twin.update2(a.get(), f, k, 0.05f, 0.25f, k + 1, 1.0f / 60, 0.75f);
            const std::vector<float> g0 = state(k), g1 = state(k + 1);
            ASSERT_EQ(0, std::memcmp(w0.data(), g0.data(), w0.size() * sizeof(float))) << k << " " << i;
            ASSERT_EQ(0, std::memcmp(w1.data(), g1.data(), w1.size() * sizeof(float))) << k << " " << i;
            ASSERT_NE(s0, g0);
        }
    }
}

// The four-bin frame-step powers against the sums written out, bit for bit:
// edge start frames and window ends, the last bins of the capacity, and
// values from zero and subnormal to large.
TEST(FrqAaecKernels, Avx2FourBinPowersAreTheScalarSums) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    const auto binPowers4 = AAEC::FrqKernelsAvx2().binPowers4;
    ASSERT_NE(nullptr, binPowers4);
    FrqPtr s(AAEC::FrqAAEC_Create(48000, 1024, true));
    const float kinds[] = {0.f, 1e-41f, 3e-20f, 0.37f, -1.7f, 2.5e3f, -4e18f};
    uint32_t seed = 5;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // Mostly like magnitudes (where the order of the sums shows), now and
        // then an edge value.
        const float u = static_cast<float>((seed >> 9) & 0xFFFF) / 32768.0f - 1.0f;
        return (seed & 7) == 0 ? kinds[(seed >> 3) % 7] * (1.0f + u) : u;
    };
    for (int i = 0; i < s->capacity * AAEC::kFrqColumnStride; ++i) s->XT[i] = next();
    for (int i = 0; i < s->N; ++i) s->D[i] = next();
    for (int k = 0; k < s->capacity; ++k) s->farPow[k] = std::fabs(next());
    auto pow2 = [](const float* c) {
        const float re = c[0] * c[0], im = c[1] * c[1];
        return re + im;
    };
    struct Case {
        int colPos, s0, s1, last;
    };
    for (const Case& c : {Case{0, 0, 0, 39}, Case{5, 34, 34, 39}, Case{0, 66, 66, 71}, Case{71, 3, 60, 71}}) {
        s->colPos = c.colPos;
        for (int k0 : {0, 4, 212, s->capacity - 4}) {
            float ref0[4], ref1[4], refD[4], refF[4];
            for (int j = 0; j < 4; ++j) {
                const float* col = AAEC::FarColumn(s.get(), k0 + j);
                float p0 = 0.f, p1 = 0.f;
                for (int t = 0; t < 6; ++t) p0 += pow2(col + 2 * (c.s0 + t));
                for (int t = 1; t <= 3; ++t) p1 += pow2(col + 2 * (c.s1 + t));
                ref0[j] = p0;
                ref1[j] = p1;
                refD[j] = pow2(s->D + 2 * (k0 + j));
                const double x = static_cast<double>(pow2(col)) + static_cast<double>(pow2(col + 2 * c.last));
                refF[j] = static_cast<float>(0.9 * static_cast<double>(s->farPow[k0 + j]) + 0.1 * x);
            }
            float P0[4], P1[4], Dp[4];
            binPowers4(s.get(), k0, c.s0, c.s1, c.last, P0, P1, Dp);
            for (int j = 0; j < 4; ++j) {
                SCOPED_TRACE(::testing::Message() << "colPos " << c.colPos << " s0 " << c.s0 << " k " << k0 + j);
                EXPECT_EQ(0, std::memcmp(&ref0[j], &P0[j], 4));
                EXPECT_EQ(0, std::memcmp(&ref1[j], &P1[j], 4));
                EXPECT_EQ(0, std::memcmp(&refD[j], &Dp[j], 4));
                EXPECT_EQ(0, std::memcmp(&refF[j], &s->farPow[k0 + j], 4));
            }
        }
    }
}

// Creation with SIMD takes the AVX2 form only where the chooser allows it.
TEST(FrqAaecKernels, CreationPicksTheChosenSimdForm) {
    struct Restore {
        ~Restore() { QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone); }
    } restore;
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    FrqPtr sse(AAEC::FrqAAEC_Create(48000, 1024, true));
    EXPECT_EQ(sse->kernels.update, AAEC::FrqKernelsSse2().update);
    FrqPtr plain(AAEC::FrqAAEC_Create(48000, 1024, false));
    EXPECT_EQ(plain->kernels.update, AAEC::FrqKernelsPortable().update);
    if (!QixAeCpuHasAvx2Fma()) return;
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForceAvx2IfAvailable);
    FrqPtr avx(AAEC::FrqAAEC_Create(48000, 1024, true));
    EXPECT_EQ(avx->kernels.update, AAEC::FrqKernelsAvx2().update);
}

}  // namespace
